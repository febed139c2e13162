// Code translated ahead of time against the interpreter, on testdata/compiled.wat: every call
// runs in a fresh runtime of each kind, and the results, the error, the memory and the state
// a later call sees must be the same.
#include "platform/wasm/compiled.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wasm/wasm.h"
#include "tests/testing/matchers.h"

namespace qx::wasm {
namespace testdata {
const CompiledModule& Compiled();
}  // namespace testdata
namespace {

using ::qx::testing::IsOk;

std::vector<uint8_t> FixtureBytes() {
  std::ifstream in(std::string(QX_WASM_FIXTURES) + "/compiled.wasm", std::ios::binary);
  EXPECT_TRUE(in);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

struct Outcome {
  std::string error;  // the trap's text, "" for none
  const Error* trap = nullptr;
  std::vector<uint64_t> results;
  uint64_t after = 0;  // what `sum 3` gives next: the global the first call left
  std::vector<uint8_t> memory;
};

const Error* TrapOf(const Error& err) {
  for (const Error* t :
       {&kErrUnreachable, &kErrMemoryOutOfBounds, &kErrDivideByZero, &kErrIntegerOverflow,
        &kErrInvalidConversion, &kErrUndefinedElement, &kErrUninitializedElement,
        &kErrIndirectCallTypeMismatch, &kErrCallStackExhausted, &kErrFuelExhausted}) {
    if (err == *t) return t;
  }
  return nullptr;
}

// Calls `name` in a fresh runtime, compiled or interpreted, then `sum 3`, then reads memory.
Outcome RunOnce(bool compiled, const Limits& limits, const char* name, std::vector<Value> args,
                size_t results, std::span<const uint8_t> bytes) {
  const CompiledModule* const modules[] = {&testdata::Compiled()};
  Runtime rt = compiled ? Runtime(limits, modules) : Runtime(limits);
  Outcome o;
  auto inst = rt.Instantiate(bytes);
  EXPECT_THAT(inst, IsOk());
  if (!inst) return o;
  auto fn = inst->GetFunction(name);
  EXPECT_TRUE(fn.has_value()) << name;
  if (!fn) return o;
  std::vector<Value> out(results);
  Error err = fn->Call(args, out);
  if (err) {
    o.error = std::string(err.Message());
    o.trap = TrapOf(err);
  } else {
    for (const Value& v : out) o.results.push_back(v.i64());
  }
  Value sum_arg = Value::I32(3), sum_out;
  EXPECT_THAT(inst->GetFunction("sum")->Call({&sum_arg, 1}, {&sum_out, 1}), IsOk());
  o.after = sum_out.i64();
  Memory mem = *inst->GetMemory("memory");
  o.memory.resize(mem.size());
  EXPECT_THAT(mem.Read(0, o.memory), IsOk());
  return o;
}

Value F64Bits(double d) { return Value::I64(std::bit_cast<uint64_t>(d)); }

struct Case {
  const char* name;
  std::vector<Value> args;
  size_t results;
  const Error* trap;  // what the interpreter gives: nullptr for a result
  Limits limits = Limits();
};

Limits WithDepth(uint32_t depth) {
  Limits l;
  l.max_call_depth = depth;
  return l;
}
Limits WithSlots(uint32_t slots) {
  Limits l;
  l.value_stack_slots = slots;
  return l;
}
Limits WithPages(uint32_t pages) {
  Limits l;
  l.max_memory_pages = pages;
  return l;
}
Limits WithFuel(uint64_t fuel) {
  Limits l;
  l.fuel = fuel;
  return l;
}

TEST(CompiledTest, EveryWayOutMatchesTheInterpreter) {
  const std::vector<uint8_t> bytes = FixtureBytes();
  using V = Value;
  const Case cases[] = {
      {"load32", {V::I32(65528)}, 1, nullptr},
      {"load32", {V::I32(65529)}, 1, &kErrMemoryOutOfBounds},
      {"load32", {V::I32(0xFFFFFFFFu)}, 1, &kErrMemoryOutOfBounds},
      {"load8s", {V::I32(16)}, 1, nullptr},
      {"load8s", {V::I32(65535)}, 1, nullptr},
      {"load8s", {V::I32(65536)}, 1, &kErrMemoryOutOfBounds},
      {"load16s", {V::I32(65535)}, 1, &kErrMemoryOutOfBounds},
      {"load32s", {V::I32(65532)}, 1, nullptr},
      {"load64", {V::I32(65529)}, 1, &kErrMemoryOutOfBounds},
      {"store16", {V::I32(65534), V::I32(0x8081)}, 0, nullptr},
      {"store16", {V::I32(65535), V::I32(1)}, 0, &kErrMemoryOutOfBounds},
      {"store64", {V::I32(65520), V::I64(0x8877665544332211u)}, 0, nullptr},
      {"store64", {V::I32(65521), V::I64(1)}, 0, &kErrMemoryOutOfBounds},
      {"unreachable", {V::I32(0)}, 1, nullptr},
      {"unreachable", {V::I32(1)}, 1, &kErrUnreachable},
      {"div_s", {V::I32(0xFFFFFFF9u), V::I32(2)}, 1, nullptr},
      {"div_s", {V::I32(7), V::I32(0)}, 1, &kErrDivideByZero},
      {"div_s", {V::I32(0x80000000u), V::I32(0xFFFFFFFFu)}, 1, &kErrIntegerOverflow},
      {"rem_u64", {V::I64(10), V::I64(3)}, 1, nullptr},
      {"rem_u64", {V::I64(10), V::I64(0)}, 1, &kErrDivideByZero},
      {"trunc", {F64Bits(-2.5)}, 1, nullptr},
      {"trunc", {F64Bits(3e9)}, 1, &kErrIntegerOverflow},
      {"trunc", {F64Bits(std::nan(""))}, 1, &kErrInvalidConversion},
      {"indirect", {V::I32(0), V::I32(21)}, 1, nullptr},
      {"indirect", {V::I32(1), V::I32(5)}, 1, nullptr},
      {"indirect", {V::I32(2), V::I32(1)}, 1, &kErrIndirectCallTypeMismatch},
      {"indirect", {V::I32(3), V::I32(1)}, 1, &kErrUninitializedElement},
      {"indirect", {V::I32(4), V::I32(1)}, 1, &kErrUndefinedElement},
      // The default depth of 20,000 calls: the deepest recursion that fits and one more.
      {"deep", {V::I32(kDefaultMaxCallDepth - 1)}, 1, nullptr},
      {"deep", {V::I32(kDefaultMaxCallDepth)}, 1, &kErrCallStackExhausted},
      {"deep", {V::I32(49)}, 1, nullptr, WithDepth(50)},
      {"deep", {V::I32(50)}, 1, &kErrCallStackExhausted, WithDepth(50)},
      {"deep", {V::I32(200)}, 1, &kErrCallStackExhausted, WithSlots(300)},
      {"sum", {V::I32(1000)}, 1, nullptr},
      {"sum", {V::I32(1000)}, 1, &kErrFuelExhausted, WithFuel(5000)},
      {"grow", {V::I32(1)}, 1, nullptr},
      {"grow", {V::I32(3)}, 1, nullptr},
      {"grow", {V::I32(4)}, 1, nullptr},  // past the declared maximum: -1
      {"grow", {V::I32(2)}, 1, nullptr, WithPages(2)},
      {"bulk_out", {V::I32(0)}, 1, &kErrMemoryOutOfBounds},
      {"bulk_out", {V::I32(1)}, 1, &kErrMemoryOutOfBounds},
      {"bulk_out", {V::I32(2)}, 1, &kErrMemoryOutOfBounds},
      {"bulk_out", {V::I32(3)}, 1, nullptr},
      {"switch", {V::I32(0)}, 1, nullptr},
      {"switch", {V::I32(1)}, 1, nullptr},
      {"switch", {V::I32(2)}, 1, nullptr},
      {"switch", {V::I32(9)}, 1, nullptr},
      {"mix", {V::I64(0x0123456789ABCDEFu), V::I64(70)}, 1, nullptr},
      {"mix", {V::I64(0x8000000000000000u), V::I64(0)}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args[0].i64()));
    const Outcome interpreted = RunOnce(false, c.limits, c.name, c.args, c.results, bytes);
    const Outcome compiled = RunOnce(true, c.limits, c.name, c.args, c.results, bytes);
    EXPECT_EQ(interpreted.trap, c.trap) << interpreted.error;
    EXPECT_EQ(compiled.trap, interpreted.trap);
    EXPECT_EQ(compiled.error, interpreted.error);
    EXPECT_EQ(compiled.results, interpreted.results);
    EXPECT_EQ(compiled.after, interpreted.after);
    EXPECT_TRUE(compiled.memory == interpreted.memory);
  }
}

// The fuel a call needs is the same unit for unit: the least that the interpreter runs `sum`
// with is enough for the compiled code, and one less is not.
TEST(CompiledTest, FuelRunsOutAtTheSameUnit) {
  const std::vector<uint8_t> bytes = FixtureBytes();
  const std::vector<Value> args = {Value::I32(200)};
  // The least fuel the interpreter completes the call with.
  uint64_t lo = 1, hi = 1'000'000;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (RunOnce(false, WithFuel(mid), "sum", args, 1, bytes).trap == nullptr) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  ASSERT_GT(hi, 200u);
  EXPECT_EQ(RunOnce(true, WithFuel(hi), "sum", args, 1, bytes).trap, nullptr);
  EXPECT_EQ(RunOnce(true, WithFuel(hi - 1), "sum", args, 1, bytes).trap, &kErrFuelExhausted);
}

// Only bytes equal to the compiled module's run its code: a copy with one more (custom)
// section runs in the interpreter, with the same result.
int g_entered = 0;
void CountingEnter(detail::AotContext* c, uint32_t func, uint64_t* io) {
  ++g_entered;
  testdata::Compiled().enter(c, func, io);
}

TEST(CompiledTest, OnlyEqualBytesRunTheCompiledCode) {
  std::vector<uint8_t> bytes = FixtureBytes();
  CompiledModule counting = testdata::Compiled();
  counting.enter = &CountingEnter;
  const CompiledModule* const modules[] = {&counting};
  std::vector<uint8_t> longer = bytes;
  longer.insert(longer.end(), {0, 2, 1, 'x'});  // a custom section "x" with no content
  for (const auto& [input, entered] : {std::pair{&bytes, 1}, std::pair{&longer, 0}}) {
    g_entered = 0;
    Runtime rt(Limits(), modules);
    auto inst = rt.Instantiate(*input);
    ASSERT_THAT(inst, IsOk());
    Value arg = Value::I32(7), out;
    ASSERT_THAT(inst->GetFunction("deep")->Call({&arg, 1}, {&out, 1}), IsOk());
    EXPECT_EQ(out.i32(), 7u);
    EXPECT_EQ(g_entered, entered);
  }
}

}  // namespace
}  // namespace qx::wasm
