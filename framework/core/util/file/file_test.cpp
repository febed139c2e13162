#include "framework/core/util/file/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::util::file {
namespace {

using ::qx::testing::IsOk;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string dir_;
};

TEST_F(FileTest, StatGivesSizeOwnerAndName) {
  Write(dir_ + "/a.txt", "hello");
  Result<FileInfo> fi = Stat(dir_ + "/a.txt");
  ASSERT_THAT(fi, IsOk());
  EXPECT_EQ(fi->Name(), "a.txt");
  EXPECT_EQ(fi->Size(), 5);
  EXPECT_FALSE(fi->IsDir());
  EXPECT_EQ(*fi->UID(), static_cast<int64_t>(getuid()));
  EXPECT_EQ(*fi->GID(), static_cast<int64_t>(getgid()));
  Result<FileInfo> d = Stat(dir_ + "/");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->IsDir());

  Result<FileInfo> missing = Stat(dir_ + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "stat " + dir_ + "/nope: no such file or directory");
}

TEST_F(FileTest, SafeFileRotateReplacesTheFile) {
  Write(dir_ + "/log", "old");
  Write(dir_ + "/log.new", "new");
  ASSERT_THAT(SafeFileRotate(dir_ + "/log", dir_ + "/log.new"), IsOk());
  std::ifstream in(dir_ + "/log");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "new");
  EXPECT_NE(access((dir_ + "/log.new").c_str(), F_OK), 0);

  // A failed rename returns its error.
  Error err = SafeFileRotate(dir_ + "/log", dir_ + "/missing");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no such file or directory"), std::string_view::npos);
}

TEST_F(FileTest, SyncParentOfAMissingDirectoryIsNoError) {
  EXPECT_THAT(SyncParent(dir_ + "/x"), IsOk());
  EXPECT_THAT(SyncParent("/no/such/dir/x"), IsOk());
}

// The names in the directory (hidden ones included), sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileTest, WriteFileAtomicReplacesWholeAndLeavesNoTemporaryFile) {
  std::string path = dir_ + "/a.yml";
  ASSERT_THAT(WriteFileAtomic(path, "first", 0640), IsOk());
  ASSERT_THAT(WriteFileAtomic(path, "second", 0600), IsOk());
  std::ifstream in(path);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"a.yml"});

  // A target that cannot be replaced (a directory) keeps it and removes the temporary file.
  ASSERT_EQ(::mkdir((dir_ + "/d").c_str(), 0755), 0);
  Error err = WriteFileAtomic(dir_ + "/d", "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("rename"), std::string_view::npos) << err.Message();
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"a.yml", "d"}));

  // A missing directory fails at the open.
  err = WriteFileAtomic(dir_ + "/no/such/a.yml", "x", 0644);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("open " + dir_ + "/no/such/.a.yml.", 0), 0u) << err.Message();
}

// Only the temporary files of the one path go: names that merely look alike stay.
TEST_F(FileTest, RemoveAtomicTemporariesTakesOnlyThatPathsLeftovers) {
  for (const char* name : {"a.yml", ".a.yml.Ab3dE9", ".a.yml.zzzzzz", ".a.yml.tmp", ".a.yml.Ab3dE",
                           ".a.yml.Ab3dE9x", ".a.yml.Ab-dE9", ".b.yml.Ab3dE9", "a.yml.Ab3dE9"}) {
    Write(dir_ + "/" + name, "x");
  }
  RemoveAtomicTemporaries(dir_ + "/a.yml");
  EXPECT_EQ(Entries(dir_),
            (std::vector<std::string>{".a.yml.Ab-dE9", ".a.yml.Ab3dE", ".a.yml.Ab3dE9x",
                                      ".a.yml.tmp", ".b.yml.Ab3dE9", "a.yml", "a.yml.Ab3dE9"}));
  RemoveAtomicTemporaries(dir_ + "/no/such/a.yml");  // an unreadable directory: nothing done
}

TEST_F(FileTest, MkdirAllMakesParentsAndRefusesAFileInTheWay) {
  ASSERT_THAT(MkdirAll(dir_ + "/a/b/c", 0755), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b/c"));
  EXPECT_THAT(MkdirAll(dir_ + "/a/b", 0755), IsOk());  // existing: no error

  Write(dir_ + "/f", "x");
  Error err = MkdirAll(dir_ + "/f/g", 0755);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + dir_ + "/f/g: not a directory");
  err = MkdirAll(dir_ + "/f", 0755);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + dir_ + "/f: not a directory");
}

}  // namespace
}  // namespace qx::util::file
