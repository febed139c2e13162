// Binary decoding of modules, section by section, with validation of everything outside the
// function bodies (compiler.cpp validates those).
#include <algorithm>
#include <string>

#include "platform/wasm/compile.h"
#include "platform/wasm/errors.h"
#include "platform/wasm/limits.h"
#include "platform/wasm/module.h"
#include "platform/wasm/reader.h"

namespace qx::wasm::detail {

Error MalformedError(const char* what, size_t offset) {
  return NewError(
      "wasm: malformed module: " + std::string(what) + " at offset " + std::to_string(offset),
      kErrMalformed);
}

Error InvalidError(const std::string& what, size_t offset) {
  return NewError("wasm: invalid module: " + what + " at offset " + std::to_string(offset),
                  kErrInvalid);
}

Error TooLargeError(const char* what) {
  return NewError("wasm: module exceeds a limit: " + std::string(what), kErrTooLarge);
}

uint32_t TypeRegistry::Intern(const FuncType& type) {
  std::string key;
  key.reserve(type.params.size() + type.results.size() + 1);
  for (ValType t : type.params) key.push_back(static_cast<char>(t));
  key.push_back('>');
  for (ValType t : type.results) key.push_back(static_cast<char>(t));
  auto [it, inserted] = ids_.try_emplace(std::move(key), static_cast<uint32_t>(types_.size()));
  if (inserted) types_.push_back(type);
  return it->second;
}

namespace {

// Checks UTF-8 the strict way: shortest forms only, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      uint8_t cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

bool IsNumType(uint8_t b) { return b >= 0x7C && b <= 0x7F; }

enum SectionId : uint8_t {
  kCustom = 0,
  kType = 1,
  kImport = 2,
  kFunction = 3,
  kTable = 4,
  kMemory = 5,
  kGlobal = 6,
  kExport = 7,
  kStart = 8,
  kElement = 9,
  kCode = 10,
  kData = 11,
  kDataCount = 12,
};

// The position of each known section in the required order.
int SectionRank(uint8_t id) {
  static constexpr int kRank[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
  return kRank[id];
}

class Decoder {
 public:
  Decoder(std::span<const uint8_t> bytes, TypeRegistry& registry, bool metered)
      : r_(bytes.data(), bytes.data() + bytes.size(), 0), registry_(registry), metered_(metered) {}

  Result<std::unique_ptr<Module>> Run() {
    m_ = std::make_unique<Module>();
    if (Error err = Sections()) return err;
    return std::move(m_);
  }

 private:
  Error Malformed(const Reader& r) { return MalformedError(r.error(), r.error_offset()); }
  Error Malformed(const char* what, const Reader& r) { return MalformedError(what, r.offset()); }
  Error Invalid(const std::string& what, const Reader& r) { return InvalidError(what, r.offset()); }

  // Reads a count and checks it against `limit` and against the bytes left (each entry takes
  // at least `min_bytes`), before anything is sized from it.
  Error Count(Reader& r, uint32_t limit, const char* what, uint32_t* out, size_t min_bytes = 1) {
    uint32_t n = r.U32();
    if (!r.ok()) return Malformed(r);
    if (n > limit) return TooLargeError(what);
    if (static_cast<uint64_t>(n) * min_bytes > r.remaining()) {
      return Malformed("length out of bounds", r);
    }
    *out = n;
    return Error();
  }

  Error Name(Reader& r, std::string* out) {
    uint32_t n = r.U32();
    if (!r.ok()) return Malformed(r);
    if (n > kMaxNameBytes) return TooLargeError("name length");
    const uint8_t* s = r.Take(n);
    if (s == nullptr) return Malformed("length out of bounds", r);
    if (!ValidUtf8(s, n)) return Malformed("malformed UTF-8 encoding", r);
    out->assign(reinterpret_cast<const char*>(s), n);
    return Error();
  }

  Error ValType(Reader& r, detail::ValType* out) {
    uint8_t b = r.U8();
    if (!r.ok()) return Malformed(r);
    if (IsNumType(b)) {
      *out = static_cast<detail::ValType>(b);
      return Error();
    }
    if (b == 0x70 || b == 0x6F) return Malformed("reference value types are not supported", r);
    return Malformed("malformed value type", r);
  }

  Error ReadLimits(Reader& r, SizeLimits* out) {
    uint8_t flags = r.U8();
    if (!r.ok()) return Malformed(r);
    if (flags > 1) return Malformed("malformed limits flags", r);
    out->min = r.U32();
    out->has_max = flags == 1;
    if (out->has_max) out->max = r.U32();
    if (!r.ok()) return Malformed(r);
    return Error();
  }

  Error MemoryLimits(const SizeLimits& l, const Reader& r) {
    if (l.min > kMaxDeclarablePages || (l.has_max && l.max > kMaxDeclarablePages)) {
      return Invalid("memory size must be at most 65536 pages (4GiB)", r);
    }
    if (l.has_max && l.min > l.max) {
      return Invalid("size minimum must not be greater than maximum", r);
    }
    return Error();
  }

  Error TableType(Reader& r, SizeLimits* out) {
    uint8_t t = r.U8();
    if (!r.ok()) return Malformed(r);
    if (t == 0x6F) return Malformed("externref tables are not supported", r);
    if (t != 0x70) return Malformed("malformed reference type", r);
    QX_RETURN_IF_ERROR(ReadLimits(r, out));
    if (out->min > kMaxTableElements) return TooLargeError("table size");
    if (out->has_max && out->min > out->max) {
      return Invalid("size minimum must not be greater than maximum", r);
    }
    return Error();
  }

  Error ReadGlobalType(Reader& r, GlobalType* out) {
    QX_RETURN_IF_ERROR(ValType(r, &out->type));
    uint8_t mut = r.U8();
    if (!r.ok()) return Malformed(r);
    if (mut > 1) return Malformed("malformed mutability", r);
    out->mut = mut == 1;
    return Error();
  }

  // A constant expression of type `want` (kFuncRef for element items).
  Error ConstExpression(Reader& r, detail::ValType want, ConstExpr* out) {
    uint8_t op = r.U8();
    detail::ValType got = detail::ValType::kUnknown;
    switch (op) {
      case 0x41:
        out->kind = ConstExpr::kValue;
        out->bits = static_cast<uint32_t>(r.S32());
        got = detail::ValType::kI32;
        break;
      case 0x42:
        out->kind = ConstExpr::kValue;
        out->bits = static_cast<uint64_t>(r.S64());
        got = detail::ValType::kI64;
        break;
      case 0x43:
        out->kind = ConstExpr::kValue;
        out->bits = r.Fixed32();
        got = detail::ValType::kF32;
        break;
      case 0x44:
        out->kind = ConstExpr::kValue;
        out->bits = r.Fixed64();
        got = detail::ValType::kF64;
        break;
      case 0x23: {
        uint32_t idx = r.U32();
        if (!r.ok()) return Malformed(r);
        if (idx >= m_->num_imported_globals) return Invalid("unknown global", r);
        if (m_->globals[idx].mut) return Invalid("constant expression required", r);
        out->kind = ConstExpr::kGlobalGet;
        out->index = idx;
        got = m_->globals[idx].type;
        break;
      }
      case 0xD0: {
        uint8_t t = r.U8();
        if (!r.ok()) return Malformed(r);
        if (t != 0x70) return Malformed("reference types are not supported", r);
        out->kind = ConstExpr::kRefNull;
        got = detail::ValType::kFuncRef;
        break;
      }
      case 0xD2: {
        uint32_t idx = r.U32();
        if (!r.ok()) return Malformed(r);
        if (idx >= m_->func_types.size()) return Invalid("unknown function", r);
        out->kind = ConstExpr::kRefFunc;
        out->index = idx;
        got = detail::ValType::kFuncRef;
        break;
      }
      default:
        if (!r.ok()) return Malformed(r);
        return Invalid("constant expression required", r);
    }
    if (!r.ok()) return Malformed(r);
    uint8_t end = r.U8();
    if (!r.ok()) return Malformed(r);
    if (end != 0x0B) {
      // A second value is a type error; anything else is not constant.
      if (end == 0x41 || end == 0x42 || end == 0x43 || end == 0x44 || end == 0x23) {
        return Invalid("type mismatch", r);
      }
      return Invalid("constant expression required", r);
    }
    if (got != want) return Invalid("type mismatch", r);
    return Error();
  }

  Error Sections() {
    const uint8_t* magic = r_.Take(4);
    if (magic == nullptr || std::memcmp(magic, "\0asm", 4) != 0) {
      return MalformedError("magic header not detected", 0);
    }
    uint32_t version = r_.Fixed32();
    if (!r_.ok()) return MalformedError("unexpected end", 4);
    if (version != 1) return MalformedError("unknown binary version", 4);

    int last_rank = 0;
    bool saw_function = false;
    bool saw_code = false;
    while (!r_.AtEnd()) {
      uint8_t id = r_.U8();
      uint32_t size = r_.U32();
      if (!r_.ok()) return Malformed(r_);
      if (id > kDataCount) return Malformed("malformed section id", r_);
      if (size > r_.remaining()) return Malformed("length out of bounds", r_);
      Reader s = r_.Sub(size);
      if (id != kCustom) {
        int rank = SectionRank(id);
        if (rank <= last_rank) return Malformed("unexpected content after last section", s);
        last_rank = rank;
      }
      Error err;
      switch (id) {
        case kCustom: {
          std::string name;
          err = Name(s, &name);
          s = Reader(s.position(), s.position(), s.offset());  // the rest is skipped
          break;
        }
        case kType:
          err = TypeSection(s);
          break;
        case kImport:
          err = ImportSection(s);
          break;
        case kFunction:
          err = FunctionSection(s);
          saw_function = true;
          break;
        case kTable:
          err = TableSection(s);
          break;
        case kMemory:
          err = MemorySection(s);
          break;
        case kGlobal:
          err = GlobalSection(s);
          break;
        case kExport:
          err = ExportSection(s);
          break;
        case kStart:
          err = StartSection(s);
          break;
        case kElement:
          err = ElementSection(s);
          break;
        case kCode:
          err = CodeSection(s);
          saw_code = true;
          break;
        case kData:
          err = DataSection(s);
          saw_data_ = true;
          break;
        case kDataCount: {
          data_count_ = s.U32();
          if (!s.ok()) return Malformed(s);
          if (data_count_ > kMaxDataSegments) return TooLargeError("data segment count");
          has_data_count_ = true;
          break;
        }
      }
      if (err) return err;
      if (!s.AtEnd()) return Malformed("section size mismatch", s);
    }
    (void)saw_function;
    if (!saw_code && declared_funcs_ != 0) {
      return MalformedError("function and code section have inconsistent lengths", r_.offset());
    }
    if (has_data_count_ && !saw_data_ && data_count_ != 0) {
      return MalformedError("data count and data section have inconsistent lengths", r_.offset());
    }
    return Error();
  }

  Error TypeSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxTypes, "type count", &n, 3));
    m_->types.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t form = s.U8();
      if (!s.ok()) return Malformed(s);
      if (form != 0x60) return Malformed("integer representation too long", s);
      FuncType t;
      uint32_t np = 0;
      QX_RETURN_IF_ERROR(Count(s, kMaxParams, "parameter count", &np));
      t.params.resize(np);
      for (auto& p : t.params) QX_RETURN_IF_ERROR(ValType(s, &p));
      uint32_t nr = 0;
      QX_RETURN_IF_ERROR(Count(s, kMaxResults, "result count", &nr));
      t.results.resize(nr);
      for (auto& p : t.results) QX_RETURN_IF_ERROR(ValType(s, &p));
      m_->type_ids.push_back(registry_.Intern(t));
      m_->types.push_back(std::move(t));
    }
    return Error();
  }

  Error ImportSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxImports, "import count", &n, 4));
    m_->imports.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Import imp;
      QX_RETURN_IF_ERROR(Name(s, &imp.module));
      QX_RETURN_IF_ERROR(Name(s, &imp.name));
      uint8_t kind = s.U8();
      if (!s.ok()) return Malformed(s);
      switch (kind) {
        case 0:
          imp.kind = ExternKind::kFunc;
          imp.type_index = s.U32();
          if (!s.ok()) return Malformed(s);
          if (imp.type_index >= m_->types.size()) return Invalid("unknown type", s);
          if (m_->func_types.size() >= kMaxFunctions) return TooLargeError("function count");
          m_->func_types.push_back(imp.type_index);
          ++m_->num_imported_funcs;
          break;
        case 1:
          imp.kind = ExternKind::kTable;
          QX_RETURN_IF_ERROR(TableType(s, &imp.limits));
          if (!m_->tables.empty()) return Invalid("multiple tables", s);
          m_->tables.push_back(imp.limits);
          ++m_->num_imported_tables;
          break;
        case 2:
          imp.kind = ExternKind::kMemory;
          QX_RETURN_IF_ERROR(ReadLimits(s, &imp.limits));
          QX_RETURN_IF_ERROR(MemoryLimits(imp.limits, s));
          if (!m_->memories.empty()) return Invalid("multiple memories", s);
          m_->memories.push_back(imp.limits);
          ++m_->num_imported_memories;
          break;
        case 3:
          imp.kind = ExternKind::kGlobal;
          QX_RETURN_IF_ERROR(ReadGlobalType(s, &imp.global));
          if (m_->globals.size() >= kMaxGlobals) return TooLargeError("global count");
          m_->globals.push_back(imp.global);
          ++m_->num_imported_globals;
          break;
        default:
          return Malformed("malformed import kind", s);
      }
      m_->imports.push_back(std::move(imp));
    }
    return Error();
  }

  Error FunctionSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxFunctions, "function count", &n));
    if (m_->func_types.size() + n > kMaxFunctions) return TooLargeError("function count");
    declared_funcs_ = n;
    m_->codes.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t t = s.U32();
      if (!s.ok()) return Malformed(s);
      if (t >= m_->types.size()) return Invalid("unknown type", s);
      m_->func_types.push_back(t);
      m_->codes[i].type_index = t;
    }
    return Error();
  }

  Error TableSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, 100, "table count", &n, 3));
    for (uint32_t i = 0; i < n; ++i) {
      SizeLimits l;
      QX_RETURN_IF_ERROR(TableType(s, &l));
      if (!m_->tables.empty()) return Invalid("multiple tables", s);
      m_->tables.push_back(l);
    }
    return Error();
  }

  Error MemorySection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, 100, "memory count", &n, 2));
    for (uint32_t i = 0; i < n; ++i) {
      SizeLimits l;
      QX_RETURN_IF_ERROR(ReadLimits(s, &l));
      QX_RETURN_IF_ERROR(MemoryLimits(l, s));
      if (!m_->memories.empty()) return Invalid("multiple memories", s);
      m_->memories.push_back(l);
    }
    return Error();
  }

  Error GlobalSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxGlobals, "global count", &n, 4));
    if (m_->globals.size() + n > kMaxGlobals) return TooLargeError("global count");
    for (uint32_t i = 0; i < n; ++i) {
      GlobalType g;
      QX_RETURN_IF_ERROR(ReadGlobalType(s, &g));
      ConstExpr init;
      QX_RETURN_IF_ERROR(ConstExpression(s, g.type, &init));
      m_->globals.push_back(g);
      m_->global_inits.push_back(init);
    }
    return Error();
  }

  Error ExportSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxExports, "export count", &n, 3));
    m_->exports.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Export e;
      QX_RETURN_IF_ERROR(Name(s, &e.name));
      uint8_t kind = s.U8();
      e.index = s.U32();
      if (!s.ok()) return Malformed(s);
      size_t bound = 0;
      switch (kind) {
        case 0:
          bound = m_->func_types.size();
          break;
        case 1:
          bound = m_->tables.size();
          break;
        case 2:
          bound = m_->memories.size();
          break;
        case 3:
          bound = m_->globals.size();
          break;
        default:
          return Malformed("malformed export kind", s);
      }
      e.kind = static_cast<ExternKind>(kind);
      if (e.index >= bound) {
        static constexpr const char* kWhat[] = {"unknown function", "unknown table",
                                                "unknown memory", "unknown global"};
        return Invalid(kWhat[kind], s);
      }
      m_->exports.push_back(std::move(e));
    }
    std::vector<const std::string*> names;
    names.reserve(m_->exports.size());
    for (const Export& e : m_->exports) names.push_back(&e.name);
    std::sort(names.begin(), names.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    for (size_t i = 1; i < names.size(); ++i) {
      if (*names[i] == *names[i - 1]) return Invalid("duplicate export name", s);
    }
    return Error();
  }

  Error StartSection(Reader& s) {
    uint32_t idx = s.U32();
    if (!s.ok()) return Malformed(s);
    if (idx >= m_->func_types.size()) return Invalid("unknown function", s);
    const FuncType& t = m_->types[m_->func_types[idx]];
    if (!t.params.empty() || !t.results.empty()) return Invalid("start function", s);
    m_->has_start = true;
    m_->start = idx;
    return Error();
  }

  Error ElementSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxElemSegments, "element segment count", &n, 1));
    m_->elems.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      ElemSegment seg;
      uint32_t flags = s.U32();
      if (!s.ok()) return Malformed(s);
      if (flags > 7) return Malformed("malformed elements segment kind", s);
      bool passive_or_declared = flags & 1;
      bool explicit_table = flags & 2;
      bool uses_exprs = flags & 4;
      if (passive_or_declared) {
        seg.mode = explicit_table ? ElemSegment::kDeclarative : ElemSegment::kPassive;
      } else {
        seg.mode = ElemSegment::kActive;
        uint32_t table = 0;
        if (explicit_table) {
          table = s.U32();
          if (!s.ok()) return Malformed(s);
        }
        if (table >= m_->tables.size()) return Invalid("unknown table", s);
        QX_RETURN_IF_ERROR(ConstExpression(s, detail::ValType::kI32, &seg.offset));
      }
      if (passive_or_declared || explicit_table) {
        uint8_t kind = s.U8();
        if (!s.ok()) return Malformed(s);
        if (uses_exprs ? kind != 0x70 : kind != 0x00) {
          return Malformed("malformed element kind", s);
        }
      }
      uint32_t count = 0;
      QX_RETURN_IF_ERROR(Count(s, kMaxTableElements, "element count", &count));
      seg.items.resize(count);
      for (ConstExpr& item : seg.items) {
        if (uses_exprs) {
          QX_RETURN_IF_ERROR(ConstExpression(s, detail::ValType::kFuncRef, &item));
        } else {
          item.kind = ConstExpr::kRefFunc;
          item.index = s.U32();
          if (!s.ok()) return Malformed(s);
          if (item.index >= m_->func_types.size()) return Invalid("unknown function", s);
        }
      }
      m_->elems.push_back(std::move(seg));
    }
    return Error();
  }

  Error CodeSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxFunctions, "code count", &n));
    if (n != declared_funcs_) {
      return Malformed("function and code section have inconsistent lengths", s);
    }
    CompileContext ctx{m_.get(), has_data_count_, data_count_, metered_};
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t size = s.U32();
      if (!s.ok()) return Malformed(s);
      if (size > s.remaining()) return Malformed("length out of bounds", s);
      Reader body = s.Sub(size);
      FuncCode& code = m_->codes[i];
      code.type_id = m_->type_ids[code.type_index];
      QX_RETURN_IF_ERROR(CompileFunction(ctx, body, &code));
    }
    return Error();
  }

  Error DataSection(Reader& s) {
    uint32_t n = 0;
    QX_RETURN_IF_ERROR(Count(s, kMaxDataSegments, "data segment count", &n));
    if (has_data_count_ && n != data_count_) {
      return Malformed("data count and data section have inconsistent lengths", s);
    }
    m_->datas.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      DataSegment seg;
      uint32_t flags = s.U32();
      if (!s.ok()) return Malformed(s);
      if (flags > 2) return Malformed("malformed data segment kind", s);
      if (flags != 1) {
        uint32_t mem = 0;
        if (flags == 2) {
          mem = s.U32();
          if (!s.ok()) return Malformed(s);
        }
        if (mem >= m_->memories.size()) return Invalid("unknown memory " + std::to_string(mem), s);
        seg.active = true;
        QX_RETURN_IF_ERROR(ConstExpression(s, detail::ValType::kI32, &seg.offset));
      }
      uint32_t len = s.U32();
      if (!s.ok()) return Malformed(s);
      const uint8_t* bytes = s.Take(len);
      if (bytes == nullptr) return Malformed("unexpected end of section or function", s);
      seg.bytes.assign(bytes, bytes + len);
      m_->datas.push_back(std::move(seg));
    }
    return Error();
  }

  Reader r_;
  TypeRegistry& registry_;
  std::unique_ptr<Module> m_;
  uint32_t declared_funcs_ = 0;
  bool has_data_count_ = false;
  bool saw_data_ = false;
  uint32_t data_count_ = 0;
  bool metered_ = false;
};

}  // namespace

Result<std::unique_ptr<Module>> DecodeModule(std::span<const uint8_t> bytes, TypeRegistry& registry,
                                             bool metered) {
  Decoder d(bytes, registry, metered);
  return d.Run();
}

}  // namespace qx::wasm::detail
