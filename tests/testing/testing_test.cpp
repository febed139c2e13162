#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/piecewise_reader.h"
#include "tests/testing/temp_dir.h"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Not;

const Error kErrSentinel = NewError("sentinel");

TEST(MatchersTest, AcceptErrorsAndResults) {
  const Error wrapped = NewError("outer: sentinel", kErrSentinel);
  const Error other = NewError("sentinel");  // same text, another value

  EXPECT_THAT(Error(), IsOk());
  EXPECT_THAT(Result<int>(7), IsOk());
  EXPECT_THAT(kErrSentinel, Not(IsOk()));
  EXPECT_THAT(Result<int>(kErrSentinel), Not(IsOk()));

  EXPECT_THAT(kErrSentinel, ErrorIs(kErrSentinel));
  EXPECT_THAT(wrapped, ErrorIs(kErrSentinel));
  EXPECT_THAT(Result<std::string>(wrapped), ErrorIs(kErrSentinel));
  EXPECT_THAT(other, Not(ErrorIs(kErrSentinel)));
  EXPECT_THAT(Error(), Not(ErrorIs(kErrSentinel)));
  EXPECT_THAT(Result<int>(1), Not(ErrorIs(kErrSentinel)));

  EXPECT_THAT(wrapped, HasErrorText("outer: sentinel"));
  EXPECT_THAT(Result<int>(other), HasErrorText("sentinel"));
  EXPECT_THAT(wrapped, Not(HasErrorText("outer")));  // the whole text, not a prefix
  EXPECT_THAT(Error(), Not(HasErrorText("")));       // no error has no text to match
  EXPECT_THAT(Result<int>(0), Not(HasErrorText("")));
}

TEST(MatchersTest, MismatchNamesTheActualError) {
  ::testing::StringMatchResultListener listener;
  EXPECT_FALSE(::testing::ExplainMatchResult(IsOk(), NewError("disk full"), &listener));
  EXPECT_EQ(listener.str(), "which is the error \"disk full\"");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(ErrorIs(kErrSentinel)),
            "is or wraps the error \"sentinel\"");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(HasErrorText("x"), /*negation=*/true),
            "is not the error text \"x\"");
}

TEST(InRuntimeTest, RunsTheBodyAsATaskAndReturnsItsValue) {
  runtime::SetProcessors(2);
  EXPECT_EQ(InRuntime([] { return runtime::InTask() ? runtime::Processors() : -1; }, 3), 3);
  EXPECT_FALSE(runtime::Running());
  EXPECT_EQ(runtime::Processors(), 2);  // the earlier setting is back
  EXPECT_EQ(InRuntime([] { return runtime::Processors(); }), 2);
}

TEST(InRuntimeTest, FailuresInsideTasksReachTheTest) {
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(InRuntime(
                                             [] {
                                               runtime::Event done;
                                               runtime::Spawn([&done] {
                                                 ADD_FAILURE() << "from a task";
                                                 done.Set();
                                               });
                                               done.Wait();
                                             },
                                             2),
                                         "from a task");
  EXPECT_THROW(InRuntime([] { throw Panic("main broke"); }), Panic);
}

TEST(TempDirTest, WritesReadsAndRemovesEverything) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_TRUE(fs::is_directory(path));
    dir.Write("a/b/c.txt", std::string("x\0y", 3));
    dir.Write("top", "first, and longer");
    dir.Write("top", "second");
    EXPECT_EQ(dir.Read("a/b/c.txt"), std::string("x\0y", 3));
    EXPECT_EQ(dir.Read("top"), "second");
    EXPECT_EQ(dir.Path("top"), path + "/top");
    EXPECT_THROW(dir.Read("missing"), Panic);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDirTest, AForkedChildLeavesTheParentsFolderAlone) {
  auto dir = std::make_unique<TempDir>();
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    dir.reset();  // the child's copy of the object goes away first
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(p, &status, 0), p);
  EXPECT_TRUE(fs::is_directory(dir->path()));
}

TEST(TempDirTest, DeathTestChildrenLeaveNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    // Each child runs this test again from its start: its own TempDir lands inside ours.
    EXPECT_EXIT(
        {
          dir.Write("mark", "child");
          std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_DEATH(
        {
          dir.Write("mark", "child");
          std::abort();
        },
        "");
    std::vector<fs::path> kids;
    for (const fs::directory_entry& e : fs::directory_iterator(path)) kids.push_back(e.path());
    ASSERT_EQ(kids.size(), 2u);
    for (const fs::path& kid : kids)
      EXPECT_EQ(dir.Read(kid.filename().string() + "/mark"), "child");
    EXPECT_FALSE(fs::exists(dir.Path("mark")));  // the children did not write into ours
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(PiecewiseReaderTest, HandsOutThePiecesAskedFor) {
  const Error kErrCut = NewError("cut");
  struct Case {
    size_t split;
    bool one_byte;
    size_t buf;
    std::vector<std::string> pieces;
  } cases[] = {
      {0, false, 16, {"abcdef"}},
      {2, false, 16, {"ab", "cdef"}},
      {2, true, 16, {"ab", "c", "d", "e", "f"}},
      {0, true, 16, {"a", "b", "c", "d", "e", "f"}},
      {4, false, 3, {"abc", "d", "ef"}},  // the caller's buffer bounds every piece
      {9, false, 16, {"abcdef"}},         // a split past the end is the whole input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "split " << c.split << " one_byte " << c.one_byte);
    PiecewiseReader r("abcdef", c.split, c.one_byte, kErrCut);
    std::vector<std::string> got;
    std::string buf(c.buf, '\0');
    EXPECT_EQ(*r.Read(std::span<char>(buf.data(), 0)), 0u);
    for (;;) {
      Result<size_t> n = r.Read(buf);
      if (!n) {
        EXPECT_EQ(n.error(), kErrCut);
        break;
      }
      got.emplace_back(buf.data(), *n);
    }
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(r.Read(buf).error(), kErrCut);  // the end repeats
  }
  PiecewiseReader empty("", 0, false);
  char b[4];
  EXPECT_EQ(empty.Read(b).error(), io::kEOF);
}

}  // namespace
}  // namespace qx::testing
