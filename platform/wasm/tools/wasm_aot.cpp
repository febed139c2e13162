// wasm_aot: translates a module to C++ ahead of time, for a Runtime given CompiledModules.
//
//   wasm_aot MODULE.wasm OUT_PREFIX NAMESPACE FUNCTION PARTS [BYTES_FUNCTION]
//
// Writes OUT_PREFIX.cpp (the module's bytes and `const qx::wasm::CompiledModule& FUNCTION()`
// in NAMESPACE; with BYTES_FUNCTION also `std::span<const uint8_t> BYTES_FUNCTION()`) and
// OUT_PREFIX_0.cpp .. OUT_PREFIX_<PARTS-1>.cpp, the functions split into parts of similar size
// so that a build compiles them side by side.
//
// The module is decoded and validated by the runtime's own decoder, with fuel metering on, and
// the translation works from the interpreter's records (code.h), not from the bytes: every
// record becomes the statement that does what its handler does, with the operand stack slots
// and the locals as C++ variables (the operand height at each record is static) and branch
// targets as labels. So the compiled code checks, charges and traps exactly where the
// interpreter does. A module that imports anything, has a function with more than one result
// or uses the saturating conversions is refused (exit status 1).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wasm/code.h"
#include "platform/wasm/module.h"
#include "platform/wasm/numeric.h"

namespace wd = qx::wasm::detail;
using wd::Op;

namespace {

struct Record {
  uint32_t pos = 0;
  Op op = Op::kCount;
  uint32_t size = 0;  // slots, immediates included
};

const char* OpName(Op op) {
  static constexpr const char* kNames[] = {
#define QX_WASM_NAME_(name, ...) #name,
      QX_WASM_ALL_OPS(QX_WASM_NAME_)
#undef QX_WASM_NAME_
  };
  return kNames[static_cast<uint16_t>(op)];
}

// Operands a numeric record pops ("ab>c" pops two), from code.h's type strings.
int NumericArity(Op op) {
  static constexpr const char* kTypes[] = {
#define QX_WASM_TYPES_(name, types) types,
      QX_WASM_NUMERIC_OPS(QX_WASM_TYPES_) QX_WASM_SAT_OPS(QX_WASM_TYPES_)
#undef QX_WASM_TYPES_
  };
  const char* t = kTypes[static_cast<uint16_t>(op) - wd::kFirstNumericOp];
  return t[1] == '>' ? 1 : 2;
}

bool IsPure(Op op) {
  switch (op) {
#define QX_WASM_PURE_CASE_(name, expr) case Op::k##name:
    QX_WASM_PURE_OPS(QX_WASM_PURE_CASE_, QX_WASM_PURE_CASE_)
#undef QX_WASM_PURE_CASE_
    return true;
    default:
      return false;
  }
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "wasm_aot: %s\n", why.c_str());
  std::exit(1);
}

class FunctionWriter {
 public:
  FunctionWriter(const wd::Module& m, uint32_t index,
                 const std::unordered_map<const void*, Op>& ops, std::string* out)
      : m_(m), index_(index), fc_(m.codes[index]), ops_(ops), out_(*out) {}

  void Write() {
    Scan();
    Heights();
    Emit();
  }

 private:
  const wd::Slot* At(uint32_t pos) const { return fc_.code.data() + pos; }
  uint64_t Imm(const Record& r, uint32_t k) const { return At(r.pos)[1 + k].u; }
  uint32_t Target(const Record& r, int64_t off) const {
    int64_t t = static_cast<int64_t>(r.pos) + off;
    if (t < 0 || !record_at_.count(static_cast<uint32_t>(t))) Fail(Where(r) + ": bad branch");
    return static_cast<uint32_t>(t);
  }
  std::string Where(const Record& r) const {
    return "function " + std::to_string(index_) + " at " + std::to_string(r.pos) + " (" +
           OpName(r.op) + ")";
  }

  // Splits the code into records.
  void Scan() {
    uint32_t pos = 0;
    const uint32_t n = static_cast<uint32_t>(fc_.code.size());
    while (pos < n) {
      auto it = ops_.find(fc_.code[pos].handler);
      if (it == ops_.end()) Fail("function " + std::to_string(index_) + ": unknown record");
      Record r{pos, it->second, 1};
      switch (r.op) {
        case Op::kUnreachable:
        case Op::kDrop:
        case Op::kSelect:
        case Op::kMemorySize:
        case Op::kMemoryGrow:
        case Op::kMemoryFill:
        case Op::kMemoryCopy:
          break;
        case Op::kBrDK:
        case Op::kBrIfDK:
          r.size = 4;
          break;
        case Op::kLocalGet2:
        case Op::kLocalGetI32AddConst:
        case Op::kLocalSetGet:
        case Op::kLocalGetLoad32:
          r.size = 3;
          break;
        case Op::kBrTable:
          r.size = 2 + 3 * (static_cast<uint32_t>(At(pos)[1].u) + 1);
          break;
        default:
          r.size = static_cast<uint16_t>(r.op) >= wd::kFirstNumericOp ? 1 : 2;
      }
      record_at_[pos] = static_cast<uint32_t>(records_.size());
      records_.push_back(r);
      pos += r.size;
    }
    if (pos != n) Fail("function " + std::to_string(index_) + ": truncated record");
  }

  const wd::FuncCode& Callee(const Record& r) const {
    const auto* callee = static_cast<const wd::FuncCode*>(At(r.pos)[1].ptr);
    if (callee < m_.codes.data() || callee >= m_.codes.data() + m_.codes.size()) {
      Fail(Where(r) + ": unknown callee");
    }
    return *callee;
  }
  // The type index of a call_indirect's canonical id.
  uint32_t IndirectType(const Record& r) const {
    for (uint32_t t = 0; t < m_.type_ids.size(); ++t) {
      if (m_.type_ids[t] == Imm(r, 0)) return t;
    }
    Fail(Where(r) + ": unknown type");
  }

  void Reach(uint32_t pos, int64_t h, std::vector<uint32_t>* work, const Record& from) {
    uint32_t i = record_at_.at(pos);
    if (h < 0) Fail(Where(from) + ": stack underflow");
    if (height_[i] < 0) {
      height_[i] = h;
      work->push_back(i);
    } else if (height_[i] != h) {
      Fail(Where(from) + ": heights differ at " + std::to_string(pos));
    }
  }

  // The operand height before each reachable record (-1: unreachable).
  void Heights() {
    height_.assign(records_.size(), -1);
    std::vector<uint32_t> work;
    height_[0] = 0;
    work.push_back(0);
    while (!work.empty()) {
      uint32_t i = work.back();
      work.pop_back();
      const Record& r = records_[i];
      int64_t h = height_[i];
      int64_t next = h;  // height after, for a record that falls through
      bool falls = true;
      switch (r.op) {
        case Op::kUnreachable:
        case Op::kReturn:
          falls = false;
          break;
        case Op::kBr:
          Reach(Target(r, At(r.pos)[1].i), h, &work, r);
          falls = false;
          break;
        case Op::kBrDK:
          Reach(Target(r, At(r.pos)[1].i), h - static_cast<int64_t>(Imm(r, 1)), &work, r);
          falls = false;
          break;
        case Op::kBrIf:
        case Op::kBrUnless:
        case Op::kI32EqzBrIf:
          next = h - 1;
          Reach(Target(r, At(r.pos)[1].i), next, &work, r);
          break;
        case Op::kI32NeBrIf:
        case Op::kI32EqBrIf:
        case Op::kI32LtUBrIf:
        case Op::kI32LtSBrIf:
        case Op::kI32GeUBrIf:
        case Op::kI32GeSBrIf:
          next = h - 2;
          Reach(Target(r, At(r.pos)[1].i), next, &work, r);
          break;
        case Op::kBrIfDK:
          next = h - 1;
          Reach(Target(r, At(r.pos)[1].i), next - static_cast<int64_t>(Imm(r, 1)), &work, r);
          break;
        case Op::kBrTable: {
          uint64_t n = Imm(r, 0);
          for (uint64_t k = 0; k <= n; ++k) {
            const wd::Slot* e = At(r.pos) + 2 + k * 3;
            if (e[1].u == UINT64_MAX) continue;  // a return
            Reach(Target(r, e[0].i), h - 1 - static_cast<int64_t>(e[1].u), &work, r);
          }
          falls = false;
          break;
        }
        case Op::kFuel:
        case Op::kLocalTee:
        case Op::kI32AddConst:
        case Op::kLocalSetGet:
        case Op::kMemoryGrow:
        case Op::kDataDrop:
        case Op::kLoad32:
        case Op::kLoad64:
        case Op::kLoad8S:
        case Op::kLoad8U:
        case Op::kLoad16S:
        case Op::kLoad16U:
        case Op::kLoad32S:
          break;
        case Op::kCall: {
          const wd::FuncCode& f = Callee(r);
          next = h - f.num_params + f.num_results;
          break;
        }
        case Op::kCallIndirect: {
          const wd::FuncType& t = m_.types[IndirectType(r)];
          next = h - 1 - static_cast<int64_t>(t.params.size()) + t.results.size();
          break;
        }
        case Op::kDrop:
        case Op::kLocalSet:
        case Op::kGlobalSet:
          next = h - 1;
          break;
        case Op::kSelect:
        case Op::kStore8:
        case Op::kStore16:
        case Op::kStore32:
        case Op::kStore64:
          next = h - 2;
          break;
        case Op::kLocalGet:
        case Op::kGlobalGet:
        case Op::kConst:
        case Op::kMemorySize:
        case Op::kLocalGetI32AddConst:
        case Op::kLocalGetLoad32:
          next = h + 1;
          break;
        case Op::kLocalGet2:
          next = h + 2;
          break;
        case Op::kMemoryFill:
        case Op::kMemoryCopy:
        case Op::kMemoryInit:
          next = h - 3;
          break;
        case Op::kCallImport:
          Fail(Where(r) + ": imports are not supported");
        default:
          if (static_cast<uint16_t>(r.op) < wd::kFirstNumericOp) Fail(Where(r) + ": unhandled");
          if (static_cast<uint16_t>(r.op) >= wd::kFirstSatOp) {
            Fail(Where(r) + ": saturating conversions are not supported");
          }
          next = h - NumericArity(r.op) + 1;
      }
      if (next < 0) Fail(Where(r) + ": stack underflow");
      max_height_ = std::max<int64_t>(max_height_, std::max(h, next));
      if (falls) {
        if (i + 1 >= records_.size()) Fail(Where(r) + ": falls off the end");
        Reach(records_[i + 1].pos, next, &work, r);
      }
    }
  }

  std::string S(int64_t k) const { return "s" + std::to_string(k); }
  std::string L(uint64_t k) const { return "l" + std::to_string(k); }
  std::string Label(uint32_t pos) const { return "L" + std::to_string(pos); }
  void Line(const std::string& s) { out_ += "  " + s + "\n"; }

  // Moves the top `keep` of height h down by `drop`, as DROP_KEEP does.
  void DropKeep(int64_t h, uint64_t drop, uint64_t keep) {
    if (drop == 0) return;
    for (uint64_t j = 0; j < keep; ++j) {
      int64_t src = h - static_cast<int64_t>(keep) + static_cast<int64_t>(j);
      Line(S(src - static_cast<int64_t>(drop)) + " = " + S(src) + ";");
    }
  }

  std::string Args(int64_t first, uint32_t n) const {
    std::string a;
    for (uint32_t k = 0; k < n; ++k) a += ", " + S(first + k);
    return a;
  }

  void Emit() {
    const uint32_t nlocals = fc_.num_params + fc_.num_locals;
    std::vector<bool> target(records_.size(), false);
    auto mark = [&](const Record& r, int64_t off) { target[record_at_.at(Target(r, off))] = true; };
    for (size_t i = 0; i < records_.size(); ++i) {
      const Record& r = records_[i];
      if (height_[i] < 0) continue;
      switch (r.op) {
        case Op::kBr:
        case Op::kBrDK:
        case Op::kBrIf:
        case Op::kBrIfDK:
        case Op::kBrUnless:
        case Op::kI32EqzBrIf:
        case Op::kI32NeBrIf:
        case Op::kI32EqBrIf:
        case Op::kI32LtUBrIf:
        case Op::kI32LtSBrIf:
        case Op::kI32GeUBrIf:
        case Op::kI32GeSBrIf:
          mark(r, At(r.pos)[1].i);
          break;
        case Op::kBrTable:
          for (uint64_t k = 0; k <= Imm(r, 0); ++k) {
            const wd::Slot* e = At(r.pos) + 2 + k * 3;
            if (e[1].u != UINT64_MAX) mark(r, e[0].i);
          }
          break;
        default:
          break;
      }
    }

    out_ += "uint64_t F" + std::to_string(index_) + "(AotContext* c, uint32_t depth, uint64_t fp";
    for (uint32_t k = 0; k < fc_.num_params; ++k) out_ += ", uint64_t " + L(k);
    out_ += ") {\n";
    Line("AotEnter(c, depth, fp, " + std::to_string(fc_.frame_slots) +
         ", __builtin_frame_address(0));");
    for (uint32_t k = fc_.num_params; k < nlocals; ++k) Line("uint64_t " + L(k) + " = 0;");
    for (int64_t k = 0; k <= max_height_; ++k) Line("uint64_t " + S(k) + " = 0;");
    Line("uint8_t* mem = c->memory->data;");
    Line("uint64_t msz = c->memory->size;");
    const std::string reload = "mem = c->memory->data; msz = c->memory->size;";

    for (size_t i = 0; i < records_.size(); ++i) {
      const Record& r = records_[i];
      const int64_t h = height_[i];
      if (h < 0) continue;
      if (target[i]) out_ += Label(r.pos) + ":;\n";
      const std::string a1 = h >= 1 ? S(h - 1) : "";
      const std::string a2 = h >= 2 ? S(h - 2) : "";
      const std::string a3 = h >= 3 ? S(h - 3) : "";
      auto imm = [&](uint32_t k) { return std::to_string(Imm(r, k)) + "u"; };
      auto go = [&](int64_t off) { return "goto " + Label(Target(r, off)) + ";"; };
      auto i32 = [](const std::string& v) { return "static_cast<uint32_t>(" + v + ")"; };
      auto s32 = [](const std::string& v) {
        return "static_cast<int32_t>(static_cast<uint32_t>(" + v + "))";
      };
      switch (r.op) {
        case Op::kUnreachable:
          Line("AotTrap(c, kErrUnreachable);");
          break;
        case Op::kFuel:
          Line("AotFuel(c, " + imm(0) + ");");
          break;
        case Op::kBr:
          Line(go(At(r.pos)[1].i));
          break;
        case Op::kBrDK:
          DropKeep(h, Imm(r, 1), Imm(r, 2));
          Line(go(At(r.pos)[1].i));
          break;
        case Op::kBrIf:
          Line("if (" + i32(a1) + " != 0) " + go(At(r.pos)[1].i));
          break;
        case Op::kBrIfDK:
          Line("if (" + i32(a1) + " != 0) {");
          DropKeep(h - 1, Imm(r, 1), Imm(r, 2));
          Line(go(At(r.pos)[1].i));
          Line("}");
          break;
        case Op::kBrUnless:
        case Op::kI32EqzBrIf:
          Line("if (" + i32(a1) + " == 0) " + go(At(r.pos)[1].i));
          break;
        case Op::kI32NeBrIf:
        case Op::kI32EqBrIf:
        case Op::kI32LtUBrIf:
        case Op::kI32LtSBrIf:
        case Op::kI32GeUBrIf:
        case Op::kI32GeSBrIf: {
          // The fused compare-and-branch forms: the comparison, signed or not.
          const bool is_signed = r.op == Op::kI32LtSBrIf || r.op == Op::kI32GeSBrIf;
          const bool is_lt = r.op == Op::kI32LtUBrIf || r.op == Op::kI32LtSBrIf;
          const char* cmp = r.op == Op::kI32NeBrIf   ? " != "
                            : r.op == Op::kI32EqBrIf ? " == "
                            : is_lt                  ? " < "
                                                     : " >= ";
          std::string (*cast)(const std::string&) = is_signed ? +s32 : +i32;
          Line("if (" + cast(a2) + cmp + cast(a1) + ") " + go(At(r.pos)[1].i));
          break;
        }
        case Op::kBrTable: {
          uint64_t n = Imm(r, 0);
          Line("switch (std::min<uint64_t>(" + i32(a1) + ", " + std::to_string(n) + "u)) {");
          for (uint64_t k = 0; k <= n; ++k) {
            const wd::Slot* e = At(r.pos) + 2 + k * 3;
            Line(k == n ? "default: {" : "case " + std::to_string(k) + "u: {");
            if (e[1].u == UINT64_MAX) {
              Line(e[2].u != 0 ? "return " + S(h - 2) + ";" : "return 0;");
            } else {
              DropKeep(h - 1, e[1].u, e[2].u);
              Line(go(e[0].i));
            }
            Line("}");
          }
          Line("}");
          break;
        }
        case Op::kReturn:
          Line(Imm(r, 0) != 0 ? "return " + a1 + ";" : "return 0;");
          break;
        case Op::kCall: {
          const wd::FuncCode& f = Callee(r);
          const int64_t first = h - f.num_params;
          std::string call = "F" + std::to_string(&f - m_.codes.data()) + "(c, depth + 1, fp + " +
                             std::to_string(nlocals + first) + "u" + Args(first, f.num_params) +
                             ");";
          Line((f.num_results != 0 ? S(first) + " = " : "(void)") + call);
          Line(reload);
          break;
        }
        case Op::kCallIndirect: {
          const uint32_t t = IndirectType(r);
          const wd::FuncType& type = m_.types[t];
          const uint32_t np = static_cast<uint32_t>(type.params.size());
          const int64_t first = h - 1 - np;
          std::string call = "reinterpret_cast<T" + std::to_string(t) + ">(AotIndirect(c, " + a1 +
                             ", " + std::to_string(t) + "u))(c, depth + 1, fp + " +
                             std::to_string(nlocals + first) + "u" + Args(first, np) + ");";
          Line((!type.results.empty() ? S(first) + " = " : "(void)") + call);
          Line(reload);
          break;
        }
        case Op::kDrop:
          break;
        case Op::kSelect:
          Line(a3 + " = " + i32(a1) + " != 0 ? " + a3 + " : " + a2 + ";");
          break;
        case Op::kLocalGet:
          Line(S(h) + " = " + L(Imm(r, 0)) + ";");
          break;
        case Op::kLocalSet:
        case Op::kLocalTee:
          Line(L(Imm(r, 0)) + " = " + a1 + ";");
          break;
        case Op::kGlobalGet:
          Line(S(h) + " = c->globals[" + imm(0) + "]->value;");
          break;
        case Op::kGlobalSet:
          Line("c->globals[" + imm(0) + "]->value = " + a1 + ";");
          break;
        case Op::kConst: {
          char buf[32];
          std::snprintf(buf, sizeof(buf), "0x%" PRIx64 "u", Imm(r, 0));
          Line(S(h) + " = " + buf + ";");
          break;
        }
        case Op::kLoad32:
        case Op::kLoad64:
        case Op::kLoad8S:
        case Op::kLoad8U:
        case Op::kLoad16S:
        case Op::kLoad16U:
        case Op::kLoad32S: {
          const char* t = r.op == Op::kLoad32    ? "uint32_t"
                          : r.op == Op::kLoad64  ? "uint64_t"
                          : r.op == Op::kLoad8S  ? "int8_t"
                          : r.op == Op::kLoad8U  ? "uint8_t"
                          : r.op == Op::kLoad16S ? "int16_t"
                          : r.op == Op::kLoad16U ? "uint16_t"
                                                 : "int32_t";
          Line(a1 + " = AotLoad<" + t + ">(c, mem, msz, " + a1 + ", " + imm(0) + ");");
          break;
        }
        case Op::kStore8:
        case Op::kStore16:
        case Op::kStore32:
        case Op::kStore64: {
          const char* t = r.op == Op::kStore8    ? "uint8_t"
                          : r.op == Op::kStore16 ? "uint16_t"
                          : r.op == Op::kStore32 ? "uint32_t"
                                                 : "uint64_t";
          Line(std::string("AotStore<") + t + ">(c, mem, msz, " + a2 + ", " + imm(0) + ", " + a1 +
               ");");
          break;
        }
        case Op::kMemorySize:
          Line(S(h) + " = c->memory->pages;");
          break;
        case Op::kMemoryGrow:
          Line(a1 + " = AotMemoryGrow(c, " + a1 + ");");
          Line(reload);
          break;
        case Op::kMemoryFill:
          Line("AotMemoryFill(c, " + a3 + ", " + a2 + ", " + a1 + ");");
          break;
        case Op::kMemoryCopy:
          Line("AotMemoryCopy(c, " + a3 + ", " + a2 + ", " + a1 + ");");
          break;
        case Op::kMemoryInit:
          Line("AotMemoryInit(c, " + imm(0) + ", " + a3 + ", " + a2 + ", " + a1 + ");");
          break;
        case Op::kDataDrop:
          Line("c->inst->datas[" + imm(0) + "].size = 0;");
          break;
        case Op::kLocalGet2:
          Line(S(h) + " = " + L(Imm(r, 0)) + "; " + S(h + 1) + " = " + L(Imm(r, 1)) + ";");
          break;
        case Op::kI32AddConst:
          Line(a1 + " = " + i32(a1 + " + " + imm(0)) + ";");
          break;
        case Op::kLocalGetI32AddConst:
          Line(S(h) + " = " + i32(L(Imm(r, 0)) + " + " + imm(1)) + ";");
          break;
        case Op::kLocalSetGet:
          Line(L(Imm(r, 0)) + " = " + a1 + "; " + a1 + " = " + L(Imm(r, 1)) + ";");
          break;
        case Op::kLocalGetLoad32:
          Line(S(h) + " = AotLoad<uint32_t>(c, mem, msz, " + L(Imm(r, 0)) + ", " + imm(1) + ");");
          break;
        default: {
          const std::string name = OpName(r.op);
          const bool unary = NumericArity(r.op) == 1;
          const std::string args = unary ? a1 : a2 + ", " + a1;
          const std::string dst = unary ? a1 : a2;
          if (IsPure(r.op)) {
            Line(dst + " = numeric::" + name + "(" + args + ");");
          } else {
            Line(dst + " = Aot" + name + "(c, " + args + ");");
          }
        }
      }
    }
    out_ += "}\n\n";
  }

  const wd::Module& m_;
  const uint32_t index_;
  const wd::FuncCode& fc_;
  const std::unordered_map<const void*, Op>& ops_;
  std::string& out_;
  std::vector<Record> records_;
  std::unordered_map<uint32_t, uint32_t> record_at_;
  std::vector<int64_t> height_;
  int64_t max_height_ = 0;
};

std::string Signature(const wd::Module& m, uint32_t func, const std::string& name) {
  const wd::FuncCode& f = m.codes[func];
  std::string s = "uint64_t " + name + "(AotContext* c, uint32_t depth, uint64_t fp";
  for (uint32_t k = 0; k < f.num_params; ++k) s += ", uint64_t";
  return s + ")";
}

std::string Prelude(const wd::Module& m, const std::string& ns) {
  std::string s =
      "// Written by wasm_aot from a module; do not edit.\n"
      "#include <algorithm>\n#include <cstdint>\n\n#include \"platform/wasm/aot.h\"\n\n"
      "namespace " +
      ns +
      " {\nusing namespace ::qx::wasm;\nusing namespace ::qx::wasm::detail;\n"
      "namespace numeric = ::qx::wasm::detail::numeric;\n\n";
  for (uint32_t t = 0; t < m.types.size(); ++t) {
    s += "using T" + std::to_string(t) + " = uint64_t (*)(AotContext*, uint32_t, uint64_t";
    for (size_t k = 0; k < m.types[t].params.size(); ++k) s += ", uint64_t";
    s += ");\n";
  }
  for (uint32_t f = 0; f < m.codes.size(); ++f) {
    s += Signature(m, f, "F" + std::to_string(f)) + ";\n";
  }
  return s + "\n";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: wasm_aot MODULE.wasm OUT_PREFIX NAMESPACE FUNCTION PARTS "
                 "[BYTES_FUNCTION]\n");
    return 2;
  }
  const std::string prefix = argv[2];
  const std::string ns = argv[3];
  const std::string function = argv[4];
  const int parts = std::atoi(argv[5]);
  const std::string bytes_function = argc == 7 ? argv[6] : "";
  if (parts < 1) Fail("PARTS must be at least 1");

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) Fail(std::string("cannot read ") + argv[1]);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  wd::TypeRegistry registry;
  auto decoded = wd::DecodeModule(bytes, registry, /*metered=*/true);
  if (!decoded) Fail(std::string(argv[1]) + ": " + std::string(decoded.error().Message()));
  const wd::Module& m = **decoded;
  if (!m.imports.empty()) Fail("modules that import are not supported");
  for (const wd::FuncCode& f : m.codes) {
    if (f.num_results > 1) Fail("functions with several results are not supported");
  }

  std::unordered_map<const void*, Op> ops;
  const void* const* handlers = wd::HandlerTable();
  for (uint16_t k = 0; k < static_cast<uint16_t>(Op::kCount); ++k) {
    ops.emplace(handlers[k], static_cast<Op>(k));
  }

  // Functions go to the part with the least code so far, largest first.
  const uint32_t nfuncs = static_cast<uint32_t>(m.codes.size());
  std::vector<uint32_t> order(nfuncs);
  for (uint32_t f = 0; f < nfuncs; ++f) order[f] = f;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return m.codes[a].code.size() > m.codes[b].code.size();
  });
  std::vector<std::string> texts(parts, Prelude(m, ns));
  std::vector<size_t> load(parts, 0);
  for (uint32_t f : order) {
    size_t p = std::min_element(load.begin(), load.end()) - load.begin();
    load[p] += m.codes[f].code.size();
    FunctionWriter(m, f, ops, &texts[p]).Write();
  }
  for (int p = 0; p < parts; ++p) {
    WriteFile(prefix + "_" + std::to_string(p) + ".cpp", texts[p] + "}  // namespace " + ns + "\n");
  }

  std::string s = Prelude(m, ns);
  s += "namespace {\n\nalignas(8) const uint8_t kBytes[] = {";
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (k % 24 == 0) s += "\n";
    s += std::to_string(bytes[k]) + ",";
  }
  s += "\n};\n\nconst void* const kFuncs[] = {\n";
  for (uint32_t f = 0; f < nfuncs; ++f) {
    s += "    reinterpret_cast<const void*>(&F" + std::to_string(f) + "),\n";
  }
  if (nfuncs == 0) s += "    nullptr,\n";
  s += "};\n\n";
  // Entry from the runtime: only exported functions and the start function are called so.
  std::vector<bool> entry(nfuncs, false);
  for (const wd::Export& e : m.exports) {
    if (e.kind == wd::ExternKind::kFunc) entry[e.index - m.num_imported_funcs] = true;
  }
  if (m.has_start) entry[m.start - m.num_imported_funcs] = true;
  s += "void Enter(AotContext* c, uint32_t func, uint64_t* io) {\n  switch (func) {\n";
  for (uint32_t f = 0; f < nfuncs; ++f) {
    if (!entry[f]) continue;
    const wd::FuncCode& fc = m.codes[f];
    s += "    case " + std::to_string(f) + ": {\n      uint64_t r = F" + std::to_string(f) +
         "(c, 0, 0";
    for (uint32_t k = 0; k < fc.num_params; ++k) s += ", io[" + std::to_string(k) + "]";
    s += ");\n";
    s += fc.num_results != 0 ? "      io[0] = r;\n" : "      (void)r;\n";
    s += "      return;\n    }\n";
  }
  s += "    default:\n      AotTrap(c, kErrUnreachable);\n  }\n}\n\n}  // namespace\n\n";
  s += "const CompiledModule& " + function + "() {\n";
  s += "  static const CompiledModule kModule{std::span<const uint8_t>(kBytes, sizeof(kBytes)), "
       "kFuncs, " +
       std::to_string(nfuncs) + "u, &Enter};\n  return kModule;\n}\n\n";
  if (!bytes_function.empty()) {
    s += "std::span<const uint8_t> " + bytes_function +
         "() { return std::span<const uint8_t>(kBytes, sizeof(kBytes)); }\n\n";
  }
  s += "}  // namespace " + ns + "\n";
  WriteFile(prefix + ".cpp", s);
  return 0;
}
