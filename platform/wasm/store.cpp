#include "platform/wasm/store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wasm/aot.h"
#include "platform/wasm/compiled.h"
#include "platform/wasm/errors.h"
#include "platform/wasm/huge_pages.h"
#include "platform/wasm/limits.h"
#include "platform/wasm/wasm.h"

namespace qx::wasm::detail {

namespace {

// Memories keep at least this many bytes allocated so that `data` is never null.
constexpr uint64_t kMinAllocation = 16;

Error LinkError(const Import& imp, const char* why) {
  return NewError("wasm: incompatible import type: " + imp.module + "." + imp.name + ": " + why,
                  kErrLinkFailed);
}

// An import of limits `want` accepts an object with `size` and optional maximum.
bool LimitsMatch(const SizeLimits& want, uint64_t size, bool has_max, uint32_t max) {
  if (size < want.min) return false;
  if (want.has_max) {
    if (!has_max || max > want.max) return false;
  }
  return true;
}

}  // namespace

MemoryInst::~MemoryInst() {
  if (mapped) {
    munmap(data, capacity);
  } else {
    std::free(data);
  }
}

int64_t MemoryInst::Grow(uint32_t delta) {
  uint32_t old = pages;
  if (delta == 0) return old;
  if (static_cast<uint64_t>(pages) + delta > max_pages) return -1;
  uint64_t new_size = (static_cast<uint64_t>(pages) + delta) * kPageSize;
  if (mapped) {
    // The pages past `size` are reserved and were never written (every store is checked
    // against `size`): the kernel gives them zeroed at the first touch.
    size = new_size;
    pages += delta;
    return old;
  }
  if (new_size > capacity) {
    // Reserved ahead, up to twice the size: an allocator in the module grows its memory a
    // page or so at a time, and a copy of the whole memory for each page would make a
    // module's run quadratic in the memory it uses.
    uint64_t want = std::max(new_size, std::min(2 * capacity, uint64_t{max_pages} * kPageSize));
    void* p = std::realloc(data, want);
    if (p == nullptr && want > new_size) p = std::realloc(data, want = new_size);
    if (p == nullptr) return -1;
    data = static_cast<uint8_t*>(p);
    capacity = want;
  }
  std::memset(data + size, 0, new_size - size);
  size = new_size;
  pages += delta;
  return old;
}

Store::Store(const wasm::Limits& limits)
    : max_pages_(std::min(limits.max_memory_pages, kMaxDeclarablePages)),
      max_depth_(std::max<uint32_t>(limits.max_call_depth, 1)),
      stack_slots_(std::max<uint32_t>(limits.value_stack_slots, 16)),
      fuel_(limits.fuel),
      stack_(new uint64_t[stack_slots_]),
      frames_(new Frame[max_depth_ + 1]) {}

Store::~Store() { Close(); }

char* Store::NativeStack(size_t bytes) {
  if (native_stack_ != nullptr && native_stack_size_ >= bytes) return native_stack_;
  if (native_stack_ != nullptr) munmap(native_stack_, native_stack_size_);
  // Reserved, not committed: only the pages a deep call touches take memory.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  native_stack_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  native_stack_size_ = p == MAP_FAILED ? 0 : bytes;
  return native_stack_;
}

void Store::Close() {
  closed_ = true;
  if (native_stack_ != nullptr) munmap(native_stack_, native_stack_size_);
  native_stack_ = nullptr;
  native_stack_size_ = 0;
  instances_.clear();
  funcs_.clear();
  tables_.clear();
  memories_.clear();
  globals_.clear();
  modules_.clear();
  stack_.reset();
  frames_.reset();
}

Result<const Module*> Store::Decode(std::span<const uint8_t> bytes) {
  if (closed_) return kErrClosed;
  QX_ASSIGN_OR_RETURN(std::unique_ptr<Module> m, DecodeModule(bytes, types_, fuel_ != 0));
  modules_.push_back(std::move(m));
  return static_cast<const Module*>(modules_.back().get());
}

FuncInst* Store::NewHostFunc(const FuncType& type, HostFn fn, void* ctx) {
  FuncInst& f = funcs_.emplace_back();
  f.type_id = types_.Intern(type);
  f.num_params = static_cast<uint32_t>(type.params.size());
  f.num_results = static_cast<uint32_t>(type.results.size());
  f.host = fn;
  f.host_ctx = ctx;
  return &f;
}

TableInst* Store::NewTable(const SizeLimits& limits) {
  TableInst& t = tables_.emplace_back();
  t.elems.assign(limits.min, nullptr);
  t.has_max = limits.has_max;
  t.max = limits.max;
  return &t;
}

Result<MemoryInst*> Store::NewMemory(const SizeLimits& limits) {
  if (limits.min > max_pages_) {
    return NewError("wasm: memory exceeds the page limit: " + std::to_string(limits.min) +
                        " pages wanted, " + std::to_string(max_pages_) + " allowed",
                    kErrMemoryLimit);
  }
  uint64_t size = static_cast<uint64_t>(limits.min) * kPageSize;
  const uint32_t max_pages = limits.has_max ? std::min(limits.max, max_pages_) : max_pages_;
  // A memory that may grow is reserved at its largest size, not committed: growing then
  // neither copies it nor clears it. Where the reservation is refused, it is allocated and
  // grown by doubling.
  const uint64_t reserve = uint64_t{max_pages} * kPageSize;
  void* p = nullptr;
  bool mapped = false;
  if (reserve > size) {
    p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
             -1, 0);
    mapped = p != MAP_FAILED;
    // Past its first huge page, the reservation is advised for huge pages: a large memory is
    // then filled a huge page per fault rather than a small page per fault (on a virtual
    // machine the first touch of a page costs more than most of what a module does with
    // it), while a small memory stays on small pages and takes no more than it touches.
    if (mapped && reserve > kHugePageBytes) {
      AdviseHugePages(static_cast<uint8_t*>(p) + kHugePageBytes, reserve - kHugePageBytes);
    }
    if (!mapped) p = nullptr;
  }
  if (!mapped) p = std::calloc(std::max(size, kMinAllocation), 1);
  if (p == nullptr) return kErrMemoryLimit;
  MemoryInst& m = memories_.emplace_back();
  m.data = static_cast<uint8_t*>(p);
  m.size = size;
  m.capacity = mapped ? reserve : std::max(size, kMinAllocation);
  m.mapped = mapped;
  m.pages = limits.min;
  m.has_max = limits.has_max;
  m.declared_max = limits.max;
  m.max_pages = max_pages;
  return &m;
}

GlobalInst* Store::NewGlobal(GlobalType type, uint64_t value) {
  GlobalInst& g = globals_.emplace_back();
  g.type = type;
  g.value = value;
  return &g;
}

Extern Store::FindExport(const Instance* inst, std::string_view name) const {
  for (const Export& e : inst->module->exports) {
    if (e.name != name) continue;
    switch (e.kind) {
      case ExternKind::kFunc:
        return Extern{e.kind, inst->funcs[e.index]};
      case ExternKind::kTable:
        return Extern{e.kind, inst->table};
      case ExternKind::kMemory:
        return Extern{e.kind, inst->memory};
      case ExternKind::kGlobal:
        return Extern{e.kind, inst->globals[e.index]};
    }
  }
  return Extern{};
}

Error Store::Link(const Module& m, std::span<const Extern> imports, Instance* inst) {
  if (imports.size() != m.imports.size()) {
    return NewError("wasm: incompatible import type: wrong number of imports", kErrLinkFailed);
  }
  for (size_t i = 0; i < imports.size(); ++i) {
    const Import& imp = m.imports[i];
    const Extern& ext = imports[i];
    if (ext.object == nullptr || ext.kind != imp.kind) return LinkError(imp, "wrong kind");
    switch (imp.kind) {
      case ExternKind::kFunc: {
        auto* f = static_cast<FuncInst*>(ext.object);
        if (f->type_id != m.type_ids[imp.type_index]) return LinkError(imp, "signature");
        inst->funcs.push_back(f);
        break;
      }
      case ExternKind::kTable: {
        auto* t = static_cast<TableInst*>(ext.object);
        if (!LimitsMatch(imp.limits, t->elems.size(), t->has_max, t->max)) {
          return LinkError(imp, "table limits");
        }
        inst->table = t;
        break;
      }
      case ExternKind::kMemory: {
        auto* mem = static_cast<MemoryInst*>(ext.object);
        if (!LimitsMatch(imp.limits, mem->pages, mem->has_max, mem->declared_max)) {
          return LinkError(imp, "memory limits");
        }
        inst->memory = mem;
        break;
      }
      case ExternKind::kGlobal: {
        auto* g = static_cast<GlobalInst*>(ext.object);
        if (g->type.type != imp.global.type || g->type.mut != imp.global.mut) {
          return LinkError(imp, "global type");
        }
        inst->globals.push_back(g);
        break;
      }
    }
  }
  return Error();
}

Result<Instance*> Store::Instantiate(const Module* m, std::span<const Extern> imports,
                                     const CompiledModule* compiled) {
  if (closed_) return kErrClosed;
  Instance tmp;
  tmp.module = m;
  QX_RETURN_IF_ERROR(Link(*m, imports, &tmp));
  Instance* inst = &instances_.emplace_back(std::move(tmp));
  inst->compiled = compiled;

  for (const FuncCode& code : m->codes) {
    FuncInst& f = funcs_.emplace_back();
    f.type_id = code.type_id;
    f.num_params = code.num_params;
    f.num_results = code.num_results;
    f.inst = inst;
    f.code = &code;
    if (compiled != nullptr) f.aot = compiled->funcs[&code - m->codes.data()];
    inst->funcs.push_back(&f);
  }
  if (inst->table == nullptr && !m->tables.empty()) {
    inst->table = NewTable(m->tables[0]);
  }
  if (inst->memory == nullptr) {
    // A module without memory gets an empty one that cannot grow (and reserves nothing).
    const SizeLimits none{0, true, 0};
    QX_ASSIGN_OR_RETURN(inst->memory, NewMemory(m->memories.empty() ? none : m->memories[0]));
  }
  auto eval = [&](const ConstExpr& e) -> uint64_t {
    return e.kind == ConstExpr::kGlobalGet ? inst->globals[e.index]->value : e.bits;
  };
  for (size_t i = 0; i < m->global_inits.size(); ++i) {
    inst->globals.push_back(
        NewGlobal(m->globals[m->num_imported_globals + i], eval(m->global_inits[i])));
  }
  inst->datas.reserve(m->datas.size());
  for (const DataSegment& d : m->datas) {
    inst->datas.push_back(DataInst{d.bytes.data(), d.bytes.size()});
  }

  // Active element segments, then active data segments, each checked as it is applied:
  // what was written before a failing segment stays written.
  for (const ElemSegment& seg : m->elems) {
    if (seg.mode != ElemSegment::kActive) continue;
    uint64_t offset = static_cast<uint32_t>(eval(seg.offset));
    if (offset + seg.items.size() > inst->table->elems.size()) return kErrTableOutOfBounds;
    for (size_t k = 0; k < seg.items.size(); ++k) {
      const ConstExpr& item = seg.items[k];
      inst->table->elems[offset + k] =
          item.kind == ConstExpr::kRefFunc ? inst->funcs[item.index] : nullptr;
    }
  }
  for (size_t i = 0; i < m->datas.size(); ++i) {
    const DataSegment& seg = m->datas[i];
    if (!seg.active) continue;
    uint64_t offset = static_cast<uint32_t>(eval(seg.offset));
    MemoryInst* mem = inst->memory;
    if (offset + seg.bytes.size() > mem->size) return kErrMemoryOutOfBounds;
    if (!seg.bytes.empty()) std::memcpy(mem->data + offset, seg.bytes.data(), seg.bytes.size());
    inst->datas[i].size = 0;  // an applied active segment is dropped
  }
  if (m->has_start) {
    QX_RETURN_IF_ERROR(Invoke(inst->funcs[m->start], {}, {}));
  }
  return inst;
}

Error Store::Invoke(FuncInst* func, std::span<const uint64_t> args, std::span<uint64_t> results) {
  if (closed_) return kErrClosed;
  if (running_) return kErrBusy;
  if (args.size() != func->num_params || results.size() != func->num_results) {
    return kErrSignatureMismatch;
  }
  if (std::max(args.size(), results.size()) > stack_slots_) return kErrCallStackExhausted;
  std::copy(args.begin(), args.end(), stack_.get());
  running_ = true;
  Error err = func->aot != nullptr ? ExecuteCompiled(*this, func) : Execute(*this, func);
  running_ = false;
  if (err) return err;
  std::copy(stack_.get(), stack_.get() + results.size(), results.begin());
  return Error();
}

}  // namespace qx::wasm::detail
