#include "platform/format/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/format/utf8.h"
#include "platform/value/value.h"
#include "tests/testing/matchers.h"

// Counts allocations made on this thread, to hold Sprintf to its one-allocation promise.
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;
thread_local long g_allocs = 0;
}  // namespace
// GCC takes the replaced operators for a mismatched pair where they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++g_allocs;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace demo {
struct Point {
  int x, y;
};
void QxFormat(std::string& out, const Point& p, const qx::format::Spec&) {
  qx::format::Appendf(out, "(%d,%d)", p.x, p.y);
}
std::string_view QxTypeName(const Point*) { return "Point"; }
// Formats through Sprintf from inside a Sprintf call.
struct Pair {
  Point a, b;
};
void QxFormat(std::string& out, const Pair& p, const qx::format::Spec&) {
  out += qx::format::Sprintf("%v-%v", p.a, p.b);
}
}  // namespace demo

namespace qx::format {
namespace {

using value::List;
using value::Map;
using value::Value;

struct Case {
  std::string got;
  std::string_view want;
};

void RunTable(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

TEST(FormatTest, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  RunTable({
      {Sprintf("%v", 1500000.0), "1.5e+06"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 200.0), "200"},
      {Sprintf("%v", 123456.0), "123456"},
      {Sprintf("%v", 999999.0), "999999"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 1.0 / 3), "0.3333333333333333"},
      {Sprintf("%v", 0.1 + 0.2), "0.30000000000000004"},
      {Sprintf("%v", -0.0), "-0"},
      {Sprintf("%v", 1e100), "1e+100"},
      {Sprintf("%v", 5e-324), "5e-324"},
      {Sprintf("%v", 1.5e-5), "1.5e-05"},
      {Sprintf("%v", 0.1f), "0.1"},
      {Sprintf("%v", std::nan("")), "NaN"},
      {Sprintf("%v %v", inf, -inf), "+Inf -Inf"},
      {Sprintf("%f", 3.0), "3.000000"},
      {Sprintf("%e", 1.0), "1.000000e+00"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%8.3f|", 3.14159), "   3.142|"},
      {Sprintf("%-8.2f|", 3.14159), "3.14    |"},
      {Sprintf("%08.3f", -1.5), "-001.500"},
      {Sprintf("%+.1e", 12345.0), "+1.2e+04"},
      {Sprintf("%E", 1234.5), "1.234500E+03"},
      {Sprintf("%g", 100000.0), "100000"},
      {Sprintf("%g", 1e6), "1e+06"},
      {Sprintf("%.3g", 1234.5678), "1.23e+03"},
      {Sprintf("%.6f", 1.5), "1.500000"},
      {Sprintf("%.*f", 2, 2.71828), "2.72"},
      {Sprintf("% .1f", 2.0), " 2.0"},
      {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {FormatFloat(1500000, 'g'), "1.5e+06"},
      {FormatFloat(1e21, 'f'), "1000000000000000000000"},
      // Past 2^53 the shortest digits are padded with zeros, not the binary expansion spelled.
      {FormatFloat(18446744073709551616.0, 'f'), "18446744073709552000"},
      {FormatFloat(-1.2345678901234567e20, 'f'), "-123456789012345670000"},
      {FormatFloat(3e10f, 'f', -1, 32), "30000000000"},
      {FormatFloat(123.456, 'f'), "123.456"},
      {FormatFloat(1.5e-5, 'f'), "0.000015"},
      {FormatFloat(0.0, 'f'), "0"},
      {FormatFloat(1.5, 'e'), "1.5e+00"},
      {FormatFloat(2.0 / 3, 'f', 3), "0.667"},
      {FormatFloat(0.1f, 'g', -1, 32), "0.1"},
      {FormatFloat(0.1f, 'g'), "0.10000000149011612"},
  });
}

TEST(FormatTest, Integers) {
  RunTable({
      {Sprintf("%d", 42), "42"},
      {Sprintf("%v", -7), "-7"},
      {Sprintf("%5d|", 42), "   42|"},
      {Sprintf("%-5d|", 42), "42   |"},
      {Sprintf("%05d", -42), "-0042"},
      {Sprintf("%+d %+d", 5, -5), "+5 -5"},
      {Sprintf("%.3d", 7), "007"},
      {Sprintf("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%o %b", 8, 5), "10 101"},
      {Sprintf("%08X", 0xBEEFu), "0000BEEF"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%c%c", 0x41, 0x20AC), "A\xE2\x82\xAC"},
      {Sprintf("%q", 'x'), "'x'"},
      {Sprintf("%U", 0x1F600), "U+1F600"},
      {Sprintf("%*d|", 5, 42), "   42|"},
      {Sprintf("%-*d|", 4, 1), "1   |"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%d", true), "%!d(bool=true)"},
  });
}

TEST(FormatTest, Texts) {
  RunTable({
      {Sprintf("%s|%v", "hi", std::string("there")), "hi|there"},
      {Sprintf("%q", "a\"b\\c\n\t"), R"("a\"b\\c\n\t")"},
      {Sprintf("%q", "\x01\x7f"), R"("\x01\x7f")"},
      {Sprintf("%q", "bad\xff byte"), R"("bad\xff byte")"},
      {Sprintf("%q", "caf\xc3\xa9 \xF0\x9F\x98\x80"), "\"caf\xc3\xa9 \xF0\x9F\x98\x80\""},
      {Sprintf("%+q", "caf\xc3\xa9"), R"("caf\u00e9")"},
      {Sprintf("%q", "\xe2\x80\xa8 \xc2\xa0"), R"("\u2028 \u00a0")"},
      {Sprintf("%q", "\xf3\xa0\x80\x81"), R"("\U000e0001")"},
      {Sprintf("%q", std::string_view("\0", 1)), R"("\x00")"},
      {Sprintf("%#q", "abc"), "`abc`"},
      {Sprintf("%#q", "a\nb"), R"("a\nb")"},
      {Sprintf("%x %X", "hi", "hi"), "6869 6869"},
      {Sprintf("% x", "hi"), "68 69"},
      {Sprintf("%5s|%-5s|", "ab", "ab"), "   ab|ab   |"},
      {Sprintf("%.2s", "h\xc3\xa9llo"), "h\xc3\xa9"},
      {Sprintf("%4s|", "\xc3\xa9"), "   \xc3\xa9|"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", static_cast<const char*>(nullptr)), ""},
  });
}

TEST(FormatTest, NilPointersAndTypes) {
  int x = 0;
  const void* p = reinterpret_cast<const void*>(uintptr_t{0x1f});
  RunTable({
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%d", nullptr), "%!d(<nil>)"},
      {Sprintf("%p %v", p, p), "0x1f 0x1f"},
      {Sprintf("%v", static_cast<const void*>(nullptr)), "<nil>"},
      {Sprintf("%T %T %T %T", 1, int64_t{1}, uint8_t{1}, 1u), "int int64 uint8 uint32"},
      {Sprintf("%T %T %T %T", 1.0, 1.0f, "s", true), "float64 float32 string bool"},
      {Sprintf("%T %T", nullptr, NewError("e")), "<nil> error"},
      {Sprintf("%T %T %T", Value(), Value(1), Value(1.0)), "<nil> int64 float64"},
      {Sprintf("%T %T %T", Value(List{}), Value(Map{}), Value::Bytes("")), "list map bytes"},
      {Sprintf("%T", &x), "pointer"},
  });
}

TEST(FormatTest, Values) {
  Value nested = Map{{"b", 1}, {"a", Map{{"c", "x"}}}, {"l", List{}}};
  RunTable({
      {Sprintf("%v", Value(List{1, "a", nullptr, 2.5, List{true}})), "[1 a <nil> 2.5 [true]]"},
      {Sprintf("%v", nested), "map[a:map[c:x] b:1 l:[]]"},
      {Sprintf("%+v", nested), "map[a:map[c:x] b:1 l:[]]"},
      {Sprintf("%v", Value(Map{})), "map[]"},
      {Sprintf("%v", Value(Map{{"z", nullptr}, {"k", List{nullptr}}})), "map[k:[<nil>] z:<nil>]"},
      {Sprintf("%q", Value(List{"a", "b"})), R"(["a" "b"])"},
      {Sprintf("%d", Value(List{1, 2})), "[1 2]"},
      {Sprintf("%d|%5v|", Value(3), Value(3u)), "3|    3|"},
      {Sprintf("%v", Value(1500000.0)), "1.5e+06"},
      {Sprintf("%v", Value(uint64_t{18446744073709551615u})), "18446744073709551615"},
      {Sprintf("%v %x", Value::Bytes("ab"), Value::Bytes("ab")), "ab 6162"},
      {Sprintf("%d", Value("x")), "%!d(string=x)"},
      {Sprintf("%v", Value()), "<nil>"},
      {Sprintf("%v|%v", List{1, 2}, Map{{"k", "v"}}), "[1 2]|map[k:v]"},
  });
  // A list that holds itself prints a bounded text instead of running away.
  List loop;
  loop.Append(loop);
  std::string s = Sprintf("%v", loop);
  EXPECT_NE(s.find("[...]"), std::string::npos);
  loop.Clear();  // break the cycle so the list is freed
}

TEST(FormatTest, Errors) {
  Error base = NewError("boom");
  RunTable({
      {Sprintf("%v|%s|%q", base, base, base), R"(boom|boom|"boom")"},
      {Sprintf("%d", base), "%!d(error=boom)"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%w", 1), "%!w(int=1)"},
  });
  Error err = Errorf("read %q: %w", "f", base);
  EXPECT_EQ(err.Message(), R"(read "f": boom)");
  EXPECT_EQ(err.Cause(), base);
  EXPECT_THAT(err, ErrorIs(base));
  Error outer = Errorf("outer: %w", err);
  EXPECT_THAT(outer, ErrorIs(base));
  EXPECT_EQ(outer.Message(), R"(outer: read "f": boom)");
  Error plain = Errorf("code %d", 7);
  EXPECT_EQ(plain.Message(), "code 7");
  EXPECT_THAT(plain.Cause(), IsOk());
  EXPECT_EQ(Errorf("x %w", Error()).Message(), "x %!w(<nil>)");
}

// Prints its message under %s and %v, a detailed form under %+v, nothing under other verbs.
struct SelfPrinting : ErrorInfo, ErrorFormatter {
  SelfPrinting() : ErrorInfo("short", nullptr, std::nullopt) {}
  void FormatError(std::string& out, const Spec& verb_spec) const override {
    if (verb_spec.verb == 'v' && verb_spec.plus) {
      out += "short [code 7]";
    } else if (verb_spec.verb == 'v' || verb_spec.verb == 's') {
      out += "short";
    }
  }
};

TEST(FormatTest, ErrorsThatPrintThemselves) {
  Error e(std::make_shared<const SelfPrinting>());
  RunTable({
      {Sprintf("%v / %+v / %s", e, e, e), "short / short [code 7] / short"},
      {Sprintf("[%q][%d][%x][%-7v]", e, e, e, e), "[][][][short  ]"},
      {Sprintf("%w %T", e, e), "short error"},
      {std::string(Errorf("at %w", e).Message()), "at short"},
  });
  // Other errors keep the formatter's own forms.
  Error plain = NewError("x");
  EXPECT_EQ(Sprintf("%v %+v %q %d", plain, plain, plain, plain), "x x \"x\" %!d(error=x)");
}

TEST(FormatTest, MalformedFormats) {
  RunTable({
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", 1, "x"), "1%!(EXTRA string=x)"},
      {Sprintf("x", 1, nullptr), "x%!(EXTRA int=1, <nil>)"},
      {Sprintf("100%"), "100%!(NOVERB)"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%*d", "w", 1), "%!(BADWIDTH)1"},
      {Sprintf("%.*d", -1, 1), "%!(BADPREC)1"},
      {Sprintf("%z", 1), "%!z(int=1)"},
  });
}

TEST(FormatTest, CustomTypesAndPlainPrint) {
  demo::Point pt{1, 2};
  RunTable({
      {Sprintf("%v|%6v|%T", pt, pt, pt), "(1,2)| (1,2)|Point"},
      {Sprint(1, 2, "a", 3, "b", "c"), "1 2a3bc"},
      {Sprint(Value(1), Value("x"), 2.5, true), "1x2.5 true"},
      {Sprint(), ""},
  });
  EXPECT_EQ(Sprintf("pair %v of %s", demo::Pair{{1, 2}, {3, 4}}, "points"),
            "pair (1,2)-(3,4) of points");
  std::string out = "pre:";
  Appendf(out, "%d-%s", 1, "z");
  EXPECT_EQ(out, "pre:1-z");
}

TEST(FormatTest, ShortMessageAllocatesOnce) {
  Error err = NewError("connection refused");
  std::string text(40, 't');
  long before = g_allocs;
  std::string s = Sprintf("bad value %q at %v: %w", text, 42, err);
  long used = g_allocs - before;
  EXPECT_EQ(used, 1) << s;
  before = g_allocs;
  std::string small = Sprintf("%d:%s", 7, "ok");
  EXPECT_EQ(g_allocs - before, 0) << small;
}

TEST(Utf8Test, DecodeRejectsWhatIsNotShortestFormUtf8) {
  struct {
    std::string_view in;
    char32_t rune;
    size_t len;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", kRuneError, 1},          // overlong
      {"\xe0\x80\xaf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xe2\x82", kRuneError, 1},          // cut short
      {"\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
  };
  for (const auto& c : cases) {
    char32_t r = 0;
    EXPECT_EQ(DecodeRune(c.in, 0, &r), c.len) << c.in;
    EXPECT_EQ(r, c.rune) << c.in;
  }
  EXPECT_EQ(RuneCount("h\xc3\xa9\xff"), 3u);
}

}  // namespace
}  // namespace qx::format
