#include "main/options.h"

#include <gtest/gtest.h>

#include "platform/flag/command_line.h"
#include "tests/testing/matchers.h"

namespace qx::main {
namespace {

using ::qx::testing::IsOk;

void SetArgs(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"quorlix"};
  argv.insert(argv.end(), args.begin(), args.end());
  flag::SetProcessArgs(static_cast<int>(argv.size()), argv.data());
}

TEST(LoaderOptionsTest, DefaultsThenTheCommandLineAtEveryParse) {
  DeclareLoaderOptions();
  DeclareLoaderOptions();  // declared once, whoever asks
  SetArgs({});
  Result<LoaderOptions> d = ReparseLoaderOptions();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->c, 1);
  EXPECT_EQ(d->d, 5);
  EXPECT_EQ(d->r, -1);
  EXPECT_EQ(d->l, -1);
  EXPECT_EQ(d->timeout, 0);
  EXPECT_EQ(d->dial_timeout, 3);
  EXPECT_EQ(d->total_rounds, -1);
  EXPECT_FALSE(d->compress);
  EXPECT_EQ(d->result_file, "");

  SetArgs({"-c",      "8",
           "-d=2",    "-r",
           "-1",      "-l",
           "10",      "-timeout",
           "4",       "-read-timeout",
           "1",       "-write-timeout",
           "2",       "-dial-timeout",
           "0",       "-compress",
           "-mixed",  "-total-rounds",
           "3",       "-run",
           "a.dsl",   "-result-file",
           "out.json"});
  Result<LoaderOptions> o = ReparseLoaderOptions();
  ASSERT_TRUE(o.has_value()) << o.error().Message();
  EXPECT_EQ(o->c, 8);
  EXPECT_EQ(o->d, 2);
  EXPECT_EQ(o->l, 10);
  EXPECT_EQ(o->timeout, 4);
  EXPECT_EQ(o->read_timeout, 1);
  EXPECT_EQ(o->write_timeout, 2);
  EXPECT_EQ(o->dial_timeout, 0);
  EXPECT_TRUE(o->compress);
  EXPECT_TRUE(o->mixed);
  EXPECT_EQ(o->total_rounds, 3);
  EXPECT_EQ(o->run, "a.dsl");
  EXPECT_EQ(o->result_file, "out.json");

  // A value changed between runs is back to the command line's at the next parse.
  ASSERT_THAT(flag::CommandLine().Set("c", "99"), IsOk());
  EXPECT_EQ(CurrentLoaderOptions().c, 99);
  EXPECT_EQ(ReparseLoaderOptions()->c, 8);

  SetArgs({"-c", "many"});
  Result<LoaderOptions> bad = ReparseLoaderOptions();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(Is(bad.error(), flag::kErrBadValue)) << bad.error().Message();
}

TEST(LoaderOptionsTest, HelpTextsInTheUsageListing) {
  DeclareLoaderOptions();
  std::string usage = flag::CommandLine().Defaults();
  EXPECT_NE(usage.find("  -c int\n        Number of concurrent threads to use (default 1)\n"),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("Write the final metrics report as JSON to this file"), std::string::npos);
}

}  // namespace
}  // namespace qx::main
