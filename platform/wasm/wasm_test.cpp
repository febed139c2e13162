#include "platform/wasm/wasm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/wasm/module.h"
#include "tests/testing/matchers.h"

namespace qx::wasm {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(QX_WASM_FIXTURES) + "/" + name + ".wasm", std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

class HostModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inst = rt_.Instantiate(Fixture("host"));
    ASSERT_THAT(inst, IsOk());
    inst_ = *inst;
    auto mem = inst_.GetMemory("memory");
    ASSERT_TRUE(mem);
    mem_ = *mem;
  }
  Function Fn(const char* name) {
    auto f = inst_.GetFunction(name);
    EXPECT_TRUE(f) << name;
    return f ? *f : Function();
  }
  // Calls a function of one i32-or-i64 result.
  Value Call1(const char* name, std::initializer_list<Value> args) {
    Value out[1];
    Error err = Fn(name).Call(std::span<const Value>(args.begin(), args.size()), out);
    EXPECT_THAT(err, IsOk()) << name;
    return out[0];
  }

  Runtime rt_;
  Instance inst_;
  Memory mem_;
};

TEST_F(HostModuleTest, CallingConventionRoundTripsThroughMemory) {
  for (std::string input : {std::string("hello, World 42"), std::string()}) {
    uint64_t in = Call1("allocate", {Value::I32(static_cast<uint32_t>(input.size()))}).i64();
    ASSERT_EQ(in >> 32, input.size());
    ASSERT_THAT(mem_.Write(static_cast<uint32_t>(in), input), IsOk());
    uint64_t out = Call1("process", {Value::I64(in)}).i64();
    EXPECT_EQ(out >> 63, 0u);
    auto text = mem_.ReadString(static_cast<uint32_t>(out),
                                static_cast<uint32_t>((out >> 32) & 0x7FFFFFFF));
    ASSERT_TRUE(text);
    std::string want = input;
    for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(*text, want);
    Value none[1];
    EXPECT_THAT(Fn("deallocate").Call({{Value::I64(out)}}, std::span<Value>(none, 0)), IsOk());
    EXPECT_THAT(Fn("deallocate").Call({{Value::I64(in)}}, std::span<Value>(none, 0)), IsOk());
  }
  // A large input makes the module grow its memory; reads see the grown memory.
  std::string big(200000, 'q');
  uint64_t in = Call1("allocate", {Value::I32(static_cast<uint32_t>(big.size()))}).i64();
  ASSERT_THAT(mem_.Write(static_cast<uint32_t>(in), big), IsOk());
  uint64_t out = Call1("process", {Value::I64(in)}).i64();
  auto text = mem_.ReadString(static_cast<uint32_t>(out), static_cast<uint32_t>(out >> 32));
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(*text, std::string(big.size(), 'Q'));
}

TEST_F(HostModuleTest, SixtyFourBitValuesAndSeveralResults) {
  EXPECT_EQ(Call1("wide", {Value::I64(0xFFFFFFFF00000000u), Value::I32(0xFFFFFFFFu)}).i64(),
            0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(Call1("fib", {Value::I64(90)}).i64(), 2880067194370816120u);
  Value out[2];
  ASSERT_THAT(Fn("pair").Call({{Value::I64(0x123456789ABCDEF0u)}}, out), IsOk());
  EXPECT_EQ(out[0].type(), ValueType::kI64);
  EXPECT_EQ(out[0].i64(), 0x123456789ABCDEF0u);
  EXPECT_EQ(out[1].type(), ValueType::kI32);
  EXPECT_EQ(out[1].i32(), 0x9ABCDEF0u);
}

TEST_F(HostModuleTest, TrapsAreSentinelsAndTheRuntimeStaysUsable) {
  struct Case {
    const char* fn;
    std::vector<Value> args;
    size_t results;
    const Error* want;
  };
  const Case cases[] = {
      {"trap_unreachable", {}, 0, &kErrUnreachable},
      {"div", {Value::I32(1), Value::I32(0)}, 1, &kErrDivideByZero},
      {"div", {Value::I32(0x80000000u), Value::I32(0xFFFFFFFFu)}, 1, &kErrIntegerOverflow},
      {"load", {Value::I32(65533)}, 1, &kErrMemoryOutOfBounds},
      {"load", {Value::I32(0xFFFFFFFFu)}, 1, &kErrMemoryOutOfBounds},
      {"recurse", {Value::I32(0)}, 1, &kErrCallStackExhausted},
  };
  for (const Case& c : cases) {
    Value out[1];
    Error err = Fn(c.fn).Call(c.args, std::span<Value>(out, c.results));
    EXPECT_TRUE(err == *c.want) << c.fn << ": " << err.Message();
    EXPECT_EQ(Call1("div", {Value::I32(7), Value::I32(2)}).i32(), 3u) << "after " << c.fn;
  }
  // What ran before a trap stays done.
  Value none[1];
  EXPECT_TRUE(Fn("store_then_trap").Call({{Value::I32(0xC0FFEEu)}}, std::span<Value>(none, 0)) ==
              kErrUnreachable);
  uint8_t bytes[4];
  ASSERT_THAT(mem_.Read(16, bytes), IsOk());
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  EXPECT_EQ(v, 0xC0FFEEu);
}

TEST_F(HostModuleTest, MemoryAccessIsBoundsChecked) {
  uint64_t size = mem_.size();
  ASSERT_GE(size, 65536u);
  const uint8_t two[2] = {1, 2};
  const uint8_t three[3] = {7, 7, 7};
  EXPECT_THAT(mem_.Write(static_cast<uint32_t>(size - 2), two), IsOk());
  EXPECT_TRUE(mem_.Write(static_cast<uint32_t>(size - 2), three) == kErrMemoryOutOfBounds);
  uint8_t back[2];
  ASSERT_THAT(mem_.Read(static_cast<uint32_t>(size - 2), back), IsOk());
  EXPECT_EQ(back[0], 1);  // the refused write copied nothing
  EXPECT_EQ(back[1], 2);
  uint8_t one[1];
  EXPECT_TRUE(mem_.Read(0xFFFFFFFFu, one) == kErrMemoryOutOfBounds);
  EXPECT_TRUE(mem_.ReadString(1, 0xFFFFFFFFu).error() == kErrMemoryOutOfBounds);
  auto empty = mem_.ReadString(static_cast<uint32_t>(size), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(HostModuleTest, CallsAndLookupsAreChecked) {
  Value out[1];
  EXPECT_TRUE(Fn("div").Call({{Value::I32(1)}}, out) == kErrSignatureMismatch);
  EXPECT_TRUE(Fn("div").Call({{Value::I32(1), Value::I64(1)}}, out) == kErrSignatureMismatch);
  EXPECT_TRUE(Fn("div").Call({{Value::I32(1), Value::I32(1)}}, std::span<Value>(out, 0)) ==
              kErrSignatureMismatch);
  EXPECT_TRUE(Fn("fadd").Call({{Value::I32(1), Value::I32(1)}}, out) == kErrUnsupportedType);
  EXPECT_TRUE(inst_.GetFunction("nope").error() == kErrExportNotFound);
  EXPECT_TRUE(inst_.GetFunction("memory").error() == kErrExportNotFound);
  EXPECT_TRUE(inst_.GetMemory("div").error() == kErrExportNotFound);
  EXPECT_EQ(Fn("wide").param_count(), 2u);
  EXPECT_EQ(Fn("pair").result_count(), 2u);
}

TEST_F(HostModuleTest, CloseReleasesEverythingAndHandlesReportIt) {
  Function div = Fn("div");
  rt_.Close();
  rt_.Close();
  EXPECT_TRUE(rt_.closed());
  Value out[1];
  EXPECT_TRUE(div.Call({{Value::I32(1), Value::I32(1)}}, out) == kErrClosed);
  EXPECT_TRUE(mem_.Write(0, std::string_view("x")) == kErrClosed);
  EXPECT_EQ(mem_.size(), 0u);
  EXPECT_TRUE(inst_.GetFunction("div").error() == kErrClosed);
  EXPECT_TRUE(rt_.Instantiate(Fixture("host")).error() == kErrClosed);
}

TEST(RuntimeTest, RefusesImports) {
  Runtime rt;
  auto inst = rt.Instantiate(Fixture("imports"));
  ASSERT_FALSE(inst);
  EXPECT_TRUE(inst.error() == kErrImportsNotAllowed);
}

TEST(RuntimeTest, StartFunctionTrapFailsInstantiation) {
  Runtime rt;
  EXPECT_TRUE(rt.Instantiate(Fixture("start_trap")).error() == kErrDivideByZero);
  EXPECT_TRUE(rt.Instantiate(Fixture("host")));  // still usable
}

// Fuel ends runaway calls, through loops or through calls alone, with a trap; each call gets
// the whole amount again, and an unmetered runtime runs the same code unbounded.
TEST(RuntimeTest, FuelEndsRunawayCalls) {
  Runtime metered(Limits{.fuel = 100000});
  auto inst = metered.Instantiate(Fixture("fuel"));
  ASSERT_THAT(inst, IsOk());
  auto fn = [&](const char* name) {
    auto f = inst->GetFunction(name);
    EXPECT_THAT(f, IsOk()) << name;
    return f ? *f : Function();
  };
  Value none[1];
  const std::span<Value> no_results(none, 0);
  EXPECT_TRUE(fn("spin").Call({}, no_results) == kErrFuelExhausted);
  EXPECT_TRUE(fn("fan").Call({{Value::I32(40)}}, no_results) == kErrFuelExhausted);
  Value rounds[1];
  // A round of the loop is a handful of instructions: 1,000 rounds fit, 100,000 do not.
  ASSERT_THAT(fn("count").Call({{Value::I32(1000)}}, rounds), IsOk());
  EXPECT_EQ(rounds[0].i32(), 1000u);
  EXPECT_TRUE(fn("count").Call({{Value::I32(100000)}}, rounds) == kErrFuelExhausted);
  ASSERT_THAT(fn("count").Call({{Value::I32(1000)}}, rounds), IsOk());
  ASSERT_THAT(fn("fan").Call({{Value::I32(8)}}, no_results), IsOk());

  Runtime unmetered;
  auto plain = unmetered.Instantiate(Fixture("fuel"));
  ASSERT_THAT(plain, IsOk());
  auto count = plain->GetFunction("count");
  ASSERT_THAT(count, IsOk());
  ASSERT_THAT(count->Call({{Value::I32(1000000)}}, rounds), IsOk());
  EXPECT_EQ(rounds[0].i32(), 1000000u);

  // A start function that never ends fails the instantiation; the runtime stays usable.
  EXPECT_TRUE(metered.Instantiate(Fixture("start_spin")).error() == kErrFuelExhausted);
  EXPECT_THAT(metered.Instantiate(Fixture("host")), IsOk());
  EXPECT_EQ(kErrFuelExhausted.Message(), "fuel exhausted");
}

TEST(RuntimeTest, MemoryPageLimit) {
  {
    Runtime rt(Limits{.max_memory_pages = 2});
    auto inst = rt.Instantiate(Fixture("big_memory"));
    ASSERT_FALSE(inst);
    EXPECT_THAT(inst.error(), ErrorIs(kErrMemoryLimit));
  }
  struct Case {
    uint32_t limit;
    uint32_t grow;
    uint32_t want;  // memory.grow's result
  };
  for (Case c : {Case{4, 1, 3}, Case{4, 2, 0xFFFFFFFFu}, Case{kDefaultMaxMemoryPages, 5, 3},
                 Case{kDefaultMaxMemoryPages, 6, 0xFFFFFFFFu}}) {
    Runtime rt(Limits{.max_memory_pages = c.limit});
    auto inst = rt.Instantiate(Fixture("big_memory"));
    ASSERT_TRUE(inst);
    Value out[1];
    ASSERT_THAT(inst->GetFunction("grow")->Call({{Value::I32(c.grow)}}, out), IsOk());
    EXPECT_EQ(out[0].i32(), c.want) << c.limit << " " << c.grow;
  }
}

// A memory grown a page at a time, as an allocator in a module grows it, costs about what its
// final size costs (not a copy of the whole memory per page); every new byte reads 0, and an
// access past the memory's size traps whatever the runtime has set aside beyond it.
TEST(RuntimeTest, MemoryGrownPageByPage) {
  Runtime rt;
  auto inst = rt.Instantiate(Fixture("grow_pages"));
  ASSERT_TRUE(inst);
  constexpr uint32_t kPages = 2048;  // 128 MiB
  Value out[1];
  const auto start = std::chrono::steady_clock::now();
  ASSERT_THAT(inst->GetFunction("grow_each")->Call({{Value::I32(kPages - 1)}}, out), IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(out[0].i32(), kPages);
  const uint32_t size = kPages * kPageSize;
  ASSERT_THAT(inst->GetFunction("load")->Call({{Value::I32(size - 1)}}, out), IsOk());
  EXPECT_EQ(out[0].i32(), 7u);
  EXPECT_TRUE(inst->GetFunction("load")->Call({{Value::I32(size)}}, out) == kErrMemoryOutOfBounds);
}

// A string read out of a large memory, shorter or longer than the run the host reads into a
// mapping of its own, at an offset on no page boundary: the bytes come back exactly, up to the
// memory's last byte, and one byte more is out of bounds.
TEST(RuntimeTest, LongStringsReadBackExactly) {
  Runtime rt;
  auto inst = rt.Instantiate(Fixture("grow_pages"));
  ASSERT_TRUE(inst);
  constexpr uint32_t kPages = 96;  // 6 MiB
  Value out[1];
  ASSERT_THAT(inst->GetFunction("grow_each")->Call({{Value::I32(kPages - 1)}}, out), IsOk());
  ASSERT_EQ(out[0].i32(), kPages);
  auto mem = inst->GetMemory("memory");
  ASSERT_TRUE(mem);
  const uint32_t size = kPages * kPageSize;
  for (const uint32_t length : {(1u << 20) + 3, (5u << 20) + 5}) {
    std::string pattern(length, '\0');
    for (uint32_t i = 0; i < length; ++i) pattern[i] = static_cast<char>('a' + i % 23);
    for (const uint32_t at : {uint32_t{4099}, size - length}) {
      ASSERT_THAT(mem->Write(at, pattern), IsOk());
      auto text = mem->ReadString(at, length);
      ASSERT_TRUE(text) << length << " at " << at;
      EXPECT_TRUE(*text == pattern) << length << " at " << at;
    }
    EXPECT_TRUE(mem->ReadString(size - length, length + 1).error() == kErrMemoryOutOfBounds);
  }
}

TEST(RuntimeTest, CallDepthAndStackLimits) {
  for (Limits limits : {Limits{.max_call_depth = 50}, Limits{.value_stack_slots = 64}}) {
    Runtime rt(limits);
    auto inst = rt.Instantiate(Fixture("host"));
    ASSERT_TRUE(inst);
    Value out[1];
    EXPECT_TRUE(inst->GetFunction("recurse")->Call({{Value::I32(0)}}, out) ==
                kErrCallStackExhausted);
    EXPECT_THAT(inst->GetFunction("fib")->Call({{Value::I64(10)}}, out), IsOk());
    EXPECT_EQ(out[0].i64(), 55u);
  }
}

bool IsModuleError(const Error& err) {
  return Is(err, kErrMalformed) || Is(err, kErrInvalid) || Is(err, kErrTooLarge);
}

TEST(RuntimeTest, BadModulesAreRefused) {
  using Bytes = std::vector<uint8_t>;
  const Bytes header = {0, 'a', 's', 'm', 1, 0, 0, 0};
  auto with = [&](Bytes tail) {
    Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    const Error* want;
  };
  const Case cases[] = {
      {"empty", {}, &kErrMalformed},
      {"bad magic", {0, 'a', 's', 'n', 1, 0, 0, 0}, &kErrMalformed},
      {"bad version", {0, 'a', 's', 'm', 2, 0, 0, 0}, &kErrMalformed},
      {"section past the end", with({1, 0x10, 0}), &kErrMalformed},
      {"over-long LEB128", with({1, 6, 0x80, 0x80, 0x80, 0x80, 0x80, 0}), &kErrMalformed},
      {"count beyond the bytes", with({1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), &kErrTooLarge},
      {"count beyond the bytes under the limit", with({1, 3, 0x90, 0x4E, 0x60}), &kErrMalformed},
      {"functions without code", with({1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0}), &kErrMalformed},
      {"huge local count",
       with({1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 8, 1, 6, 1, 0xFF, 0xFF, 0xFF, 0x0F, 0x7F}),
       &kErrTooLarge},
      {"missing result", with({1, 5, 1, 0x60, 0, 1, 0x7F, 3, 2, 1, 0, 10, 4, 1, 2, 0, 0x0B}),
       &kErrInvalid},
      {"memory over 4 GiB", with({5, 5, 1, 0, 0x81, 0x80, 0x04}), &kErrInvalid},
      {"sections out of order", with({3, 1, 0, 1, 1, 0}), &kErrMalformed},
  };
  Runtime rt;
  for (const Case& c : cases) {
    auto inst = rt.Instantiate(c.bytes);
    ASSERT_FALSE(inst) << c.what;
    EXPECT_TRUE(Is(inst.error(), *c.want)) << c.what << ": " << inst.error().Message();
  }
}

// Cut and mutated forms of a valid module must decode to a module or to a module error,
// never crash (this runs under the sanitizers) or allocate without bound.
TEST(RuntimeTest, TruncatedAndMutatedModulesNeverCrash) {
  const std::vector<uint8_t> good = Fixture("host");
  ASSERT_FALSE(good.empty());
  detail::TypeRegistry registry;
  size_t refused = 0;
  for (size_t n = 0; n < good.size(); ++n) {
    auto m = detail::DecodeModule(std::span(good.data(), n), registry);
    if (!m) {
      ++refused;
      EXPECT_TRUE(IsModuleError(m.error())) << n << ": " << m.error().Message();
    }
  }
  EXPECT_GT(refused, good.size() / 2);
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = 8 + rng() % (bytes.size() - 8);
      bytes[at] = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    }
    auto m = detail::DecodeModule(bytes, registry);
    if (!m) {
      EXPECT_TRUE(IsModuleError(m.error())) << m.error().Message();
    }
  }
}

}  // namespace
}  // namespace qx::wasm
