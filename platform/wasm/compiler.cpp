// Validation and translation of function bodies in one pass.
//
// The validator follows the standard algorithm (an operand type stack and a control stack
// whose frames become polymorphic after an unconditional branch). Because every value takes
// one slot, the operand stack height at each reachable instruction is known here, so branches
// get their drop/keep counts now and the interpreter's frames need no label stack. Code in
// unreachable stretches is validated but not emitted.
#include <array>
#include <string>
#include <vector>

#include "platform/wasm/code.h"
#include "platform/wasm/compile.h"
#include "platform/wasm/emitter.h"
#include "platform/wasm/limits.h"

namespace qx::wasm::detail {
namespace {

using VT = ValType;

constexpr uint32_t kNone = Emitter::kNoPatch;

// The operand and result types of a numeric or saturating op, as code.h lists them.
const char* NumericTypes(Op op) {
  static constexpr const char* kTypes[] = {
#define QX_WASM_TYPES_(name, types) types,
      QX_WASM_NUMERIC_OPS(QX_WASM_TYPES_) QX_WASM_SAT_OPS(QX_WASM_TYPES_)
#undef QX_WASM_TYPES_
  };
  static_assert(sizeof(kTypes) / sizeof(kTypes[0]) ==
                static_cast<size_t>(Op::kCount) - kFirstNumericOp);
  return kTypes[static_cast<uint16_t>(op) - kFirstNumericOp];
}

VT TypeOfChar(char c) {
  switch (c) {
    case 'i':
      return VT::kI32;
    case 'I':
      return VT::kI64;
    case 'f':
      return VT::kF32;
    default:
      return VT::kF64;
  }
}

constexpr std::array<VT, 4> kSingleTypes = {VT::kI32, VT::kI64, VT::kF32, VT::kF64};

const VT* SingleType(VT t) {
  switch (t) {
    case VT::kI32:
      return &kSingleTypes[0];
    case VT::kI64:
      return &kSingleTypes[1];
    case VT::kF32:
      return &kSingleTypes[2];
    default:
      return &kSingleTypes[3];
  }
}

enum class Kind : uint8_t { kFunc, kBlock, kLoop, kIf, kElse };

struct Ctrl {
  Kind kind;
  bool unreachable;  // the rest of the frame is unreachable: its stack is polymorphic
  bool dead;         // the whole frame sits in unreachable code: nothing is emitted for it
  uint32_t height;   // operand stack height below the frame's values
  const VT* params = nullptr;
  uint32_t nparams;
  const VT* results = nullptr;
  uint32_t nresults;
  uint32_t loop_target;  // code position of a loop's start
  uint32_t else_instr;   // if: position of the BrUnless, patched at else/end
  uint32_t patches;      // head of this frame's forward-branch list
  bool fuel;             // loop: its head charges fuel (a point of fuel_ is open for it)
};

class Compiler {
 public:
  Compiler(const CompileContext& ctx, Reader body, FuncCode* out)
      : m_(*ctx.module), ctx_(ctx), r_(body), out_(out) {}

  Error Run() {
    const FuncType& ft = m_.types[out_->type_index];
    locals_.assign(ft.params.begin(), ft.params.end());
    uint32_t groups = 0;
    groups = r_.U32();
    if (!r_.ok()) return Malformed();
    if (groups > r_.remaining()) return MalformedError("length out of bounds", r_.offset());
    uint64_t total = locals_.size();
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t n = r_.U32();
      uint8_t t = r_.U8();
      if (!r_.ok()) return Malformed();
      total += n;
      if (total > kMaxLocals) {
        if (total > UINT32_MAX) return MalformedError("too many locals", r_.offset());
        return TooLargeError("local count");
      }
      if (t < 0x7C || t > 0x7F) {
        if (t == 0x70 || t == 0x6F) {
          return MalformedError("reference value types are not supported", r_.offset());
        }
        return MalformedError("malformed value type", r_.offset());
      }
      locals_.insert(locals_.end(), n, static_cast<VT>(t));
    }
    out_->num_params = static_cast<uint32_t>(ft.params.size());
    out_->num_results = static_cast<uint32_t>(ft.results.size());
    out_->num_locals = static_cast<uint32_t>(locals_.size() - ft.params.size());
    ctrls_.push_back(Ctrl{Kind::kFunc, false, false, 0, nullptr, 0, ft.results.data(),
                          static_cast<uint32_t>(ft.results.size()), 0, kNone, kNone, false});
    if (ctx_.metered) e_.OpenFuel();
    QX_RETURN_IF_ERROR(Body());
    if (ctx_.metered) e_.CloseFuel();
    out_->frame_slots = static_cast<uint32_t>(locals_.size()) + max_height_ + 1;
    out_->code = e_.Take();
    return Error();
  }

 private:
  Error Malformed() { return MalformedError(r_.error(), r_.error_offset()); }
  Error Invalid(const char* what) { return InvalidError(what, instr_offset_); }
  Error TypeMismatch() { return Invalid("type mismatch"); }

  // Whether code is emitted here: only for reachable instructions, whose heights are exact.
  bool Reachable() const { return !ctrls_.back().unreachable && !ctrls_.back().dead; }

  // --- operand types ---
  Error Push(VT t) {
    vals_.push_back(t);
    if (vals_.size() > max_height_) {
      if (vals_.size() > kMaxOperandHeight) return TooLargeError("operand stack height");
      max_height_ = static_cast<uint32_t>(vals_.size());
    }
    return Error();
  }
  Error Pop(VT* out) {
    const Ctrl& c = ctrls_.back();
    if (vals_.size() == c.height) {
      if (c.unreachable) {
        *out = VT::kUnknown;
        return Error();
      }
      return TypeMismatch();
    }
    *out = vals_.back();
    vals_.pop_back();
    return Error();
  }
  Error PopExpect(VT want) {
    VT got = VT::kUnknown;
    QX_RETURN_IF_ERROR(Pop(&got));
    if (got != want && got != VT::kUnknown && want != VT::kUnknown) return TypeMismatch();
    return Error();
  }
  Error PopTypes(const VT* types, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) QX_RETURN_IF_ERROR(PopExpect(types[i]));
    return Error();
  }
  Error PushTypes(const VT* types, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) QX_RETURN_IF_ERROR(Push(types[i]));
    return Error();
  }
  void SetUnreachable() {
    Ctrl& c = ctrls_.back();
    vals_.resize(c.height);
    c.unreachable = true;
  }
  const VT* LabelTypes(const Ctrl& c) const { return c.kind == Kind::kLoop ? c.params : c.results; }
  uint32_t LabelArity(const Ctrl& c) const {
    return c.kind == Kind::kLoop ? c.nparams : c.nresults;
  }

  // --- branches ---
  // Emits the offset slot of a branch from `instr` to the label of `c`.
  void BranchTarget(Ctrl& c, uint32_t instr) {
    if (c.kind == Kind::kLoop) {
      e_.Backward(instr, c.loop_target);
    } else {
      e_.Forward(&c.patches, instr);
    }
  }

  // The label at relative depth `depth`, or an error.
  Error LabelAt(uint32_t depth, Ctrl** out) {
    if (depth >= ctrls_.size()) return Invalid("unknown label");
    *out = &ctrls_[ctrls_.size() - 1 - depth];
    return Error();
  }

  // Emits an unconditional branch to `c` with the current height (reachable code only).
  void EmitBr(Ctrl& c) {
    if (c.kind == Kind::kFunc) {
      e_.Emit(Op::kReturn);
      e_.Imm(c.nresults);
      return;
    }
    uint32_t keep = LabelArity(c);
    uint32_t drop = static_cast<uint32_t>(vals_.size()) - keep - c.height;
    uint32_t at = e_.Emit(drop == 0 ? Op::kBr : Op::kBrDK);
    BranchTarget(c, at);
    if (drop != 0) {
      e_.Imm(drop);
      e_.Imm(keep);
    }
  }

  Error ReadBlockType(const VT** params, uint32_t* np, const VT** results, uint32_t* nr) {
    int64_t v = r_.S33();
    if (!r_.ok()) return Malformed();
    *params = nullptr;
    *np = 0;
    *results = nullptr;
    *nr = 0;
    if (v >= 0) {
      if (static_cast<uint64_t>(v) >= m_.types.size()) return Invalid("unknown type");
      const FuncType& t = m_.types[static_cast<size_t>(v)];
      *params = t.params.data();
      *np = static_cast<uint32_t>(t.params.size());
      *results = t.results.data();
      *nr = static_cast<uint32_t>(t.results.size());
      return Error();
    }
    switch (v) {
      case -64:
        return Error();
      case -1:
        *results = SingleType(VT::kI32);
        break;
      case -2:
        *results = SingleType(VT::kI64);
        break;
      case -3:
        *results = SingleType(VT::kF32);
        break;
      case -4:
        *results = SingleType(VT::kF64);
        break;
      case -16:
      case -17:
        return MalformedError("reference value types are not supported", r_.offset());
      default:
        return MalformedError("malformed block type", r_.offset());
    }
    *nr = 1;
    return Error();
  }

  Error PushCtrl(Kind kind, const VT* params, uint32_t np, const VT* results, uint32_t nr) {
    if (ctrls_.size() > kMaxBlockDepth) return TooLargeError("block nesting depth");
    QX_RETURN_IF_ERROR(PopTypes(params, np));
    // A frame opened in unreachable code is validated strictly but never emitted.
    Ctrl c{kind,      false, !Reachable(), static_cast<uint32_t>(vals_.size()),
           params,    np,    results,      nr,
           e_.Here(), kNone, kNone,        false};
    ctrls_.push_back(c);
    return PushTypes(params, np);
  }

  // Checks that exactly the frame's results are on the stack.
  Error CheckFrameEnd(const Ctrl& c) {
    QX_RETURN_IF_ERROR(PopTypes(c.results, c.nresults));
    if (vals_.size() != c.height) return TypeMismatch();
    return Error();
  }

  Error MemArg(uint32_t natural_log2, uint64_t* offset) {
    uint32_t align = r_.U32();
    uint32_t off = r_.U32();
    if (!r_.ok()) return Malformed();
    if (m_.memories.empty()) return Invalid("unknown memory 0");
    if (align > natural_log2) return Invalid("alignment must not be larger than natural");
    *offset = off;
    return Error();
  }

  Error ZeroByte() {
    uint8_t b = r_.U8();
    if (!r_.ok()) return Malformed();
    if (b != 0) return MalformedError("zero byte expected", r_.offset());
    return Error();
  }

  Error IllegalOpcode() {
    if (!r_.ok()) return Malformed();
    return MalformedError("illegal opcode", instr_offset_);
  }

  Error Body();

  // One method per opcode family, each validating and emitting one instruction whose opcode
  // byte `op` has been read.
  Error Control(uint8_t op);     // 0x00..0x11
  Error Parametric(uint8_t op);  // 0x1A..0x1C: drop, select
  Error Variable(uint8_t op);    // 0x20..0x24: locals and globals
  Error Memory(uint8_t op);      // 0x28..0x40: loads, stores, memory.size and memory.grow
  Error Const(uint8_t op);       // 0x41..0x44
  Error Numeric(Op op);          // 0x45..0xC4 and the saturating conversions
  Error Prefixed();              // 0xFC: the saturating conversions and bulk memory

  // The control instructions with immediates.
  Error Block(uint8_t op);  // block, loop, if
  Error Else();
  Error End();
  Error Br();
  Error BrIf();
  Error BrTable();
  Error Return();
  Error Call();
  Error CallIndirect();

  Error Load(Op op, uint32_t natural, VT result);
  Error Store(Op op, uint32_t natural, VT value);

  const Module& m_;
  const CompileContext& ctx_;
  Reader r_;
  FuncCode* out_;
  Emitter e_;
  std::vector<VT> locals_;
  std::vector<VT> vals_;
  std::vector<Ctrl> ctrls_;
  uint32_t max_height_ = 0;
  size_t instr_offset_ = 0;
};

Error Compiler::Body() {
  while (true) {
    if (r_.AtEnd()) {
      return MalformedError("unexpected end of section or function", r_.offset());
    }
    instr_offset_ = r_.offset();
    uint8_t op = r_.U8();
    if (op <= 0x11) {
      QX_RETURN_IF_ERROR(Control(op));
      // The function's own `end` closed the last frame.
      if (ctrls_.empty()) return Error();
    } else if (op <= 0x1C) {
      QX_RETURN_IF_ERROR(Parametric(op));
    } else if (op <= 0x24) {
      QX_RETURN_IF_ERROR(Variable(op));
    } else if (op <= 0x40) {
      QX_RETURN_IF_ERROR(Memory(op));
    } else if (op <= 0x44) {
      QX_RETURN_IF_ERROR(Const(op));
    } else if (op <= 0xC4) {
      QX_RETURN_IF_ERROR(Numeric(static_cast<Op>(kFirstNumericOp + (op - 0x45))));
    } else if (op == 0xFC) {
      QX_RETURN_IF_ERROR(Prefixed());
    } else {
      return IllegalOpcode();
    }
    if (!r_.ok()) return Malformed();
  }
}

// --- control ---

Error Compiler::Control(uint8_t op) {
  switch (op) {
    case 0x00:  // unreachable
      if (Reachable()) e_.Emit(Op::kUnreachable);
      SetUnreachable();
      return Error();
    case 0x01:  // nop
      return Error();
    case 0x02:  // block
    case 0x03:  // loop
    case 0x04:  // if
      return Block(op);
    case 0x05:
      return Else();
    case 0x0B:
      return End();
    case 0x0C:
      return Br();
    case 0x0D:
      return BrIf();
    case 0x0E:
      return BrTable();
    case 0x0F:
      return Return();
    case 0x10:
      return Call();
    case 0x11:
      return CallIndirect();
    default:
      return IllegalOpcode();
  }
}

Error Compiler::Block(uint8_t op) {
  const VT* params = nullptr;
  const VT* results = nullptr;
  uint32_t np = 0, nr = 0;
  QX_RETURN_IF_ERROR(ReadBlockType(&params, &np, &results, &nr));
  uint32_t else_instr = kNone;
  if (op == 0x04) {
    QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
    if (Reachable()) {
      else_instr = e_.Emit(Op::kBrUnless);
      e_.Imm(0);
    }
  }
  Kind kind = op == 0x02 ? Kind::kBlock : op == 0x03 ? Kind::kLoop : Kind::kIf;
  QX_RETURN_IF_ERROR(PushCtrl(kind, params, np, results, nr));
  ctrls_.back().else_instr = else_instr;
  if (kind == Kind::kLoop) {
    e_.Label();
    if (ctx_.metered && Reachable()) {
      e_.OpenFuel();
      ctrls_.back().fuel = true;
    }
  }
  return Error();
}

Error Compiler::Else() {
  Ctrl& c = ctrls_.back();
  if (c.kind != Kind::kIf) return Invalid("else without if");
  QX_RETURN_IF_ERROR(CheckFrameEnd(c));
  if (Reachable()) {
    uint32_t at = e_.Emit(Op::kBr);
    e_.Forward(&c.patches, at);
  }
  if (c.else_instr != kNone) {
    e_.PointHere(c.else_instr);
    c.else_instr = kNone;
  }
  c.unreachable = false;
  c.kind = Kind::kElse;
  e_.Label();
  vals_.resize(c.height);
  return PushTypes(c.params, c.nparams);
}

Error Compiler::End() {
  Ctrl& c = ctrls_.back();
  QX_RETURN_IF_ERROR(CheckFrameEnd(c));
  if (c.fuel) e_.CloseFuel();
  if (c.kind == Kind::kIf) {
    // Without else the false arm passes the parameters through as the results.
    if (c.nparams != c.nresults) return TypeMismatch();
    for (uint32_t i = 0; i < c.nparams; ++i) {
      if (c.params[i] != c.results[i]) return TypeMismatch();
    }
    if (c.else_instr != kNone) e_.PointHere(c.else_instr);
  }
  if (c.kind == Kind::kFunc) {
    if (Reachable()) {
      e_.Emit(Op::kReturn);
      e_.Imm(c.nresults);
    }
    if (!r_.AtEnd()) return MalformedError("section size mismatch", r_.offset());
    ctrls_.pop_back();
    return Error();
  }
  // Code after the end is reachable when the frame's end was or a branch targets it.
  e_.ResolveForward(&c.patches, e_.Here());
  e_.Label();
  Ctrl done = c;
  ctrls_.pop_back();
  return PushTypes(done.results, done.nresults);
}

Error Compiler::Br() {
  uint32_t depth = r_.U32();
  if (!r_.ok()) return Malformed();
  Ctrl* c = nullptr;
  QX_RETURN_IF_ERROR(LabelAt(depth, &c));
  QX_RETURN_IF_ERROR(PopTypes(LabelTypes(*c), LabelArity(*c)));
  QX_RETURN_IF_ERROR(PushTypes(LabelTypes(*c), LabelArity(*c)));
  if (Reachable()) EmitBr(*c);
  SetUnreachable();
  return Error();
}

Error Compiler::BrIf() {
  uint32_t depth = r_.U32();
  if (!r_.ok()) return Malformed();
  Ctrl* c = nullptr;
  QX_RETURN_IF_ERROR(LabelAt(depth, &c));
  QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
  QX_RETURN_IF_ERROR(PopTypes(LabelTypes(*c), LabelArity(*c)));
  QX_RETURN_IF_ERROR(PushTypes(LabelTypes(*c), LabelArity(*c)));
  if (!Reachable()) return Error();
  if (c->kind == Kind::kFunc) {
    // br_if to the function's label: a conditional return.
    e_.Emit(Op::kBrUnless);
    e_.Imm(4);
    e_.Emit(Op::kReturn);
    e_.Imm(c->nresults);
    e_.Label();
    return Error();
  }
  uint32_t keep = LabelArity(*c);
  uint32_t drop = static_cast<uint32_t>(vals_.size()) - keep - c->height;
  if (drop == 0) {
    BranchTarget(*c, e_.BrIf());
  } else {
    uint32_t at = e_.Emit(Op::kBrIfDK);
    BranchTarget(*c, at);
    e_.Imm(drop);
    e_.Imm(keep);
  }
  return Error();
}

Error Compiler::BrTable() {
  uint32_t n = r_.U32();
  if (!r_.ok()) return Malformed();
  if (n > kMaxBrTableTargets) return TooLargeError("br_table size");
  if (n > r_.remaining()) return MalformedError("unexpected end", r_.offset());
  std::vector<uint32_t> depths(n + 1);
  for (uint32_t& d : depths) d = r_.U32();
  if (!r_.ok()) return Malformed();
  QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
  Ctrl* def = nullptr;
  QX_RETURN_IF_ERROR(LabelAt(depths[n], &def));
  uint32_t arity = LabelArity(*def);
  std::vector<VT> popped(arity);
  for (uint32_t d : depths) {
    Ctrl* c = nullptr;
    QX_RETURN_IF_ERROR(LabelAt(d, &c));
    if (LabelArity(*c) != arity) return TypeMismatch();
    // The values themselves go back (they may be of the bottom type), not the label's.
    const VT* types = LabelTypes(*c);
    for (uint32_t i = arity; i-- > 0;) {
      QX_RETURN_IF_ERROR(Pop(&popped[i]));
      if (popped[i] != types[i] && popped[i] != VT::kUnknown) return TypeMismatch();
    }
    for (VT t : popped) QX_RETURN_IF_ERROR(Push(t));
  }
  QX_RETURN_IF_ERROR(PopTypes(LabelTypes(*def), arity));
  if (Reachable()) {
    uint32_t at = e_.Emit(Op::kBrTable);
    e_.Imm(n);
    // The label values are still on the stack here (popped above only for checking).
    uint32_t height = static_cast<uint32_t>(vals_.size()) + arity;
    for (uint32_t d : depths) {
      Ctrl& c = ctrls_[ctrls_.size() - 1 - d];
      if (c.kind == Kind::kFunc) {
        e_.Imm(0);
        e_.Imm(UINT64_MAX);  // drop marker: return
        e_.Imm(arity);
        continue;
      }
      BranchTarget(c, at);
      e_.Imm(height - arity - c.height);
      e_.Imm(arity);
    }
  }
  SetUnreachable();
  return Error();
}

Error Compiler::Return() {
  Ctrl& f = ctrls_.front();
  QX_RETURN_IF_ERROR(PopTypes(f.results, f.nresults));
  if (Reachable()) {
    e_.Emit(Op::kReturn);
    e_.Imm(f.nresults);
  }
  SetUnreachable();
  return Error();
}

Error Compiler::Call() {
  uint32_t idx = r_.U32();
  if (!r_.ok()) return Malformed();
  if (idx >= m_.func_types.size()) return Invalid("unknown function");
  const FuncType& t = m_.types[m_.func_types[idx]];
  QX_RETURN_IF_ERROR(PopTypes(t.params.data(), static_cast<uint32_t>(t.params.size())));
  QX_RETURN_IF_ERROR(PushTypes(t.results.data(), static_cast<uint32_t>(t.results.size())));
  if (Reachable()) {
    if (idx < m_.num_imported_funcs) {
      e_.Emit(Op::kCallImport);
      e_.Imm(idx);
    } else {
      e_.Emit(Op::kCall);
      e_.Ptr(&m_.codes[idx - m_.num_imported_funcs]);
    }
  }
  return Error();
}

Error Compiler::CallIndirect() {
  uint32_t type = r_.U32();
  uint32_t table = r_.U32();
  if (!r_.ok()) return Malformed();
  if (table >= m_.tables.size()) return Invalid("unknown table");
  if (type >= m_.types.size()) return Invalid("unknown type");
  const FuncType& t = m_.types[type];
  QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
  QX_RETURN_IF_ERROR(PopTypes(t.params.data(), static_cast<uint32_t>(t.params.size())));
  QX_RETURN_IF_ERROR(PushTypes(t.results.data(), static_cast<uint32_t>(t.results.size())));
  if (Reachable()) {
    e_.Emit(Op::kCallIndirect);
    e_.Imm(m_.type_ids[type]);
  }
  return Error();
}

// --- parametric ---

Error Compiler::Parametric(uint8_t op) {
  if (op == 0x1A) {  // drop
    VT t = VT::kUnknown;
    QX_RETURN_IF_ERROR(Pop(&t));
    if (Reachable()) e_.Emit(Op::kDrop);
    return Error();
  }
  if (op != 0x1B && op != 0x1C) return IllegalOpcode();
  // select, and select with a type (0x1C)
  VT want = VT::kUnknown;
  if (op == 0x1C) {
    uint32_t n = r_.U32();
    if (!r_.ok()) return Malformed();
    if (n != 1) return Invalid("invalid result arity");
    uint8_t t = r_.U8();
    if (!r_.ok()) return Malformed();
    if (t < 0x7C || t > 0x7F) {
      return MalformedError("reference value types are not supported", r_.offset());
    }
    want = static_cast<VT>(t);
  }
  QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
  VT b = VT::kUnknown, a = VT::kUnknown;
  QX_RETURN_IF_ERROR(Pop(&b));
  QX_RETURN_IF_ERROR(Pop(&a));
  if (op == 0x1C) {
    if ((a != want && a != VT::kUnknown) || (b != want && b != VT::kUnknown)) {
      return TypeMismatch();
    }
    QX_RETURN_IF_ERROR(Push(want));
  } else {
    if (a != b && a != VT::kUnknown && b != VT::kUnknown) return TypeMismatch();
    QX_RETURN_IF_ERROR(Push(a == VT::kUnknown ? b : a));
  }
  if (Reachable()) e_.Emit(Op::kSelect);
  return Error();
}

// --- variables ---

Error Compiler::Variable(uint8_t op) {
  if (op < 0x20) return IllegalOpcode();
  uint32_t idx = r_.U32();
  if (!r_.ok()) return Malformed();
  switch (op) {
    case 0x20:  // local.get
      if (idx >= locals_.size()) return Invalid("unknown local");
      QX_RETURN_IF_ERROR(Push(locals_[idx]));
      if (Reachable()) e_.LocalGet(idx);
      return Error();
    case 0x21:  // local.set
    case 0x22:  // local.tee
      if (idx >= locals_.size()) return Invalid("unknown local");
      QX_RETURN_IF_ERROR(PopExpect(locals_[idx]));
      if (op == 0x22) QX_RETURN_IF_ERROR(Push(locals_[idx]));
      if (Reachable()) {
        e_.Emit(op == 0x21 ? Op::kLocalSet : Op::kLocalTee);
        e_.Imm(idx);
      }
      return Error();
    case 0x23:  // global.get
      if (idx >= m_.globals.size()) return Invalid("unknown global");
      QX_RETURN_IF_ERROR(Push(m_.globals[idx].type));
      if (Reachable()) {
        e_.Emit(Op::kGlobalGet);
        e_.Imm(idx);
      }
      return Error();
    default:  // 0x24 global.set
      if (idx >= m_.globals.size()) return Invalid("unknown global");
      if (!m_.globals[idx].mut) return Invalid("global is immutable");
      QX_RETURN_IF_ERROR(PopExpect(m_.globals[idx].type));
      if (Reachable()) {
        e_.Emit(Op::kGlobalSet);
        e_.Imm(idx);
      }
      return Error();
  }
}

// --- memory ---

Error Compiler::Memory(uint8_t op) {
  switch (op) {
    case 0x28:
      return Load(Op::kLoad32, 2, VT::kI32);
    case 0x29:
      return Load(Op::kLoad64, 3, VT::kI64);
    case 0x2A:
      return Load(Op::kLoad32, 2, VT::kF32);
    case 0x2B:
      return Load(Op::kLoad64, 3, VT::kF64);
    case 0x2C:
      return Load(Op::kLoad8S, 0, VT::kI32);
    case 0x2D:
      return Load(Op::kLoad8U, 0, VT::kI32);
    case 0x2E:
      return Load(Op::kLoad16S, 1, VT::kI32);
    case 0x2F:
      return Load(Op::kLoad16U, 1, VT::kI32);
    case 0x30:
      return Load(Op::kLoad8S, 0, VT::kI64);
    case 0x31:
      return Load(Op::kLoad8U, 0, VT::kI64);
    case 0x32:
      return Load(Op::kLoad16S, 1, VT::kI64);
    case 0x33:
      return Load(Op::kLoad16U, 1, VT::kI64);
    case 0x34:
      return Load(Op::kLoad32S, 2, VT::kI64);
    case 0x35:
      return Load(Op::kLoad32, 2, VT::kI64);
    case 0x36:
      return Store(Op::kStore32, 2, VT::kI32);
    case 0x37:
      return Store(Op::kStore64, 3, VT::kI64);
    case 0x38:
      return Store(Op::kStore32, 2, VT::kF32);
    case 0x39:
      return Store(Op::kStore64, 3, VT::kF64);
    case 0x3A:
      return Store(Op::kStore8, 0, VT::kI32);
    case 0x3B:
      return Store(Op::kStore16, 1, VT::kI32);
    case 0x3C:
      return Store(Op::kStore8, 0, VT::kI64);
    case 0x3D:
      return Store(Op::kStore16, 1, VT::kI64);
    case 0x3E:
      return Store(Op::kStore32, 2, VT::kI64);
    case 0x3F:  // memory.size
    case 0x40:  // memory.grow
      QX_RETURN_IF_ERROR(ZeroByte());
      if (m_.memories.empty()) return Invalid("unknown memory 0");
      if (op == 0x40) QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
      QX_RETURN_IF_ERROR(Push(VT::kI32));
      if (Reachable()) e_.Emit(op == 0x3F ? Op::kMemorySize : Op::kMemoryGrow);
      return Error();
    default:
      return IllegalOpcode();
  }
}

Error Compiler::Load(Op op, uint32_t natural, VT result) {
  uint64_t off = 0;
  QX_RETURN_IF_ERROR(MemArg(natural, &off));
  QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
  QX_RETURN_IF_ERROR(Push(result));
  if (Reachable()) e_.Load(op, off);
  return Error();
}

Error Compiler::Store(Op op, uint32_t natural, VT value) {
  uint64_t off = 0;
  QX_RETURN_IF_ERROR(MemArg(natural, &off));
  QX_RETURN_IF_ERROR(PopExpect(value));
  QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
  if (Reachable()) {
    e_.Emit(op);
    e_.Imm(off);
  }
  return Error();
}

// --- constants and numeric instructions ---

Error Compiler::Const(uint8_t op) {
  uint64_t bits = 0;
  VT t = VT::kUnknown;
  if (op == 0x41) {
    bits = static_cast<uint32_t>(r_.S32());
    t = VT::kI32;
  } else if (op == 0x42) {
    bits = static_cast<uint64_t>(r_.S64());
    t = VT::kI64;
  } else if (op == 0x43) {
    bits = r_.Fixed32();
    t = VT::kF32;
  } else {
    bits = r_.Fixed64();
    t = VT::kF64;
  }
  if (!r_.ok()) return Malformed();
  QX_RETURN_IF_ERROR(Push(t));
  if (Reachable()) {
    e_.Emit(Op::kConst);
    e_.Imm(bits);
  }
  return Error();
}

Error Compiler::Numeric(Op op) {
  const char* p = NumericTypes(op);
  VT in[2];
  int n = 0;
  while (*p != '>') in[n++] = TypeOfChar(*p++);
  VT out = TypeOfChar(p[1]);
  for (int i = n; i-- > 0;) QX_RETURN_IF_ERROR(PopExpect(in[i]));
  QX_RETURN_IF_ERROR(Push(out));
  if (Reachable()) e_.Numeric(op);
  return Error();
}

// --- the 0xFC prefix ---

Error Compiler::Prefixed() {
  uint32_t sub = r_.U32();
  if (!r_.ok()) return Malformed();
  if (sub <= 7) return Numeric(static_cast<Op>(kFirstSatOp + sub));
  switch (sub) {
    case 8: {  // memory.init
      uint32_t seg = r_.U32();
      if (!r_.ok()) return Malformed();
      QX_RETURN_IF_ERROR(ZeroByte());
      if (m_.memories.empty()) return Invalid("unknown memory 0");
      if (!ctx_.has_data_count) {
        return MalformedError("data count section required", instr_offset_);
      }
      if (seg >= ctx_.data_count) return Invalid("unknown data segment");
      for (int i = 0; i < 3; ++i) QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
      if (Reachable()) {
        e_.Emit(Op::kMemoryInit);
        e_.Imm(seg);
      }
      return Error();
    }
    case 9: {  // data.drop
      uint32_t seg = r_.U32();
      if (!r_.ok()) return Malformed();
      if (!ctx_.has_data_count) {
        return MalformedError("data count section required", instr_offset_);
      }
      if (seg >= ctx_.data_count) return Invalid("unknown data segment");
      if (Reachable()) {
        e_.Emit(Op::kDataDrop);
        e_.Imm(seg);
      }
      return Error();
    }
    case 10:  // memory.copy
    case 11:  // memory.fill
      QX_RETURN_IF_ERROR(ZeroByte());
      if (sub == 10) QX_RETURN_IF_ERROR(ZeroByte());
      if (m_.memories.empty()) return Invalid("unknown memory 0");
      for (int i = 0; i < 3; ++i) QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
      if (Reachable()) e_.Emit(sub == 10 ? Op::kMemoryCopy : Op::kMemoryFill);
      return Error();
    default:
      return MalformedError("unsupported instruction", instr_offset_);
  }
}

}  // namespace

Error CompileFunction(const CompileContext& ctx, Reader body, FuncCode* code) {
  Compiler c(ctx, body, code);
  return c.Run();
}

}  // namespace qx::wasm::detail
