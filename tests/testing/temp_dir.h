// A temporary directory for one test, removed with everything in it when the object goes
// away, also when the test fails.
//
//   qx::testing::TempDir dir;
//   dir.Write("conf/app.yml", "a: 1\n");         // parent folders are made
//   Load(dir.Path("conf/app.yml"));
//   EXPECT_EQ(dir.Read("out.txt"), "done\n");
//
// - The folder is made under $TMPDIR (or /tmp) when the object is made; failing to make it,
//   or to write or read a file, raises qx::Panic, which fails the test with the reason.
// - Death tests: the process that made the folder is the only one that removes it, so a
//   forked child that ends through the object's destructor leaves the parent's folder alone.
//   A death-test child that runs the test again from its start (gtest's "threadsafe" style)
//   makes its folders inside the parent's newest one, so whatever way the child ends, the
//   parent's cleanup takes them too. The parent names its newest folder to such children in
//   the environment variable QX_TESTING_TEMPDIR while the object lives.
// - Not copyable or movable; use it from one thread at a time.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace qx::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path.
  const std::string& path() const { return path_; }
  // path()/rel.
  std::string Path(std::string_view rel = {}) const;
  // Writes text to path()/rel, replacing the file, and makes its missing parent folders;
  // gives the file's path.
  std::string Write(std::string_view rel, std::string_view text) const;
  // The whole content of path()/rel.
  std::string Read(std::string_view rel) const;

 private:
  std::string path_;
  pid_t owner_;
  // Whether this object named its folder in the environment, and what it replaced there.
  bool exported_ = false;
  std::optional<std::string> replaced_;
};

}  // namespace qx::testing
