#include "framework/core/errors/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/matchers.h"

namespace qx::errors {
namespace {

using ::qx::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

int g_boom_line = 0;

[[gnu::noinline]] qx::Error MakeBoom() {
  g_boom_line = __LINE__ + 1;
  qx::Error e = New("boom");
  asm volatile("" ::: "memory");  // keep the call out of tail position
  return e;
}

[[gnu::noinline]] qx::Error Deep(int depth) {
  if (depth == 0) {
    qx::Error e = New("deep");
    asm volatile("" ::: "memory");
    return e;
  }
  qx::Error e = Deep(depth - 1);
  asm volatile("" ::: "memory");
  return e;
}

// Whether frames resolve to files and lines in this build.
bool HaveLines() { return !Of(MakeBoom())->GetStackTrace()[0].File().empty(); }

// e under one verb through the system formatter, the one path every message takes.
std::string Fmt(const qx::Error& e, char verb, bool plus = false) {
  std::string out;
  format::Spec verb_spec;
  verb_spec.verb = verb;
  verb_spec.plus = plus;
  format::AppendOne(out, format::Arg(e), verb_spec);
  return out;
}

TEST(ErrorsTest, PlainErrorKeepsMessageAndCallerStack) {
  qx::Error e = MakeBoom();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "boom");
  const FrameworkError* fe = Of(e);
  ASSERT_NE(fe, nullptr);
  EXPECT_FALSE(fe->IsWrapper());
  EXPECT_EQ(qx::As<FrameworkError>(e), fe);
  EXPECT_THAT(e.Cause(), IsOk());
  EXPECT_FALSE(e.Code().has_value());

  StackTrace st = fe->GetStackTrace();
  ASSERT_GE(st.size(), 2u);
  EXPECT_THAT(st[0].Function(), HasSubstr("MakeBoom"));
  EXPECT_EQ(st[0].ShortName(), "MakeBoom");
  // Files and lines need debug information (not in a plain release build).
  if (HaveLines()) {
    EXPECT_THAT(st[0].File(), HasSubstr("framework/core/errors/errors_test.cpp"));
    EXPECT_EQ(st[0].Line(), g_boom_line);
  }

  // Detailed form: the message, then two lines per frame, innermost first.
  std::string d = Detailed(e);
  std::string first = "boom\n" + st[0].Function() + "\n\t" + st[0].File() + ":" +
                      std::to_string(st[0].Line()) + "\n";
  EXPECT_THAT(d, StartsWith(first));
  EXPECT_EQ(Fmt(e, 'v', true), d);
  EXPECT_EQ(Fmt(e, 'v'), "boom");
  EXPECT_EQ(Fmt(e, 's'), "boom");
  EXPECT_EQ(Fmt(e, 'q'), "");
  EXPECT_EQ(Fmt(e, 'd'), "");
}

TEST(ErrorsTest, WrappingErrorText) {
  qx::Error e = MakeBoom();
  qx::Error w = ErrorWithCode(e, 7, "loading");
  asm volatile("" ::: "memory");
  ASSERT_TRUE(w);
  EXPECT_EQ(w.Message(), "loading: boom");
  const FrameworkError* fw = Of(w);
  ASSERT_NE(fw, nullptr);
  EXPECT_TRUE(fw->IsWrapper());
  EXPECT_EQ(fw->Code(), 7);
  EXPECT_EQ(w.Code(), 7);
  EXPECT_EQ(fw->Cause(), e);
  EXPECT_EQ(fw->Msg(), "loading");
  EXPECT_TRUE(qx::Is(w, e));

  StackTrace st = fw->GetStackTrace();
  ASSERT_FALSE(st.empty());
  format::Spec plus;
  plus.plus = true;
  std::string frame;
  QxFormat(frame, st[0], plus);
  EXPECT_THAT(frame, HasSubstr("WrappingErrorText"));
  EXPECT_EQ(Detailed(w), Detailed(e) + "\n" + frame + ": loading");
  EXPECT_EQ(Fmt(w, 'v'), "loading: boom");
  EXPECT_EQ(Fmt(w, 'd'), "");
  EXPECT_EQ(Fmt(w, 'q'), "");

  // Wrapping twice prints the chain.
  qx::Error w2 = Wrapf(w, "step %d", 2);
  EXPECT_EQ(w2.Message(), "step 2: loading: boom");
  EXPECT_EQ(Of(w2)->Code(), 0);
  EXPECT_TRUE(qx::Is(w2, e));
}

TEST(ErrorsTest, WrappingNothingGivesNothing) {
  qx::Error none;
  EXPECT_THAT(ErrorWithCode(none, 5, "x"), IsOk());
  EXPECT_THAT(NewWithPayload(none, 5, std::string("p"), "x"), IsOk());
  EXPECT_THAT(Wrapf(none, "x %d", 1), IsOk());
}

TEST(ErrorsTest, HTTPCodeErrorHasNoCause) {
  qx::Error e = NewWithHTTPCode(400, "invalid user");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "invalid user: <nil>");
  const FrameworkError* fe = Of(e);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->HTTPCode(), 400);
  EXPECT_EQ(fe->Code(), 0);
  EXPECT_THAT(fe->Cause(), IsOk());
  EXPECT_THAT(Detailed(e), StartsWith("<nil>\n"));
  EXPECT_THAT(Detailed(e), ::testing::EndsWith(": invalid user"));
}

// Made while the test program's statics are set up, as the process-wide errors are.
const qx::Error kStaticInvalid = SentinelWithHTTPCode(400, "invalid user");

TEST(ErrorsTest, SentinelWithHTTPCodeTakesNoStack) {
  ASSERT_TRUE(kStaticInvalid);
  EXPECT_EQ(kStaticInvalid.Message(), "invalid user: <nil>");
  const FrameworkError* fe = Of(kStaticInvalid);
  ASSERT_NE(fe, nullptr);
  EXPECT_TRUE(fe->IsWrapper());
  EXPECT_EQ(fe->HTTPCode(), 400);
  EXPECT_THAT(fe->Cause(), IsOk());
  EXPECT_TRUE(fe->GetStackTrace().empty());
  EXPECT_EQ(Detailed(kStaticInvalid), "<nil>\n: invalid user");
  // Wrapped later, the wrapper still takes the stack where it is made.
  qx::Error w = Wrapf(kStaticInvalid, "login");
  EXPECT_FALSE(Of(w)->GetStackTrace().empty());
  EXPECT_TRUE(qx::Is(w, kStaticInvalid));
}

TEST(ErrorsTest, PayloadAndPlainCause) {
  qx::Error plain = qx::NewError("disk gone");
  qx::Error w = NewWithPayload(plain, 100, std::string("body"), "decode");
  ASSERT_TRUE(w);
  EXPECT_EQ(w.Message(), "decode: disk gone");
  EXPECT_EQ(std::any_cast<std::string>(Of(w)->Payload()), "body");
  EXPECT_EQ(Of(w)->Cause(), plain);
  // A plain cause prints its message in the detailed form.
  EXPECT_THAT(Detailed(w), StartsWith("disk gone\n"));
  // A plain qx::Error is no framework error; wrapping it gives one with that cause.
  EXPECT_EQ(Of(plain), nullptr);
  qx::Error wf = Wrapf(plain, "ctx %d", 5);
  EXPECT_EQ(wf.Message(), "ctx 5: disk gone");
  EXPECT_TRUE(qx::Is(wf, plain));
  // A framework error wrapped by a plain one is still found in the chain.
  qx::Error outer = qx::NewError("outer", MakeBoom());
  EXPECT_EQ(Of(outer), nullptr);
  ASSERT_NE(qx::As<FrameworkError>(outer), nullptr);
  EXPECT_EQ(qx::As<FrameworkError>(outer)->Msg(), "boom");
}

TEST(ErrorsTest, MessageConstructors) {
  EXPECT_EQ(Error("a", 1, 2, "b").Message(), "a1 2b");
  EXPECT_EQ(Errorf("bad %q at %d", "x", 3).Message(), "bad \"x\" at 3");
  EXPECT_EQ(Errorf("plain").Message(), "plain");
}

TEST(ErrorsTest, StackKeepsTheInnermost32Frames) {
  qx::Error e = Deep(40);
  StackTrace st = Of(e)->GetStackTrace();
  ASSERT_EQ(st.size(), 32u);
  for (const Frame& f : st) EXPECT_THAT(f.Function(), HasSubstr("Deep")) << f.Function();
}

TEST(ErrorsTest, FrameAndStackTraceForms) {
  qx::Error e = MakeBoom();
  StackTrace st = Of(e)->GetStackTrace();
  ASSERT_GE(st.size(), 2u);
  std::string line = std::to_string(st[0].Line());
  std::string base = HaveLines() ? "errors_test.cpp" : "";
  if (HaveLines()) {
    EXPECT_EQ(line, std::to_string(g_boom_line));
  }
  auto one = [](const auto& v, char verb, bool plus = false, bool sharp = false) {
    std::string out;
    format::Spec verb_spec;
    verb_spec.verb = verb;
    verb_spec.plus = plus;
    verb_spec.sharp = sharp;
    QxFormat(out, v, verb_spec);
    return out;
  };
  EXPECT_EQ(one(st[0], 's'), base);
  EXPECT_EQ(one(st[0], 'd'), line);
  EXPECT_EQ(one(st[0], 'n'), "MakeBoom");
  EXPECT_EQ(one(st[0], 'v'), base + ":" + line);
  EXPECT_EQ(one(st[0], 's', true), st[0].Function() + "\n\t" + st[0].File());
  EXPECT_EQ(one(st[0], 'v', true), st[0].Function() + "\n\t" + st[0].File() + ":" + line);
  EXPECT_EQ(one(st[0], 'q'), "");

  StackTrace two(st.begin(), st.begin() + 2);
  auto cat = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out.append(p);
    return out;
  };
  EXPECT_EQ(one(two, 's'), cat({"[", one(st[0], 's'), " ", one(st[1], 's'), "]"}));
  EXPECT_EQ(one(two, 'v'), cat({"[", one(st[0], 'v'), " ", one(st[1], 'v'), "]"}));
  EXPECT_EQ(one(two, 'v', true), cat({"\n", one(st[0], 'v', true), "\n", one(st[1], 'v', true)}));
  EXPECT_EQ(one(two, 'v', false, true),
            cat({"qx::errors::StackTrace{", one(st[0], 'v'), ", ", one(st[1], 'v'), "}"}));
  EXPECT_EQ(one(two, 'd'), "");

  Frame unknown(1);
  EXPECT_EQ(one(unknown, 's'), "unknown");
  EXPECT_EQ(one(unknown, 's', true), "unknown");
  EXPECT_EQ(one(unknown, 'd'), "0");
  EXPECT_EQ(one(unknown, 'n'), "");
}

TEST(ErrorsTest, FormatterPrintsTheDetailedForm) {
  qx::Error e = MakeBoom();
  qx::Error w = ErrorWithCode(e, 1, "ctx");
  EXPECT_EQ(format::Sprintf("%v", w), "ctx: boom");
  EXPECT_EQ(format::Sprintf("%s", w), "ctx: boom");
  EXPECT_EQ(format::Sprintf("%+v", w), Detailed(w));
  // Verbs the error does not print give nothing, in a message as alone; width still pads.
  EXPECT_EQ(format::Sprintf("[%q|%d|%x|%w|%6s]", e, w, e, w, e), "[|||ctx: boom|  boom]");
  EXPECT_EQ(format::Errorf("load %q", w).Message(), "load ");
  // A plain qx::Error cause of a framework error keeps its message.
  qx::Error via = format::Errorf("outer: %w", w);
  EXPECT_TRUE(qx::Is(via, e));
}

}  // namespace
}  // namespace qx::errors
