// The decoded, validated form of a module (internal to platform/wasm and its tools).
//
// A Module is immutable once DecodeModule has returned it. Function bodies are already
// translated into the interpreter's instruction records (code.h): the bytes of the module are
// not kept. A Module is tied to the TypeRegistry it was decoded against, because its
// call_indirect records name canonical signature ids of that registry.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/result.h"
#include "platform/wasm/code.h"

namespace qx::wasm::detail {

enum class ValType : uint8_t {
  kI32 = 0x7F,
  kI64 = 0x7E,
  kF32 = 0x7D,
  kF64 = 0x7C,
  kFuncRef = 0x70,
  kUnknown = 0,  // the bottom type of unreachable code, only inside the validator
};

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  friend bool operator==(const FuncType&, const FuncType&) = default;
};

// Gives every distinct signature a small id, so that call_indirect compares one integer.
// One registry serves all modules of a store.
class TypeRegistry {
 public:
  uint32_t Intern(const FuncType& type);
  // The signature of `id`; the reference stays valid for the registry's lifetime.
  const FuncType& Get(uint32_t id) const { return types_[id]; }

 private:
  std::deque<FuncType> types_;                     // a deque: references stay valid as it grows
  std::unordered_map<std::string, uint32_t> ids_;  // params '>' results, one byte per type
};

enum class ExternKind : uint8_t { kFunc = 0, kTable = 1, kMemory = 2, kGlobal = 3 };

struct SizeLimits {
  uint32_t min = 0;
  bool has_max = false;
  uint32_t max = 0;
};

struct GlobalType {
  ValType type = ValType::kI32;
  bool mut = false;
};

struct Import {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::kFunc;
  uint32_t type_index = 0;  // kFunc: index into Module::types
  SizeLimits limits;        // kTable, kMemory
  GlobalType global;        // kGlobal
};

struct Export {
  std::string name;
  ExternKind kind = ExternKind::kFunc;
  uint32_t index = 0;
};

// A constant expression: a value, an imported global's value, or a function reference.
struct ConstExpr {
  enum Kind : uint8_t { kValue, kGlobalGet, kRefNull, kRefFunc } kind = kValue;
  uint64_t bits = 0;   // kValue
  uint32_t index = 0;  // kGlobalGet: global index; kRefFunc: function index
};

struct DataSegment {
  bool active = false;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

struct ElemSegment {
  enum Mode : uint8_t { kActive, kPassive, kDeclarative } mode = kActive;
  ConstExpr offset;
  std::vector<ConstExpr> items;  // kRefFunc or kRefNull
};

// A function defined by the module, in executable form.
struct FuncCode {
  uint32_t type_index = 0;
  uint32_t type_id = 0;  // canonical id in the TypeRegistry
  uint32_t num_params = 0;
  uint32_t num_results = 0;
  uint32_t num_locals = 0;   // declared locals, parameters not included
  uint32_t frame_slots = 0;  // params + locals + highest operand stack
  std::vector<Slot> code;
};

struct Module {
  std::vector<FuncType> types;
  std::vector<uint32_t> type_ids;  // canonical id of each entry of `types`
  std::vector<Import> imports;
  // Every function, imported ones first: its index into `types`.
  std::vector<uint32_t> func_types;
  uint32_t num_imported_funcs = 0;
  std::vector<SizeLimits> tables;  // at most one; imported first
  uint32_t num_imported_tables = 0;
  std::vector<SizeLimits> memories;  // at most one; imported first
  uint32_t num_imported_memories = 0;
  std::vector<GlobalType> globals;  // imported first
  uint32_t num_imported_globals = 0;
  std::vector<ConstExpr> global_inits;  // of the defined globals
  std::vector<Export> exports;
  bool has_start = false;
  uint32_t start = 0;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::vector<FuncCode> codes;  // of the defined functions, in order
};

// Decodes and validates a module. Any malformed or invalid input gives an error that wraps
// kErrMalformed, kErrInvalid or kErrTooLarge; nothing is allocated beyond the named limits.
// With `metered` the code charges fuel (wasm.h, Limits::fuel).
Result<std::unique_ptr<Module>> DecodeModule(std::span<const uint8_t> bytes, TypeRegistry& registry,
                                             bool metered = false);

}  // namespace qx::wasm::detail
