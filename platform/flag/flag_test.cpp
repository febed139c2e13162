#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/quote.h"
#include "platform/flag/command_line.h"
#include "platform/flag/flag_set.h"
#include "platform/flag/value.h"
#include "tests/testing/matchers.h"

namespace qx::flag {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

// A set shaped like the program's: integers with negative defaults, switches, texts, a float,
// a repeatable text and a repeatable callback that refuses malformed pairs.
struct Options {
  FlagSet set{"quorlix"};
  int64_t* c = set.Int("c", 1, "Number of concurrent threads to use");
  int64_t* r = set.Int("r", -1, "Maximum requests per second");
  int64_t* l = set.Int("l", -1, "Total number of requests to send");
  bool* compress = set.Bool("compress", false, "Enable gzip compression for requests");
  bool* mixed = set.Bool("mixed", false, "Enable mixed requests from YAML/DSL");
  std::string* run = set.String("run", "", "Path to a DSL-based request file to execute");
  std::string* config = set.String("config", "quorlix.yml", "the location of config file");
  std::string* result_file = set.String("result-file", "", "Write the report as JSON");
  double* ratio = set.Float("ratio", 0.5, "a ratio");
  const std::vector<std::string>* tags = set.Strings("tag", "a tag (repeatable)");
  std::vector<std::string> pairs;

  Options() {
    set.Func("e", "environment override KEY=VALUE (repeatable)", [this](std::string_view kv) {
      size_t eq = kv.find('=');
      if (eq == std::string_view::npos || eq == 0) {
        return NewError("-e expects KEY=VALUE, got " + Quote(kv));
      }
      pairs.emplace_back(kv);
      return Error();
    });
  }
};

struct Case {
  std::vector<std::string> args;
  std::string error;  // the error's text; empty for success
  int64_t c = 1, r = -1;
  bool compress = false, mixed = false;
  std::string run, config = "quorlix.yml";
  double ratio = 0.5;
  std::vector<std::string> tags, pairs, rest;
};

TEST(FlagSetTest, CommandLines) {
  const Case cases[] = {
      {.args = {}},
      {.args = {"-c", "8"}, .c = 8},
      {.args = {"-c=8"}, .c = 8},
      {.args = {"--c", "8"}, .c = 8},
      {.args = {"--c=8"}, .c = 8},
      {.args = {"-r", "-1", "-c", "-5"}, .c = -5, .r = -1},  // a value may begin with "-"
      {.args = {"-c", "0x10"}, .c = 16},
      {.args = {"-c", "+3"}, .c = 3},
      {.args = {"-c", "9223372036854775807"}, .c = 9223372036854775807},
      {.args = {"-compress"}, .compress = true},
      {.args = {"--compress=true", "-mixed=1"}, .compress = true, .mixed = true},
      {.args = {"-compress=false"}},
      {.args = {"-compress", "-compress=F"}},
      // A bare switch never takes the next word: it is left as an argument.
      {.args = {"-mixed", "false"}, .mixed = true, .rest = {"false"}},
      {.args = {"-run", "a.dsl", "-config="}, .run = "a.dsl", .config = ""},
      {.args = {"-run=x=y"}, .run = "x=y"},
      {.args = {"-run", "-c"}, .run = "-c"},  // the next word is the value whatever it is
      {.args = {"-ratio", "1.25e-3"}, .ratio = 1.25e-3},
      {.args = {"-ratio=-2"}, .ratio = -2},
      {.args = {"-c", "2", "-c", "3"}, .c = 3},  // the last occurrence wins
      {.args = {"-tag", "a", "-tag=b", "--tag", "a"}, .tags = {"a", "b", "a"}},
      {.args = {"-e", "A=1", "-e=B=", "-e", "C=x=y"}, .pairs = {"A=1", "B=", "C=x=y"}},
      // The first word that is not an option ends them; "-" alone is such a word.
      {.args = {"-c", "2", "keystore", "add", "-c", "3"},
       .c = 2,
       .rest = {"keystore", "add", "-c", "3"}},
      {.args = {"-", "-c", "3"}, .rest = {"-", "-c", "3"}},
      {.args = {"-c", "2", "--", "-c", "3"}, .c = 2, .rest = {"-c", "3"}},
      {.args = {"--"}},
      {.args = {"run.dsl"}, .rest = {"run.dsl"}},
      // Errors.
      {.args = {"-x"}, .error = "unknown option: -x"},
      {.args = {"--nope=1"}, .error = "unknown option: -nope"},
      {.args = {"-c"}, .error = "option needs a value: -c"},
      {.args = {"-mixed", "-run"}, .error = "option needs a value: -run"},
      {.args = {"-c", "abc"}, .error = "invalid value \"abc\" for option -c: invalid syntax"},
      {.args = {"-c="}, .error = "invalid value \"\" for option -c: invalid syntax"},
      {.args = {"-c", "1.5"}, .error = "invalid value \"1.5\" for option -c: invalid syntax"},
      {.args = {"-c", "+-1"}, .error = "invalid value \"+-1\" for option -c: invalid syntax"},
      {.args = {"-c", "9223372036854775808"},
       .error = "invalid value \"9223372036854775808\" for option -c: value out of range"},
      {.args = {"-ratio", "1e999"},
       .error = "invalid value \"1e999\" for option -ratio: value out of range"},
      {.args = {"-ratio", "x1"}, .error = "invalid value \"x1\" for option -ratio: invalid syntax"},
      {.args = {"-compress=yes"},
       .error = "invalid value \"yes\" for option -compress: invalid syntax"},
      {.args = {"-e", "=x"},
       .error = "invalid value \"=x\" for option -e: -e expects KEY=VALUE, got \"=x\""},
      {.args = {"-e", "A"},
       .error = "invalid value \"A\" for option -e: -e expects KEY=VALUE, got \"A\""},
      {.args = {"---c=1"}, .error = "bad option syntax: ---c=1"},
      {.args = {"-=1"}, .error = "bad option syntax: -=1"},
      {.args = {"-h"}, .error = "help requested"},
      {.args = {"--help"}, .error = "help requested"},
  };
  for (const Case& tc : cases) {
    std::string line;
    for (const std::string& a : tc.args) line += "[" + a + "] ";
    SCOPED_TRACE(line);
    Options o;
    Error err = o.set.Parse(tc.args);
    EXPECT_EQ(std::string(err.Message()), tc.error);
    if (!tc.error.empty()) continue;
    EXPECT_EQ(*o.c, tc.c);
    EXPECT_EQ(*o.r, tc.r);
    EXPECT_EQ(*o.compress, tc.compress);
    EXPECT_EQ(*o.mixed, tc.mixed);
    EXPECT_EQ(*o.run, tc.run);
    EXPECT_EQ(*o.config, tc.config);
    EXPECT_DOUBLE_EQ(*o.ratio, tc.ratio);
    EXPECT_EQ(*o.tags, tc.tags);
    EXPECT_EQ(o.pairs, tc.pairs);
    EXPECT_EQ(o.set.Args(), tc.rest);
  }
}

TEST(FlagSetTest, ErrorsCarryTheirKindAndExitStatus) {
  struct {
    std::vector<std::string> args;
    const Error* kind;
    int status;
  } cases[] = {
      {{"-x"}, &kErrUnknownOption, 2}, {{"-c"}, &kErrMissingValue, 2}, {{"-c=z"}, &kErrBadValue, 2},
      {{"---c"}, &kErrBadSyntax, 2},   {{"-help"}, &kErrHelp, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args[0]);
    Options o;
    Error err = o.set.Parse(tc.args);
    EXPECT_THAT(err, ErrorIs(*tc.kind));
    EXPECT_EQ(ExitStatus(err), tc.status);
  }
}

TEST(FlagSetTest, DeclaredHelpIsAnOrdinaryOption) {
  FlagSet set("p");
  bool* h = set.Bool("h", false, "help of our own");
  ASSERT_THAT(set.Parse(std::vector<std::string>{"-h"}), IsOk());
  EXPECT_TRUE(*h);
  EXPECT_EQ(set.Parse(std::vector<std::string>{"-help"}), kErrHelp);
}

TEST(FlagSetTest, ReparseStartsAgainFromDefaultsAndTheCommandLine) {
  Options o;
  const std::vector<std::string> args = {"-c", "4", "-tag", "a", "-e", "K=V", "rest"};
  ASSERT_THAT(o.set.Parse(args), IsOk());
  // Values changed between two parses do not survive the second one.
  ASSERT_THAT(o.set.Set("c", "99"), IsOk());
  ASSERT_THAT(o.set.Set("mixed", "true"), IsOk());
  *o.run = "changed";
  ASSERT_THAT(o.set.Parse(args), IsOk());
  EXPECT_EQ(*o.c, 4);
  EXPECT_FALSE(*o.mixed);
  EXPECT_EQ(*o.run, "");
  EXPECT_EQ(*o.tags, std::vector<std::string>{"a"});             // not accumulated across parses
  EXPECT_EQ(o.pairs, (std::vector<std::string>{"K=V", "K=V"}));  // the callback ran each time
  EXPECT_EQ(o.set.Args(), std::vector<std::string>{"rest"});
  EXPECT_TRUE(o.set.IsSet("c"));
  EXPECT_FALSE(o.set.IsSet("mixed"));
  // A parse of fewer words forgets what the earlier one set.
  ASSERT_THAT(o.set.Parse(std::vector<std::string>{}), IsOk());
  EXPECT_EQ(*o.c, 1);
  EXPECT_FALSE(o.set.IsSet("c"));
  EXPECT_TRUE(o.set.Args().empty());
}

TEST(FlagSetTest, CallbacksRunInCommandLineOrderDuringTheParse) {
  FlagSet set("p");
  int64_t* n = set.Int("n", 0, "a number");
  std::vector<std::string> seen;
  set.Func("e", "pairs", [&](std::string_view v) {
    // The value of -n given before this occurrence is already in place.
    seen.push_back(std::string(v) + "@" + std::to_string(*n));
    return Error();
  });
  ASSERT_THAT(set.Parse(std::vector<std::string>{"-e", "a", "-n", "2", "-e", "b"}), IsOk());
  EXPECT_EQ(seen, (std::vector<std::string>{"a@0", "b@2"}));
}

TEST(FlagSetTest, VarsBindCallerStorage) {
  FlagSet set("p");
  int64_t cpu = 7;
  bool debug = true;
  std::string user = "x";
  double f = 3;
  set.IntVar(&cpu, "cpu", -1, "the number of CPUs to use");
  set.BoolVar(&debug, "debug", false, "run in debug mode");
  set.StringVar(&user, "service-user", "", "OS user account used to run the service");
  set.FloatVar(&f, "f", 0.25, "a float");
  EXPECT_EQ(cpu, -1);  // declaring sets the default
  EXPECT_FALSE(debug);
  EXPECT_EQ(user, "");
  EXPECT_EQ(f, 0.25);
  ASSERT_THAT(set.Parse(std::vector<std::string>{"-cpu=3", "-debug", "-service-user", " bob "}),
              IsOk());
  EXPECT_EQ(cpu, 3);
  EXPECT_TRUE(debug);
  EXPECT_EQ(user, " bob ");
  EXPECT_EQ(set.Lookup("cpu")->value->String(), "3");
  EXPECT_EQ(set.Lookup("cpu")->default_text, "-1");
  EXPECT_EQ(set.Lookup("nope"), nullptr);
}

// A kind of the caller's own: a list of pairs that clears itself before each parse.
class PairList : public Value {
 public:
  Error Set(std::string_view text) override {
    if (text.find('=') == std::string_view::npos) return NewError("want KEY=VALUE");
    pairs_.emplace_back(text);
    return Error();
  }
  std::string String() const override {
    std::string out;
    for (const auto& p : pairs_) out += (out.empty() ? "" : " ") + p;
    return out;
  }
  void Reset() override { pairs_.clear(); }

 private:
  std::vector<std::string> pairs_;
};

TEST(FlagSetTest, CustomValue) {
  FlagSet set("p");
  PairList pairs;
  set.Var(&pairs, "e", "KEY=VALUE (repeatable)");
  const std::vector<std::string> args = {"-e", "A=1", "-e", "B=2"};
  ASSERT_THAT(set.Parse(args), IsOk());
  ASSERT_THAT(set.Parse(args), IsOk());
  EXPECT_EQ(pairs.String(), "A=1 B=2");
  EXPECT_EQ(std::string(set.Parse(std::vector<std::string>{"-e", "z"}).Message()),
            "invalid value \"z\" for option -e: want KEY=VALUE");
}

TEST(FlagSetTest, DeclaringTwiceOrBadNamesIsABug) {
  FlagSet set("p");
  set.Int("c", 1, "");
  EXPECT_THROW(set.Int("c", 2, ""), Panic);
  EXPECT_THROW(set.Bool("c", false, ""), Panic);
  EXPECT_THROW(set.Bool("", false, ""), Panic);
  EXPECT_THROW(set.Bool("-x", false, ""), Panic);
  EXPECT_THROW(set.Bool("a=b", false, ""), Panic);
}

TEST(FlagSetTest, UsageListing) {
  FlagSet set("quorlix");
  set.Int("c", 1, "Number of concurrent threads to use");
  set.Int("timeout", 0, "Request timeout in seconds, default: 0 (no timeout)");
  set.Bool("compress", false, "Enable gzip compression for requests");
  set.Bool("on", true, "on by default");
  set.String("config", "quorlix.yml", "the location of config file");
  set.String("run", "", "Path to a DSL-based request file to execute");
  set.Float("ratio", 1.5, "a ratio");
  set.Func("e", "environment override KEY=VALUE", [](std::string_view) { return Error(); });
  const std::string want =
      "Usage of quorlix:\n"
      "  -c int\n"
      "        Number of concurrent threads to use (default 1)\n"
      "  -compress\n"
      "        Enable gzip compression for requests\n"
      "  -config string\n"
      "        the location of config file (default \"quorlix.yml\")\n"
      "  -e value\n"
      "        environment override KEY=VALUE\n"
      "  -on\n"
      "        on by default (default true)\n"
      "  -ratio float\n"
      "        a ratio (default 1.5)\n"
      "  -run string\n"
      "        Path to a DSL-based request file to execute\n"
      "  -timeout int\n"
      "        Request timeout in seconds, default: 0 (no timeout)\n";
  EXPECT_EQ(set.Usage(), want);
  // The listing shows the declared defaults even after a parse changed the values.
  ASSERT_THAT(set.Parse(std::vector<std::string>{"-c", "9"}), IsOk());
  EXPECT_EQ(set.Usage(), want);
  Error err = set.Parse(std::vector<std::string>{"-zz"});
  EXPECT_EQ(set.ErrorText(err), "unknown option: -zz\n" + want);
  EXPECT_EQ(set.ErrorText(set.Parse(std::vector<std::string>{"-h"})), want);
}

TEST(ValueTest, TextsOfTheBuiltInKinds) {
  EXPECT_EQ(*ParseOptionInt("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseOptionInt("-9223372036854775809").error(), kErrRange);
  EXPECT_EQ(*ParseOptionInt("0b101"), 5);
  EXPECT_EQ(*ParseOptionInt("-0o17"), -15);
  EXPECT_EQ(*ParseOptionInt("010"), 10);
  EXPECT_EQ(ParseOptionInt("0x").error(), kErrSyntax);
  EXPECT_EQ(ParseOptionInt(" 1").error(), kErrSyntax);
  EXPECT_EQ(ParseOptionInt("").error(), kErrSyntax);
  EXPECT_EQ(*ParseOptionFloat("1e-400"), 0.0);  // underflow is a value, not an error
  EXPECT_EQ(*ParseOptionFloat("-.5"), -0.5);
  EXPECT_EQ(ParseOptionFloat("1.5x").error(), kErrSyntax);
  EXPECT_EQ(ParseOptionFloat("-1e400").error(), kErrRange);
  EXPECT_TRUE(*ParseOptionBool("True"));
  EXPECT_FALSE(*ParseOptionBool("0"));
  EXPECT_EQ(ParseOptionBool("yes").error(), kErrSyntax);
}

TEST(CommandLineTest, ProcessWideSetParsesTheSavedArgumentsAgain) {
  FlagSet& set = CommandLine();
  EXPECT_EQ(&set, &CommandLine());
  int64_t* workers = set.Int("test-workers", 1, "workers");
  const char* argv[] = {"/usr/local/bin/quorlix", "-test-workers", "6", "tail"};
  SetProcessArgs(4, argv);
  EXPECT_EQ(set.name(), "quorlix");
  EXPECT_EQ(ProcessArgs(), (std::vector<std::string>{"-test-workers", "6", "tail"}));
  ASSERT_THAT(ParseCommandLine(), IsOk());
  EXPECT_EQ(*workers, 6);
  *workers = 100;
  ASSERT_THAT(ParseCommandLine(), IsOk());
  EXPECT_EQ(*workers, 6);
  EXPECT_EQ(set.Args(), std::vector<std::string>{"tail"});
}

TEST(CommandLineTest, ExitWithUsageEndsWithTheUsualStatus) {
  FlagSet set("prog");
  set.Int("c", 1, "workers");
  EXPECT_EXIT(ExitWithUsage(set, set.Parse(std::vector<std::string>{"-nope"})),
              ::testing::ExitedWithCode(2), "unknown option: -nope\nUsage of prog:\n  -c int");
  EXPECT_EXIT(ExitWithUsage(set, set.Parse(std::vector<std::string>{"-h"})),
              ::testing::ExitedWithCode(0), "Usage of prog:");
}

}  // namespace
}  // namespace qx::flag
