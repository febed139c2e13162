#include "framework/core/util/atomic_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/util/files.h"
#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::IsOk;

TEST(AtomicIDTest, WrapsAtTheMaximum) {
  struct Case {
    uint32_t start, max;
    std::vector<uint32_t> want;
  } cases[] = {{0, 1, {1, 0, 1, 0}},
               {7, 3, {0, 1}},
               {0, 3, {1, 2, 3, 0, 1, 2, 3, 0}},
               {5, 0, {6, 7}},
               {2147483646, 0, {2147483647, 0, 1}},
               {4294967294u, 4294967295u, {4294967295u, 0}}};
  int i = 0;
  for (const Case& c : cases) {
    auto id = GetAutoIncrement32ID("wrap" + std::to_string(i++), c.start, c.max);
    std::vector<uint32_t> got;
    for (size_t k = 0; k < c.want.size(); ++k) got.push_back(id->Increment());
    EXPECT_EQ(got, c.want) << c.start << "/" << c.max;
  }
  auto id64 = GetAutoIncrement64ID("wrap64", 9223372036854775806ULL, 0);
  EXPECT_EQ(id64->Increment64(), 9223372036854775807ULL);
  EXPECT_EQ(id64->Increment64(), 0u);
  auto small64 = GetAutoIncrement64ID("wrap64small", 0, 2);
  EXPECT_EQ(small64->Increment64(), 1u);
  EXPECT_EQ(small64->Increment64(), 2u);
  EXPECT_EQ(small64->Increment64(), 0u);
}

TEST(AtomicIDTest, RegistryKeepsTheFirstCounterUntilCleared) {
  auto a = GetAutoIncrement32ID("same", 10, 0);
  auto b = GetAutoIncrement32ID("same", 500, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->Increment(), 11u);
  ClearAllID();
  auto c = GetAutoIncrement32ID("same", 500, 0);
  EXPECT_NE(c, a);
  EXPECT_EQ(c->Increment(), 501u);
  EXPECT_EQ(a->Increment(), 12u);  // still usable
}

TEST(AtomicIDTest, ConcurrentIncrementsAreUnique) {
  auto id = GetAutoIncrement32ID("concurrent", 0, 0);
  std::vector<std::vector<uint32_t>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) got[t].push_back(id->Increment());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 40000u);
  EXPECT_EQ(*all.rbegin(), 40000u);
}

class PersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx_seq_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // The names in the directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// One test, in order: the registry's path is process-wide.
TEST_F(PersistTest, SaveRestoreAndCrashLeftovers) {
  const std::string file = dir_ + "/.sequences";
  // Before any restore a save writes nothing.
  GetAutoIncrement32ID("p32", 0, 0)->Increment();
  ASSERT_THAT(SnapshotPersistID(), IsOk());
  EXPECT_FALSE(FileExists(file));

  // A restore of a missing file changes nothing and makes the next save write the file.
  ASSERT_THAT(RestorePersistID(dir_), IsOk());
  EXPECT_EQ(GetAutoIncrement32ID("p32", 0, 0)->Sequence(), 1u);
  auto p64 = GetAutoIncrement64ID("p64", 41, 100);
  p64->Increment64();
  ASSERT_THAT(SnapshotPersistID(), IsOk());
  ASSERT_TRUE(FileExists(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{".sequences"});

  // A save of counters the file holds already leaves the file as it is (the same inode, where
  // a write replaces it), and still removes what saves cut short by a crash left: a temporary
  // file of the atomic write and the fixed-name one of earlier versions.
  ASSERT_TRUE(FilePutContent(file + ".tmp", "half-writ").has_value());
  ASSERT_TRUE(FilePutContent(dir_ + "/..sequences.Xy12Zw", "half-writ").has_value());
  ASSERT_THAT(SnapshotPersistID(), IsOk());
  struct stat same {};
  ASSERT_EQ(stat(file.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, st.st_ino);
  EXPECT_EQ(Entries(), std::vector<std::string>{".sequences"});
  GetAutoIncrement32ID("changed", 0, 0)->Increment();
  ASSERT_THAT(SnapshotPersistID(), IsOk());
  struct stat changed {};
  ASSERT_EQ(stat(file.c_str(), &changed), 0);
  EXPECT_NE(changed.st_ino, st.st_ino);

  // Restoring brings the saved values back under their names; other counters stay.
  ClearAllID();
  GetAutoIncrement32ID("other", 3, 0);
  ASSERT_THAT(RestorePersistID(dir_), IsOk());
  EXPECT_EQ(GetAutoIncrement32ID("p32", 0, 0)->Sequence(), 1u);
  auto back = GetAutoIncrement64ID("p64", 0, 0);
  EXPECT_EQ(back->Sequence64(), 42u);
  EXPECT_EQ(back->MaxSequence64(), 100u);
  EXPECT_EQ(back->Increment64(), 43u);
  EXPECT_EQ(GetAutoIncrement32ID("other", 0, 0)->Sequence(), 3u);

  // A crash-like truncated file is a clear error and leaves the registry alone.
  std::string whole = *FileGetContent(file);
  ASSERT_TRUE(FilePutContent(file, whole.substr(0, whole.size() / 2)).has_value());
  Error err = RestorePersistID(dir_);
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.Message()).find("corrupt sequence file " + file + ": "), 0u)
      << err.Message();
  EXPECT_EQ(GetAutoIncrement64ID("p64", 0, 0)->Sequence64(), 43u);

  // Records of the wrong shape are refused too.
  for (
      const char* bad :
      {"", "[]", R"({"format":"other","version":1,"ID":{}})",
       R"({"format":"quorlix-sequences","version":2,"ID":{}})",
       R"({"format":"quorlix-sequences","version":1,"ID":{"a":{"Sequence":-1}}})",
       R"({"format":"quorlix-sequences","version":1,"ID":{"a":{"Sequence":4294967296,"MaxSequence":0,"Sequence64":0,"MaxSequence64":0}}})"}) {
    ASSERT_TRUE(FilePutContent(file, bad).has_value());
    EXPECT_TRUE(RestorePersistID(dir_)) << bad;
    // A save after a failed restore leaves the file for the user: it holds counters that
    // fresh ones would replace.
    EXPECT_THAT(SnapshotPersistID(), IsOk());
    EXPECT_EQ(*FileGetContent(file), bad);
  }
  // Nor is anything but a regular file read.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_TRUE(RestorePersistID(dir_));
  ASSERT_EQ(::unlink(file.c_str()), 0);

  // A save replaces a damaged file whole once a restore found none; stale temporary files do
  // not matter and go.
  ASSERT_THAT(RestorePersistID(dir_), IsOk());
  ASSERT_TRUE(FilePutContent(file, "damaged").has_value());
  ASSERT_TRUE(FilePutContent(file + ".tmp", "half-writ").has_value());
  ASSERT_TRUE(FilePutContent(dir_ + "/..sequences.Xy12Zw", "half-writ").has_value());
  ASSERT_THAT(SnapshotPersistID(), IsOk());
  EXPECT_EQ(Entries(), std::vector<std::string>{".sequences"});
  ClearAllID();
  ASSERT_THAT(RestorePersistID(dir_), IsOk());
  EXPECT_EQ(GetAutoIncrement64ID("p64", 0, 0)->Sequence64(), 43u);

  // A save into a directory that is gone fails with an error and no crash.
  std::system(("rm -rf " + dir_).c_str());
  EXPECT_TRUE(SnapshotPersistID());
}

}  // namespace
}  // namespace qx::util
