#include "framework/core/util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx_files_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string P(const std::string& name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST(PathTest, JoinAndClean) {
  EXPECT_EQ(JoinPath({"/data/", ".sequences"}), "/data/.sequences");
  EXPECT_EQ(JoinPath({"a", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"a/", "/b"}), "a/b");
  EXPECT_EQ(JoinPath({"", "b"}), "b");
  EXPECT_EQ(JoinPath({"a", ""}), "a/");
  EXPECT_EQ(JoinPath(std::vector<std::string>{"x", "y", "z"}), "x/y/z");
  EXPECT_EQ(CleanPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(CleanPath("../x/.."), "..");
  EXPECT_EQ(CleanPath("/.."), "/");
  EXPECT_EQ(CleanPath(""), ".");
}

TEST(PathTest, IsFileWithinFolder) {
  EXPECT_FALSE(IsFileWithinFolder("/a/bc/f", "/a/b"));
  EXPECT_TRUE(IsFileWithinFolder("/a/b/c/f", "/a/b"));
  EXPECT_TRUE(IsFileWithinFolder("/a/b", "/a/b"));
  EXPECT_TRUE(IsFileWithinFolder("/a/b/", "/a/b"));
  EXPECT_TRUE(IsFileWithinFolder("/anything/at/all", "/"));
  EXPECT_FALSE(IsFileWithinFolder("/a/b/../../etc/passwd", "/a/b"));
}

TEST_F(FilesTest, ContentRoundTripAndModes) {
  Result<size_t> n = FilePutContent(P("a.txt"), "hello");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(*FileGetContent(P("a.txt")), "hello");
  EXPECT_TRUE(FileExists(P("a.txt")));
  EXPECT_TRUE(IsFile(P("a.txt")));
  EXPECT_TRUE(FileExists(dir_));
  EXPECT_FALSE(IsFile(dir_));
  EXPECT_EQ(FileGetContent(P("missing")).error(), kErrFileNotExist);

  mode_t old = umask(022);
  ASSERT_TRUE(FilePutContent(P("plain"), "x").has_value());
  ASSERT_TRUE(FilePutContent(P("secret"), "wide").has_value());
  ASSERT_TRUE(FilePutSecretContent(P("secret"), "key").has_value());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(P("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(P("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*FileGetContent(P("secret")), "key");

  Result<int64_t> copied = CopyFile(P("a.txt"), P("b.txt"));
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, 5);
  EXPECT_EQ(*FileGetContent(P("b.txt")), "hello");
  EXPECT_FALSE(CopyFile(P("missing"), P("c.txt")).has_value());
  // A new copy of a private file stays private.
  old = umask(022);
  ASSERT_TRUE(CopyFile(P("secret"), P("secret.copy")).has_value());
  umask(old);
  ASSERT_EQ(stat(P("secret.copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*FileGetContent(P("secret.copy")), "key");
  EXPECT_THAT(Rename(P("b.txt"), P("c.txt")), IsOk());
  EXPECT_FALSE(FileExists(P("b.txt")));
  EXPECT_THAT(FileDelete(P("c.txt")), IsOk());
  Error err = FileDelete(P("c.txt"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "remove " + P("c.txt") + ": no such file or directory");
}

// Only a regular file is read whole: every other entry is "not there", at once (a FIFO
// without a writer would hold an open, a device such as /dev/zero a read, for ever).
TEST_F(FilesTest, ContentIsReadOnlyFromRegularFiles) {
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(P("fifo").c_str(), P("to-fifo").c_str()), 0);
  ASSERT_TRUE(FilePutContent(P("f"), "text").has_value());
  ASSERT_EQ(::symlink(P("f").c_str(), P("to-f").c_str()), 0);
  for (const std::string& path : {dir_, P("fifo"), P("to-fifo"), std::string("/dev/zero"),
                                  std::string("/dev/null"), P("f/below")}) {
    EXPECT_EQ(FileGetContent(path).error(), kErrFileNotExist) << path;
  }
  EXPECT_EQ(*FileGetContent(P("to-f")), "text");
}

TEST_F(FilesTest, Lines) {
  ASSERT_TRUE(FilePutContent(P("l"), "a\r\nb\n\nlast").has_value());
  EXPECT_EQ(*FileGetLines(P("l")), (std::vector<std::string>{"a", "b", "", "last"}));
  ASSERT_TRUE(FilePutContent(P("e"), "").has_value());
  EXPECT_TRUE(FileGetLines(P("e"))->empty());
  EXPECT_THROW((void)FileGetLines(P("none")), Panic);

  // A line at the limit is read; one byte more is an error, not a silent end of the list.
  std::string at_limit(kMaxLineBytes, 'x');
  ASSERT_TRUE(FilePutContent(P("big"), "first\n" + at_limit + "\r\nafter\n").has_value());
  Result<std::vector<std::string>> lines = FileGetLines(P("big"));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[1].size(), kMaxLineBytes);
  ASSERT_TRUE(FilePutContent(P("big"), "first\n" + at_limit + "y\nafter\n").has_value());
  lines = FileGetLines(P("big"));
  ASSERT_FALSE(lines.has_value());
  EXPECT_THAT(lines.error(), ErrorIs(kErrLineTooLong));
  EXPECT_EQ(lines.error().Message(), P("big") + ": line 2: line too long");
  ASSERT_TRUE(FilePutContent(P("big"), at_limit + "yz").has_value());
  EXPECT_FALSE(FileGetLines(P("big")).has_value());
}

TEST_F(FilesTest, TryGetFileAbsPath) {
  ASSERT_TRUE(FilePutContent(P("here"), "x").has_value());
  EXPECT_EQ(TryGetFileAbsPath(P("here"), false), P("here"));
  EXPECT_EQ(TryGetFileAbsPath(P("nothere"), true), P("nothere"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(TryGetFileAbsPath("here", false), P("here"));
  EXPECT_EQ(TryGetFileAbsPath("gone", true), "gone");
  try {
    TryGetFileAbsPath("gone", false);
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.message())
                  .find("failed to absolutize path 'gone', tried [" + P("gone") + " "),
              0u)
        << p.message();
  }
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace qx::util
