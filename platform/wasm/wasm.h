// A WebAssembly runtime for import-free modules.
//
//   qx::wasm::Runtime rt;                                  // default Limits
//   QX_ASSIGN_OR_RETURN(qx::wasm::Instance inst, rt.Instantiate(bytes));
//   QX_ASSIGN_OR_RETURN(qx::wasm::Function alloc, inst.GetFunction("allocate"));
//   QX_ASSIGN_OR_RETURN(qx::wasm::Memory mem, inst.GetMemory("memory"));
//   qx::wasm::Value out[1];
//   QX_RETURN_IF_ERROR(alloc.Call({{qx::wasm::Value::I32(n)}}, out));
//   QX_RETURN_IF_ERROR(mem.Write(static_cast<uint32_t>(out[0].i64()), input));
//   rt.Close();                                            // or let the Runtime go
//
// Contract:
// - Instantiate decodes, validates and instantiates a module from its bytes (the bytes are not
//   kept). A module that imports anything is refused with kErrImportsNotAllowed. Malformed or
//   invalid bytes give an error wrapping kErrMalformed, kErrInvalid or kErrTooLarge (qx::Is);
//   no input makes the runtime crash, hang in the decoder or allocate without bound. A start
//   function, when the module has one, runs during Instantiate.
// - Instance, Function and Memory are cheap handles into the Runtime. They must not outlive
//   the Runtime object; after Close() every operation on them gives kErrClosed.
// - Function::Call takes and gives i32/i64 values only (kErrUnsupportedType for a function
//   with float parameters or results) and checks count and types (kErrSignatureMismatch).
//   A trap returns its sentinel from errors.h (compare by identity); the runtime stays usable
//   afterwards, memory as the trapping code left it. Calls allocate nothing.
// - Memory::Write and Read check `offset + length` against the memory's current size
//   (kErrMemoryOutOfBounds) and copy nothing when the check fails.
// - A Runtime runs one call at a time on one thread; it is not safe for concurrent use.
//   Runaway modules are bounded by Limits: call depth (kErrCallStackExhausted), value stack
//   slots (kErrCallStackExhausted), memory pages (memory.grow gives -1; a module whose
//   initial memory is over the limit is refused with kErrMemoryLimit) and, when `fuel` is not
//   0, the work of each call (kErrFuelExhausted).
// - Fuel: every Function::Call (and the start function) gets `fuel` units. Entering a
//   function burns as many units as the function has instructions outside its loops, and each
//   round of a loop as many as the loop has outside the loops nested in it, so the fuel is an
//   upper bound of the instructions a call runs (memory.fill and memory.copy count as one).
//   A call that would go below zero traps with kErrFuelExhausted. With `fuel` 0 (the default)
//   nothing is counted and metering costs nothing; the choice is made when a module is
//   instantiated, so it holds for every call of the Runtime.
// - Compiled modules (compiled.h): a Runtime made with some runs the code translated ahead of
//   time for an Instantiate whose bytes equal a CompiledModule's bytes exactly, with the same
//   results, traps, limits and fuel as the interpreter; any other bytes are interpreted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/wasm/compiled.h"
#include "platform/wasm/errors.h"
#include "platform/wasm/limits.h"

namespace qx::wasm {

namespace detail {
class Store;
struct Instance;
struct FuncInst;
struct MemoryInst;
}  // namespace detail

struct Limits {
  uint32_t max_memory_pages = kDefaultMaxMemoryPages;
  uint32_t max_call_depth = kDefaultMaxCallDepth;
  uint32_t value_stack_slots = kDefaultValueStackSlots;
  uint64_t fuel = 0;  // units per call (see Fuel above); 0: unlimited
};

enum class ValueType : uint8_t { kI32, kI64 };

// An i32 or i64 argument or result (bits as unsigned two's complement).
class Value {
 public:
  Value() = default;
  static Value I32(uint32_t v) { return Value(ValueType::kI32, v); }
  static Value I64(uint64_t v) { return Value(ValueType::kI64, v); }

  ValueType type() const { return type_; }
  uint32_t i32() const { return static_cast<uint32_t>(bits_); }
  uint64_t i64() const { return bits_; }

 private:
  Value(ValueType type, uint64_t bits) : type_(type), bits_(bits) {}
  ValueType type_ = ValueType::kI32;
  uint64_t bits_ = 0;
};

class Function {
 public:
  Function() = default;
  size_t param_count() const;
  size_t result_count() const;
  // Calls the function. `args` must match its parameters and `results` must have exactly one
  // element per result; the results' types are set from the function's signature.
  Error Call(std::span<const Value> args, std::span<Value> results) const;

 private:
  friend class Instance;
  Function(detail::Store* store, detail::FuncInst* func) : store_(store), func_(func) {}
  detail::Store* store_ = nullptr;
  detail::FuncInst* func_ = nullptr;
};

class Memory {
 public:
  Memory() = default;
  // Current size in bytes (0 after Close).
  uint64_t size() const;
  Error Write(uint32_t offset, std::span<const uint8_t> bytes) const;
  Error Write(uint32_t offset, std::string_view bytes) const;
  // Copies out.size() bytes from `offset`.
  Error Read(uint32_t offset, std::span<uint8_t> out) const;
  // The `length` bytes at `offset` as a string.
  Result<std::string> ReadString(uint32_t offset, uint32_t length) const;

 private:
  friend class Instance;
  Memory(detail::Store* store, detail::MemoryInst* memory) : store_(store), memory_(memory) {}
  detail::Store* store_ = nullptr;
  detail::MemoryInst* memory_ = nullptr;
};

class Instance {
 public:
  Instance() = default;
  // The exported function `name`; kErrExportNotFound when there is none of that kind.
  Result<Function> GetFunction(std::string_view name) const;
  // The exported memory `name`; kErrExportNotFound when there is none of that kind.
  Result<Memory> GetMemory(std::string_view name) const;

 private:
  friend class Runtime;
  Instance(detail::Store* store, detail::Instance* inst) : store_(store), inst_(inst) {}
  detail::Store* store_ = nullptr;
  detail::Instance* inst_ = nullptr;
};

class Runtime {
 public:
  explicit Runtime(const Limits& limits = Limits());
  // The CompiledModules must outlive the Runtime.
  Runtime(const Limits& limits, std::span<const CompiledModule* const> compiled);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Result<Instance> Instantiate(std::span<const uint8_t> bytes);
  // Releases every instance and its memory. Idempotent.
  void Close();
  bool closed() const;

 private:
  std::unique_ptr<detail::Store> store_;
  std::span<const CompiledModule* const> compiled_;
};

}  // namespace qx::wasm
