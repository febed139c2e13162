// The embedding layer under the public API (internal to platform/wasm and its tools).
//
// A Store owns everything made in it: decoded modules, instances, functions, tables, memories
// and globals, the value stack and the call frames. Objects live until Close() or the Store's
// destruction, so references handed out stay valid that long; a partly made instance whose
// instantiation failed stays too (its functions may already sit in a shared table).
// Unlike the public API, a Store accepts imports (host functions and other instances' exports),
// which the conformance runner needs. A Store is used by one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/wasm/module.h"

namespace qx::wasm {
struct Limits;
struct CompiledModule;
}  // namespace qx::wasm

namespace qx::wasm::detail {

struct Instance;
struct FuncInst;

// A host function: reads its parameters from io[0..params) and writes its results to
// io[0..results). An error it returns ends the whole call with that error.
using HostFn = Error (*)(void* ctx, const FuncInst& func, uint64_t* io);

struct FuncInst {
  uint32_t type_id = 0;
  uint32_t num_params = 0;
  uint32_t num_results = 0;
  Instance* inst = nullptr;        // wasm functions
  const FuncCode* code = nullptr;  // wasm functions
  HostFn host = nullptr;           // host functions
  void* host_ctx = nullptr;
  const void* aot = nullptr;  // the compiled code, for an instance of a CompiledModule
};

struct MemoryInst {
  MemoryInst() = default;
  MemoryInst(const MemoryInst&) = delete;
  MemoryInst& operator=(const MemoryInst&) = delete;
  ~MemoryInst();

  uint8_t* data = nullptr;  // never null once made
  uint64_t size = 0;        // bytes
  uint64_t capacity = 0;    // bytes allocated at `data`, at least `size`
  bool mapped = false;      // `data` is a mapping of max_pages reserved; else from malloc
  uint32_t pages = 0;
  uint32_t max_pages = 0;  // the declared maximum capped by the runtime's page limit
  bool has_max = false;    // declared maximum (for import matching)
  uint32_t declared_max = 0;

  // Grows by `delta` pages: the old page count, or -1 when the limit does not allow it.
  int64_t Grow(uint32_t delta);
};

struct TableInst {
  std::vector<FuncInst*> elems;  // nullptr: uninitialized
  bool has_max = false;
  uint32_t max = 0;
};

struct GlobalInst {
  uint64_t value = 0;
  GlobalType type;
};

struct DataInst {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;  // 0 once dropped
};

struct Instance {
  const Module* module = nullptr;
  std::vector<FuncInst*> funcs;
  std::vector<GlobalInst*> globals;
  TableInst* table = nullptr;    // nullptr when the module has none
  MemoryInst* memory = nullptr;  // never null: an empty memory stands in when there is none
  std::vector<DataInst> datas;
  const CompiledModule* compiled = nullptr;  // runs the functions when set
};

struct Extern {
  ExternKind kind = ExternKind::kFunc;
  void* object = nullptr;  // FuncInst*, TableInst*, MemoryInst* or GlobalInst*
};

struct Frame {
  const Slot* pc;
  uint64_t* fp;
  Instance* inst;
};

class Store {
 public:
  explicit Store(const wasm::Limits& limits);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  TypeRegistry& types() { return types_; }

  // Decodes and validates a module.
  Result<const Module*> Decode(std::span<const uint8_t> bytes);
  // Instantiates `module` with one extern per import, in import order. Errors: kErrLinkFailed
  // (wrapped) for an extern of the wrong kind or type, kErrMemoryLimit (wrapped), a trap while
  // applying segments (kErrTableOutOfBounds, kErrMemoryOutOfBounds) or running the start function.
  // With `compiled` (translated from the bytes `module` was decoded from, which the caller
  // has compared) the instance's functions run its code instead of the interpreter.
  Result<Instance*> Instantiate(const Module* module, std::span<const Extern> imports,
                                const CompiledModule* compiled = nullptr);
  // The export `name` of `inst`, or an extern with a null object.
  Extern FindExport(const Instance* inst, std::string_view name) const;

  FuncInst* NewHostFunc(const FuncType& type, HostFn fn, void* ctx);
  TableInst* NewTable(const SizeLimits& limits);
  Result<MemoryInst*> NewMemory(const SizeLimits& limits);
  GlobalInst* NewGlobal(GlobalType type, uint64_t value);

  // Calls `func` with args (one slot per parameter) and writes its results (one slot per
  // result). A trap gives its sentinel and leaves the store usable.
  Error Invoke(FuncInst* func, std::span<const uint64_t> args, std::span<uint64_t> results);

  // Releases every object; afterwards closed() is true and nothing else may be used.
  void Close();
  bool closed() const { return closed_; }

  // The interpreter's view.
  uint64_t* stack() { return stack_.get(); }
  uint64_t* stack_end() { return stack_.get() + stack_slots_; }
  Frame* frames() { return frames_.get(); }
  uint32_t max_depth() const { return max_depth_; }
  size_t stack_slots() const { return stack_slots_; }
  // The native stack compiled code runs on: made at the first use, kept until Close, at
  // least `bytes` large; nullptr when it cannot be mapped.
  char* NativeStack(size_t bytes);
  size_t native_stack_size() const { return native_stack_size_; }
  // Fuel units of each call; 0: unmetered (the code then holds no charges).
  uint64_t fuel() const { return fuel_; }

 private:
  Error Link(const Module& m, std::span<const Extern> imports, Instance* inst);
  Error Initialize(Instance* inst);

  TypeRegistry types_;
  uint32_t max_pages_;
  uint32_t max_depth_;
  size_t stack_slots_;
  uint64_t fuel_;
  std::unique_ptr<uint64_t[]> stack_;
  std::unique_ptr<Frame[]> frames_;
  char* native_stack_ = nullptr;  // mapped; released by Close and the destructor
  size_t native_stack_size_ = 0;
  bool closed_ = false;
  bool running_ = false;
  std::deque<std::unique_ptr<Module>> modules_;
  std::deque<Instance> instances_;
  std::deque<FuncInst> funcs_;
  std::deque<TableInst> tables_;
  std::deque<MemoryInst> memories_;
  std::deque<GlobalInst> globals_;
};

// Runs `func` with its arguments in store.stack()[0..params); results end up in
// store.stack()[0..results). Defined in interpreter.cpp.
Error Execute(Store& store, FuncInst* func);

}  // namespace qx::wasm::detail
