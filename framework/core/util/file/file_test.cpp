#include "framework/core/util/file/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
  ASSERT_FALSE(SafeFileRotate(dir_ + "/log", dir_ + "/log.new"));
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
  EXPECT_FALSE(SyncParent(dir_ + "/x"));
  EXPECT_FALSE(SyncParent("/no/such/dir/x"));
}

}  // namespace
}  // namespace qx::util::file
