#include "framework/core/util/values.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "framework/core/util/cache.h"
#include "framework/core/util/json.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/xid.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::IsOk;
using value::List;
using value::Map;
using value::Value;

TEST(ValuesTest, IntegerComparisons) {
  EXPECT_TRUE(CompareInteger(Value(1), Value(1.0)));
  EXPECT_TRUE(CompareInteger(Value(3), Value(uint64_t{3})));
  EXPECT_FALSE(CompareInteger(Value(true), Value(false)));
  EXPECT_TRUE(CompareInteger(Value(true), Value(true)));
  EXPECT_FALSE(CompareInteger(Value("a"), Value(0)));
  EXPECT_FALSE(CompareInteger(Value(), Value(0)));
  EXPECT_FALSE(CompareInteger(Value(), Value()));
  // A float beyond the int64 range equals only the same float.
  EXPECT_FALSE(CompareInteger(Value(1e300), Value(INT64_MAX)));
  EXPECT_FALSE(CompareInteger(Value(1e19), Value(1e20)));
  EXPECT_TRUE(CompareInteger(Value(1e20), Value(1e20)));
  EXPECT_EQ(InterfaceToInt(Value(-3.9)), -3);
  EXPECT_EQ(InterfaceToInt(Value(uint64_t{18446744073709551615ULL})), -1);
  EXPECT_EQ(InterfaceToInt(Value(1e300)), INT64_MAX);
  EXPECT_EQ(InterfaceToInt(Value("7")), 0);

  std::vector<Value> list = {Value("x"), Value(2), Value(3.0)};
  EXPECT_TRUE(ContainsAnyInAnyIntArray(Value("x"), list));
  EXPECT_FALSE(ContainsAnyInAnyIntArray(Value("2"), list));
  EXPECT_TRUE(ContainsAnyInAnyIntArray(Value(3), list));
  EXPECT_TRUE(ContainsAnyInAnyIntArray(Value(2.0), list));
  EXPECT_FALSE(ContainsAnyInAnyIntArray(Value(4), list));
  EXPECT_TRUE(ContainsInAnyInt32Array(5, {1, 5}));
  EXPECT_TRUE(TypeIsArray(Value(List{1, "a"})));
  EXPECT_FALSE(TypeIsArray(Value("a")));
}

TEST(ValuesTest, ToStringAndJoin) {
  EXPECT_EQ(ToString(Value()), "");
  EXPECT_EQ(ToString(Value("t")), "t");
  EXPECT_EQ(ToString(Value(1500000.0)), "1.5e+06");
  EXPECT_EQ(ToString(Value(List{1, "a"})), "[1 a]");
  EXPECT_EQ(JoinInterfaceArray({Value(1), Value("b")}, ","), "1,b");
  EXPECT_EQ(
      JoinInterfaceArray({Value(1), Value("b")}, ",", [](std::string s) { return "<" + s + ">"; }),
      "<1>,<b>");
}

TEST(ValuesTest, KeyValues) {
  std::vector<KeyValue> kv = {{"a", 3, Value()}, {"b", 1, Value()}, {"c", 2, Value("p")}};
  SortKeyValueArray(kv, true);
  EXPECT_EQ(kv[0].Key, "b");
  EXPECT_EQ(kv[2].Key, "a");
  SortKeyValueArray(kv, false);
  EXPECT_EQ(kv[0].Key, "a");
  EXPECT_EQ(MustToJSON(kv[2].ToValue()), R"({"key":"b","value":1})");
  EXPECT_EQ(MustToJSON(KeyValue{"", 0, Value("p")}.ToValue()), R"({"payload":"p"})");
}

TEST(ValuesTest, Diff) {
  Value a =
      Map{{"same", 1}, {"gone", Map{{"x", 1}, {"y", 2}}}, {"kind", 1}, {"list", List{1, 2, 3}}};
  Value b = Map{{"same", 1}, {"new", "n"}, {"kind", "1"}, {"list", List{3, 1, 4}}};
  Result<std::vector<Change>> d = DiffTwoObject(a, b);
  ASSERT_TRUE(d.has_value());
  std::vector<std::string> got;
  for (const Change& c : *d) {
    std::string path;
    for (const auto& p : c.Path) path += "/" + p;
    got.push_back(c.Type + " " + path);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"delete /gone", "update /kind", "delete /list/1",
                                           "create /list/2", "create /new"}));
  EXPECT_TRUE(DiffTwoObject(a, a.Clone())->empty());
}

TEST(JsonTest, Helpers) {
  Value v = Map{{"b", List{1, 2}}, {"a", "<x>"}};
  EXPECT_EQ(MustToJSON(v), R"({"a":"\u003cx\u003e","b":[1,2]})");
  EXPECT_EQ(ToJson(v, true), "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"b\": [\n   1,\n   2\n  ]\n }");
  EXPECT_EQ(ToJson(Value(), false), "");
  EXPECT_EQ(ToJson(Value(std::nan("")), false), "");
  EXPECT_THROW(MustToJSONBytes(Value(std::nan(""))), Panic);
  Value target = "untouched";
  EXPECT_THAT(FromJSONBytes("", &target), IsOk());
  EXPECT_EQ(target, Value("untouched"));
  EXPECT_THAT(FromJSONBytes(R"({"n":12345678901234567})", &target), IsOk());
  EXPECT_EQ(*target.Find("n"), Value(int64_t{12345678901234567}));
  EXPECT_TRUE(FromJSONBytes("{", &target));
}

TEST(CacheTest, EntriesExpireAfterAdd) {
  {
    runtime::VirtualClock clock;
    Cache c(std::chrono::seconds(10), false, 4, nullptr);
    c.Put("k", Value(1));
    clock.Advance(std::chrono::seconds(9));
    ASSERT_TRUE(c.Get("k").has_value());
    clock.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(c.Get("k").has_value());
    EXPECT_EQ(c.Size(), 0u);
  }
  auto real = NewCacheWithExpireOnAdd(std::chrono::minutes(1), 8);
  real->Put("a", Value("b"));
  EXPECT_EQ(*real->Get("a"), Value("b"));
}

TEST(XidTest, TwentyCharactersUniqueAndOrdered) {
  // The encoding is base32hex of the 96 bits, most significant first, padded with zeros.
  std::array<uint8_t, 12> raw{};
  for (int i = 0; i < 12; ++i) raw[i] = static_cast<uint8_t>(i * 37 + 5);
  std::string want;
  uint64_t acc = 0;
  int bits = 0;
  for (uint8_t b : raw) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      want += "0123456789abcdefghijklmnopqrstuv"[(acc >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  want += "0123456789abcdefghijklmnopqrstuv"[(acc << (5 - bits)) & 31];
  EXPECT_EQ(EncodeXID(raw), want);

  std::string prev = GetUUID();
  EXPECT_EQ(prev.size(), 20u);
  std::set<std::string> seen{prev};
  for (int i = 0; i < 1000; ++i) {
    std::string id = GetUUID();
    ASSERT_EQ(id.size(), 20u);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// The 12 bytes of an id's text (base32hex, 5 bits a character, the last 4 bits padding).
std::array<uint8_t, 12> DecodeXID(std::string_view text) {
  std::array<uint8_t, 12> raw{};
  uint64_t acc = 0;
  int bits = 0;
  size_t at = 0;
  for (char c : text) {
    acc = (acc << 5) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    bits += 5;
    if (bits >= 8 && at < raw.size()) {
      raw[at++] = static_cast<uint8_t>(acc >> (bits - 8));
      bits -= 8;
    }
  }
  return raw;
}

uint32_t PidBytes(const std::array<uint8_t, 12>& raw) { return (uint32_t{raw[7]} << 8) | raw[8]; }

TEST(XidTest, TimeFromTheRuntimeClockAndTheProcessIdOfTheCaller) {
  runtime::VirtualClock clock;  // 2026-01-01T00:00:00Z
  std::string appended = "id=";
  AppendUUID(appended);
  ASSERT_EQ(appended.size(), 3 + kXIDLength);
  const std::array<uint8_t, 12> raw = DecodeXID(std::string_view(appended).substr(3));
  const uint32_t secs =
      (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) | raw[3];
  EXPECT_EQ(secs, 1767225600u);
  EXPECT_EQ(PidBytes(raw), static_cast<uint32_t>(::getpid()) & 0xFFFF);
  // The machine part is the start of the MD5 digest of the host's machine id.
  std::ifstream machine_id("/etc/machine-id");
  std::string host_id;
  if (std::getline(machine_id, host_id) && !host_id.empty()) {
    char machine[7];
    std::snprintf(machine, sizeof machine, "%02x%02x%02x", raw[4], raw[5], raw[6]);
    EXPECT_EQ(std::string(machine), MD5digestString(host_id).substr(0, 6));
  }

  // A forked child's ids carry its own process id, not the one read before the fork.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = GetUUID();
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  char buf[kXIDLength] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(n, static_cast<ssize_t>(kXIDLength));
  EXPECT_EQ(PidBytes(DecodeXID(std::string_view(buf, kXIDLength))),
            static_cast<uint32_t>(child) & 0xFFFF);
}

}  // namespace
}  // namespace qx::util
