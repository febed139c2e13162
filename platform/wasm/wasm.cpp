#include "platform/wasm/wasm.h"

#include <algorithm>
#include <cstring>

#include "platform/wasm/huge_pages.h"
#include "platform/wasm/store.h"

namespace qx::wasm {

namespace {

// Maximum parameters or results carried through the public API in one call; the DSL module's
// exports take and give one value each.
constexpr size_t kMaxApiValues = 16;

bool ApiType(detail::ValType t, ValueType* out) {
  if (t == detail::ValType::kI32) {
    *out = ValueType::kI32;
    return true;
  }
  if (t == detail::ValType::kI64) {
    *out = ValueType::kI64;
    return true;
  }
  return false;
}

}  // namespace

Runtime::Runtime(const Limits& limits) : store_(std::make_unique<detail::Store>(limits)) {}

Runtime::Runtime(const Limits& limits, std::span<const CompiledModule* const> compiled)
    : store_(std::make_unique<detail::Store>(limits)), compiled_(compiled) {}

Runtime::~Runtime() = default;

void Runtime::Close() { store_->Close(); }

bool Runtime::closed() const { return store_->closed(); }

Result<Instance> Runtime::Instantiate(std::span<const uint8_t> bytes) {
  if (store_->closed()) return kErrClosed;
  QX_ASSIGN_OR_RETURN(const detail::Module* m, store_->Decode(bytes));
  if (!m->imports.empty()) return kErrImportsNotAllowed;
  const CompiledModule* compiled = nullptr;
  for (const CompiledModule* c : compiled_) {
    if (std::ranges::equal(c->bytes, bytes)) compiled = c;
  }
  QX_ASSIGN_OR_RETURN(detail::Instance * inst, store_->Instantiate(m, {}, compiled));
  return Instance(store_.get(), inst);
}

Result<Function> Instance::GetFunction(std::string_view name) const {
  if (store_ == nullptr) return kErrExportNotFound;
  if (store_->closed()) return kErrClosed;
  detail::Extern e = store_->FindExport(inst_, name);
  if (e.object == nullptr || e.kind != detail::ExternKind::kFunc) return kErrExportNotFound;
  return Function(store_, static_cast<detail::FuncInst*>(e.object));
}

Result<Memory> Instance::GetMemory(std::string_view name) const {
  if (store_ == nullptr) return kErrExportNotFound;
  if (store_->closed()) return kErrClosed;
  detail::Extern e = store_->FindExport(inst_, name);
  if (e.object == nullptr || e.kind != detail::ExternKind::kMemory) return kErrExportNotFound;
  return Memory(store_, static_cast<detail::MemoryInst*>(e.object));
}

size_t Function::param_count() const {
  return store_ == nullptr || store_->closed() ? 0 : func_->num_params;
}

size_t Function::result_count() const {
  return store_ == nullptr || store_->closed() ? 0 : func_->num_results;
}

Error Function::Call(std::span<const Value> args, std::span<Value> results) const {
  if (store_ == nullptr) return kErrExportNotFound;
  if (store_->closed()) return kErrClosed;
  const detail::FuncType& type = store_->types().Get(func_->type_id);
  if (args.size() != type.params.size() || results.size() != type.results.size() ||
      args.size() > kMaxApiValues || results.size() > kMaxApiValues) {
    return kErrSignatureMismatch;
  }
  uint64_t in[kMaxApiValues];
  uint64_t out[kMaxApiValues];
  for (size_t i = 0; i < args.size(); ++i) {
    ValueType want;
    if (!ApiType(type.params[i], &want)) return kErrUnsupportedType;
    if (args[i].type() != want) return kErrSignatureMismatch;
    in[i] = want == ValueType::kI32 ? args[i].i32() : args[i].i64();
  }
  ValueType result_types[kMaxApiValues];
  for (size_t i = 0; i < results.size(); ++i) {
    if (!ApiType(type.results[i], &result_types[i])) return kErrUnsupportedType;
  }
  QX_RETURN_IF_ERROR(store_->Invoke(func_, std::span<const uint64_t>(in, args.size()),
                                    std::span<uint64_t>(out, results.size())));
  for (size_t i = 0; i < results.size(); ++i) {
    results[i] = result_types[i] == ValueType::kI32 ? Value::I32(static_cast<uint32_t>(out[i]))
                                                    : Value::I64(out[i]);
  }
  return Error();
}

uint64_t Memory::size() const { return store_ == nullptr || store_->closed() ? 0 : memory_->size; }

Error Memory::Write(uint32_t offset, std::span<const uint8_t> bytes) const {
  if (store_ == nullptr) return kErrExportNotFound;
  if (store_->closed()) return kErrClosed;
  if (static_cast<uint64_t>(offset) + bytes.size() > memory_->size) return kErrMemoryOutOfBounds;
  if (!bytes.empty()) std::memcpy(memory_->data + offset, bytes.data(), bytes.size());
  return Error();
}

Error Memory::Write(uint32_t offset, std::string_view bytes) const {
  return Write(offset, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size()));
}

Error Memory::Read(uint32_t offset, std::span<uint8_t> out) const {
  if (store_ == nullptr) return kErrExportNotFound;
  if (store_->closed()) return kErrClosed;
  if (static_cast<uint64_t>(offset) + out.size() > memory_->size) return kErrMemoryOutOfBounds;
  if (!out.empty()) std::memcpy(out.data(), memory_->data + offset, out.size());
  return Error();
}

Result<std::string> Memory::ReadString(uint32_t offset, uint32_t length) const {
  if (store_ == nullptr) return kErrExportNotFound;
  if (store_->closed()) return kErrClosed;
  if (static_cast<uint64_t>(offset) + length > memory_->size) return kErrMemoryOutOfBounds;
  // A long text lands in a fresh mapping of the C library's: advised for huge pages, the copy
  // takes a fault per huge page instead of one per small page.
  std::string text;
  text.reserve(length);
  if (length >= detail::kHugePageBytes) detail::AdviseHugePages(text.data(), length);
  text.append(reinterpret_cast<const char*>(memory_->data) + offset, length);
  return text;
}

}  // namespace qx::wasm
