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
#include "platform/wasm/limits.h"

namespace qx::wasm::detail {
namespace {

using VT = ValType;

constexpr uint32_t kNone = UINT32_MAX;

// Operand and result types of the one-byte numeric opcodes 0x45..0xC4 and of the saturating
// conversions: "ab>c" (one or two inputs, one output; i=i32 I=i64 f=f32 F=f64).
const char* NumericSignature(uint8_t op) {
  if (op == 0x45) return "i>i";
  if (op <= 0x4F) return "ii>i";
  if (op == 0x50) return "I>i";
  if (op <= 0x5A) return "II>i";
  if (op <= 0x60) return "ff>i";
  if (op <= 0x66) return "FF>i";
  if (op <= 0x69) return "i>i";
  if (op <= 0x78) return "ii>i";
  if (op <= 0x7B) return "I>I";
  if (op <= 0x8A) return "II>I";
  if (op <= 0x91) return "f>f";
  if (op <= 0x98) return "ff>f";
  if (op <= 0x9F) return "F>F";
  if (op <= 0xA6) return "FF>F";
  static constexpr const char* kConv[] = {"I>i", "f>i", "f>i", "F>i", "F>i", "i>I", "i>I", "f>I",
                                          "f>I", "F>I", "F>I", "i>f", "i>f", "I>f", "I>f", "F>f",
                                          "i>F", "i>F", "I>F", "I>F", "f>F", "f>i", "F>I", "i>f",
                                          "I>F", "i>i", "i>i", "I>I", "I>I", "I>I"};
  return kConv[op - 0xA7];
}

const char* SatSignature(uint32_t sub) {
  static constexpr const char* kSat[] = {"f>i", "f>i", "F>i", "F>i", "f>I", "f>I", "F>I", "F>I"};
  return kSat[sub];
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

struct Patch {
  uint32_t instr;  // position of the branching instruction
  uint32_t slot;   // slot holding its offset
  uint32_t next;
};

class Compiler {
 public:
  Compiler(const CompileContext& ctx, Reader body, FuncCode* out)
      : m_(*ctx.module), ctx_(ctx), r_(body), out_(out), h_(HandlerTable()) {}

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
    if (ctx_.metered) OpenFuel();
    QX_RETURN_IF_ERROR(Body());
    if (ctx_.metered) CloseFuel();
    out_->frame_slots = static_cast<uint32_t>(locals_.size()) + max_height_ + 1;
    out_->code = std::move(code_);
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

  // --- emission ---
  uint32_t Here() const { return static_cast<uint32_t>(code_.size()); }
  uint32_t Emit(Op op) {
    uint32_t at = Here();
    Slot s;
    s.handler = h_[static_cast<uint16_t>(op)];
    code_.push_back(s);
    if (!fuel_.empty()) ++fuel_.back().cost;
    prev2_op_ = prev_op_;
    prev2_pos_ = prev_pos_;
    prev_op_ = op;
    prev_pos_ = at;
    return at;
  }
  void Imm(uint64_t v) {
    Slot s;
    s.u = v;
    code_.push_back(s);
  }
  // Fuel (wasm.h): a charge at a function's entry or a loop's head costs the instructions
  // emitted up to the end of that function or loop, less those of the loops inside it, which
  // charge for themselves. Each instruction is thus paid for once per time it may run.
  void OpenFuel() {
    Emit(Op::kFuel);
    fuel_.push_back(FuelPoint{Here(), 1});
    Imm(0);
  }
  void CloseFuel() {
    code_[fuel_.back().slot].u = fuel_.back().cost;
    fuel_.pop_back();
  }

  // Marks the current position as a branch target: no fusion may reach across it.
  void Label() {
    prev_op_ = Op::kCount;
    prev2_op_ = Op::kCount;
  }
  // Rewrites the last instruction (at prev_pos_) into `op`, keeping its immediates.
  void Rewrite(uint32_t pos, Op op) { code_[pos].handler = h_[static_cast<uint16_t>(op)]; }
  void Truncate(uint32_t pos) { code_.resize(pos); }

  void AddPatch(Ctrl& c, uint32_t instr, uint32_t slot) {
    patches_.push_back(Patch{instr, slot, c.patches});
    c.patches = static_cast<uint32_t>(patches_.size() - 1);
  }
  void ResolvePatches(Ctrl& c, uint32_t target) {
    for (uint32_t p = c.patches; p != kNone; p = patches_[p].next) {
      code_[patches_[p].slot].i =
          static_cast<int64_t>(target) - static_cast<int64_t>(patches_[p].instr);
    }
    c.patches = kNone;
  }

  // Emits the offset slot of a branch from `instr` to the label of `c`.
  void BranchTarget(Ctrl& c, uint32_t instr) {
    if (c.kind == Kind::kLoop) {
      Imm(static_cast<uint64_t>(static_cast<int64_t>(c.loop_target) - static_cast<int64_t>(instr)));
    } else {
      AddPatch(c, instr, Here());
      Imm(0);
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
      Emit(Op::kReturn);
      Imm(c.nresults);
      return;
    }
    uint32_t keep = LabelArity(c);
    uint32_t drop = static_cast<uint32_t>(vals_.size()) - keep - c.height;
    uint32_t at = Emit(drop == 0 ? Op::kBr : Op::kBrDK);
    BranchTarget(c, at);
    if (drop != 0) {
      Imm(drop);
      Imm(keep);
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
    Ctrl c{kind,   false, !Reachable(), static_cast<uint32_t>(vals_.size()),
           params, np,    results,      nr,
           Here(), kNone, kNone,        false};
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

  Error Load(Op op, uint32_t natural, VT result) {
    uint64_t off = 0;
    QX_RETURN_IF_ERROR(MemArg(natural, &off));
    QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
    QX_RETURN_IF_ERROR(Push(result));
    if (Reachable()) {
      if (op == Op::kLoad32 && prev_op_ == Op::kLocalGet && prev_pos_ + 2 == Here()) {
        Rewrite(prev_pos_, Op::kLocalGetLoad32);
        prev_op_ = Op::kLocalGetLoad32;
        Imm(off);
        return Error();
      }
      Emit(op);
      Imm(off);
    }
    return Error();
  }

  Error Store(Op op, uint32_t natural, VT value) {
    uint64_t off = 0;
    QX_RETURN_IF_ERROR(MemArg(natural, &off));
    QX_RETURN_IF_ERROR(PopExpect(value));
    QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
    if (Reachable()) {
      Emit(op);
      Imm(off);
    }
    return Error();
  }

  Error ZeroByte() {
    uint8_t b = r_.U8();
    if (!r_.ok()) return Malformed();
    if (b != 0) return MalformedError("zero byte expected", r_.offset());
    return Error();
  }

  Error Numeric(const char* sig, Op op) {
    const char* p = sig;
    VT in[2];
    int n = 0;
    while (*p != '>') in[n++] = TypeOfChar(*p++);
    VT out = TypeOfChar(p[1]);
    for (int i = n; i-- > 0;) QX_RETURN_IF_ERROR(PopExpect(in[i]));
    QX_RETURN_IF_ERROR(Push(out));
    if (!Reachable()) return Error();
    if (op == Op::kI32Add && prev_op_ == Op::kConst && prev_pos_ + 2 == Here()) {
      uint64_t c = code_[prev_pos_ + 1].u;
      if (prev2_op_ == Op::kLocalGet && prev2_pos_ + 2 == prev_pos_) {
        Truncate(prev_pos_);
        Rewrite(prev2_pos_, Op::kLocalGetI32AddConst);
        Imm(c);
        prev_op_ = Op::kLocalGetI32AddConst;
        prev_pos_ = prev2_pos_;
        prev2_op_ = Op::kCount;
        return Error();
      }
      Rewrite(prev_pos_, Op::kI32AddConst);
      prev_op_ = Op::kI32AddConst;
      return Error();
    }
    Emit(op);
    return Error();
  }

  Error Body();

  const Module& m_;
  const CompileContext& ctx_;
  Reader r_;
  FuncCode* out_;
  const void* const* h_;
  std::vector<VT> locals_;
  std::vector<VT> vals_;
  std::vector<Ctrl> ctrls_;
  std::vector<Patch> patches_;
  std::vector<Slot> code_;
  struct FuelPoint {
    uint32_t slot;  // the charge's immediate
    uint64_t cost;
  };
  std::vector<FuelPoint> fuel_;  // the function's and the open loops' charges, innermost last
  uint32_t max_height_ = 0;
  size_t instr_offset_ = 0;
  Op prev_op_ = Op::kCount;
  uint32_t prev_pos_ = 0;
  Op prev2_op_ = Op::kCount;
  uint32_t prev2_pos_ = 0;
};

Error Compiler::Body() {
  while (true) {
    if (r_.AtEnd()) {
      return MalformedError("unexpected end of section or function", r_.offset());
    }
    instr_offset_ = r_.offset();
    uint8_t op = r_.U8();
    switch (op) {
      case 0x00:  // unreachable
        if (Reachable()) Emit(Op::kUnreachable);
        SetUnreachable();
        break;
      case 0x01:  // nop
        break;
      case 0x02:    // block
      case 0x03:    // loop
      case 0x04: {  // if
        const VT* params = nullptr;
        const VT* results = nullptr;
        uint32_t np = 0, nr = 0;
        QX_RETURN_IF_ERROR(ReadBlockType(&params, &np, &results, &nr));
        uint32_t else_instr = kNone;
        if (op == 0x04) {
          QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
          if (Reachable()) {
            else_instr = Emit(Op::kBrUnless);
            Imm(0);
          }
        }
        Kind kind = op == 0x02 ? Kind::kBlock : op == 0x03 ? Kind::kLoop : Kind::kIf;
        QX_RETURN_IF_ERROR(PushCtrl(kind, params, np, results, nr));
        ctrls_.back().else_instr = else_instr;
        if (kind == Kind::kLoop) {
          Label();
          if (ctx_.metered && Reachable()) {
            OpenFuel();
            ctrls_.back().fuel = true;
          }
        }
        break;
      }
      case 0x05: {  // else
        Ctrl& c = ctrls_.back();
        if (c.kind != Kind::kIf) return Invalid("else without if");
        QX_RETURN_IF_ERROR(CheckFrameEnd(c));
        if (Reachable()) {
          uint32_t at = Emit(Op::kBr);
          AddPatch(c, at, Here());
          Imm(0);
        }
        if (c.else_instr != kNone) {
          code_[c.else_instr + 1].i =
              static_cast<int64_t>(Here()) - static_cast<int64_t>(c.else_instr);
          c.else_instr = kNone;
        }
        c.unreachable = false;
        c.kind = Kind::kElse;
        Label();
        vals_.resize(c.height);
        QX_RETURN_IF_ERROR(PushTypes(c.params, c.nparams));
        break;
      }
      case 0x0B: {  // end
        Ctrl& c = ctrls_.back();
        QX_RETURN_IF_ERROR(CheckFrameEnd(c));
        if (c.fuel) CloseFuel();
        if (c.kind == Kind::kIf) {
          // Without else the false arm passes the parameters through as the results.
          if (c.nparams != c.nresults) return TypeMismatch();
          for (uint32_t i = 0; i < c.nparams; ++i) {
            if (c.params[i] != c.results[i]) return TypeMismatch();
          }
          if (c.else_instr != kNone) {
            code_[c.else_instr + 1].i =
                static_cast<int64_t>(Here()) - static_cast<int64_t>(c.else_instr);
          }
        }
        if (c.kind == Kind::kFunc) {
          if (Reachable()) {
            Emit(Op::kReturn);
            Imm(c.nresults);
          }
          if (!r_.AtEnd()) return MalformedError("section size mismatch", r_.offset());
          ctrls_.pop_back();
          return Error();
        }
        // Code after the end is reachable when the frame's end was or a branch targets it.
        ResolvePatches(c, Here());
        Label();
        Ctrl done = c;
        ctrls_.pop_back();
        QX_RETURN_IF_ERROR(PushTypes(done.results, done.nresults));
        break;
      }
      case 0x0C: {  // br
        uint32_t depth = r_.U32();
        if (!r_.ok()) return Malformed();
        Ctrl* c = nullptr;
        QX_RETURN_IF_ERROR(LabelAt(depth, &c));
        QX_RETURN_IF_ERROR(PopTypes(LabelTypes(*c), LabelArity(*c)));
        QX_RETURN_IF_ERROR(PushTypes(LabelTypes(*c), LabelArity(*c)));
        if (Reachable()) EmitBr(*c);
        SetUnreachable();
        break;
      }
      case 0x0D: {  // br_if
        uint32_t depth = r_.U32();
        if (!r_.ok()) return Malformed();
        Ctrl* c = nullptr;
        QX_RETURN_IF_ERROR(LabelAt(depth, &c));
        QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
        QX_RETURN_IF_ERROR(PopTypes(LabelTypes(*c), LabelArity(*c)));
        QX_RETURN_IF_ERROR(PushTypes(LabelTypes(*c), LabelArity(*c)));
        if (!Reachable()) break;
        if (c->kind == Kind::kFunc) {
          // br_if to the function's label: a conditional return.
          uint32_t at = Emit(Op::kBrUnless);
          Imm(4);
          (void)at;
          Emit(Op::kReturn);
          Imm(c->nresults);
          Label();
          break;
        }
        uint32_t keep = LabelArity(*c);
        uint32_t drop = static_cast<uint32_t>(vals_.size()) - keep - c->height;
        if (drop == 0) {
          Op fused = Op::kCount;
          uint32_t at = prev_pos_;
          if (prev_pos_ + 1 == Here()) {
            switch (prev_op_) {
              case Op::kI32Eqz:
                fused = Op::kI32EqzBrIf;
                break;
              case Op::kI32Ne:
                fused = Op::kI32NeBrIf;
                break;
              case Op::kI32Eq:
                fused = Op::kI32EqBrIf;
                break;
              case Op::kI32LtU:
                fused = Op::kI32LtUBrIf;
                break;
              case Op::kI32LtS:
                fused = Op::kI32LtSBrIf;
                break;
              case Op::kI32GeU:
                fused = Op::kI32GeUBrIf;
                break;
              case Op::kI32GeS:
                fused = Op::kI32GeSBrIf;
                break;
              default:
                break;
            }
          }
          if (fused != Op::kCount) {
            Rewrite(at, fused);
            prev_op_ = Op::kCount;
          } else {
            at = Emit(Op::kBrIf);
          }
          BranchTarget(*c, at);
        } else {
          uint32_t at = Emit(Op::kBrIfDK);
          BranchTarget(*c, at);
          Imm(drop);
          Imm(keep);
        }
        break;
      }
      case 0x0E: {  // br_table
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
          uint32_t at = Emit(Op::kBrTable);
          Imm(n);
          // The label values are still on the stack here (popped above only for checking).
          uint32_t height = static_cast<uint32_t>(vals_.size()) + arity;
          for (uint32_t d : depths) {
            Ctrl& c = ctrls_[ctrls_.size() - 1 - d];
            if (c.kind == Kind::kFunc) {
              Imm(0);
              Imm(UINT64_MAX);  // drop marker: return
              Imm(arity);
              continue;
            }
            BranchTarget(c, at);
            Imm(height - arity - c.height);
            Imm(arity);
          }
        }
        SetUnreachable();
        break;
      }
      case 0x0F: {  // return
        Ctrl& f = ctrls_.front();
        QX_RETURN_IF_ERROR(PopTypes(f.results, f.nresults));
        if (Reachable()) {
          Emit(Op::kReturn);
          Imm(f.nresults);
        }
        SetUnreachable();
        break;
      }
      case 0x10: {  // call
        uint32_t idx = r_.U32();
        if (!r_.ok()) return Malformed();
        if (idx >= m_.func_types.size()) return Invalid("unknown function");
        const FuncType& t = m_.types[m_.func_types[idx]];
        QX_RETURN_IF_ERROR(PopTypes(t.params.data(), static_cast<uint32_t>(t.params.size())));
        QX_RETURN_IF_ERROR(PushTypes(t.results.data(), static_cast<uint32_t>(t.results.size())));
        if (Reachable()) {
          if (idx < m_.num_imported_funcs) {
            Emit(Op::kCallImport);
            Imm(idx);
          } else {
            Emit(Op::kCall);
            Slot s;
            s.ptr = &m_.codes[idx - m_.num_imported_funcs];
            code_.push_back(s);
          }
        }
        break;
      }
      case 0x11: {  // call_indirect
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
          Emit(Op::kCallIndirect);
          Imm(m_.type_ids[type]);
        }
        break;
      }
      case 0x1A: {  // drop
        VT t = VT::kUnknown;
        QX_RETURN_IF_ERROR(Pop(&t));
        if (Reachable()) Emit(Op::kDrop);
        break;
      }
      case 0x1B:    // select
      case 0x1C: {  // select with a type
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
        if (Reachable()) Emit(Op::kSelect);
        break;
      }
      case 0x20: {  // local.get
        uint32_t idx = r_.U32();
        if (!r_.ok()) return Malformed();
        if (idx >= locals_.size()) return Invalid("unknown local");
        QX_RETURN_IF_ERROR(Push(locals_[idx]));
        if (!Reachable()) break;
        if (prev_op_ == Op::kLocalGet && prev_pos_ + 2 == Here()) {
          Rewrite(prev_pos_, Op::kLocalGet2);
          prev_op_ = Op::kLocalGet2;
          Imm(idx);
        } else if (prev_op_ == Op::kLocalSet && prev_pos_ + 2 == Here()) {
          Rewrite(prev_pos_, Op::kLocalSetGet);
          prev_op_ = Op::kLocalSetGet;
          Imm(idx);
        } else {
          Emit(Op::kLocalGet);
          Imm(idx);
        }
        break;
      }
      case 0x21:    // local.set
      case 0x22: {  // local.tee
        uint32_t idx = r_.U32();
        if (!r_.ok()) return Malformed();
        if (idx >= locals_.size()) return Invalid("unknown local");
        QX_RETURN_IF_ERROR(PopExpect(locals_[idx]));
        if (op == 0x22) QX_RETURN_IF_ERROR(Push(locals_[idx]));
        if (Reachable()) {
          Emit(op == 0x21 ? Op::kLocalSet : Op::kLocalTee);
          Imm(idx);
        }
        break;
      }
      case 0x23: {  // global.get
        uint32_t idx = r_.U32();
        if (!r_.ok()) return Malformed();
        if (idx >= m_.globals.size()) return Invalid("unknown global");
        QX_RETURN_IF_ERROR(Push(m_.globals[idx].type));
        if (Reachable()) {
          Emit(Op::kGlobalGet);
          Imm(idx);
        }
        break;
      }
      case 0x24: {  // global.set
        uint32_t idx = r_.U32();
        if (!r_.ok()) return Malformed();
        if (idx >= m_.globals.size()) return Invalid("unknown global");
        if (!m_.globals[idx].mut) return Invalid("global is immutable");
        QX_RETURN_IF_ERROR(PopExpect(m_.globals[idx].type));
        if (Reachable()) {
          Emit(Op::kGlobalSet);
          Imm(idx);
        }
        break;
      }
      case 0x28:
        QX_RETURN_IF_ERROR(Load(Op::kLoad32, 2, VT::kI32));
        break;
      case 0x29:
        QX_RETURN_IF_ERROR(Load(Op::kLoad64, 3, VT::kI64));
        break;
      case 0x2A:
        QX_RETURN_IF_ERROR(Load(Op::kLoad32, 2, VT::kF32));
        break;
      case 0x2B:
        QX_RETURN_IF_ERROR(Load(Op::kLoad64, 3, VT::kF64));
        break;
      case 0x2C:
        QX_RETURN_IF_ERROR(Load(Op::kLoad8S, 0, VT::kI32));
        break;
      case 0x2D:
        QX_RETURN_IF_ERROR(Load(Op::kLoad8U, 0, VT::kI32));
        break;
      case 0x2E:
        QX_RETURN_IF_ERROR(Load(Op::kLoad16S, 1, VT::kI32));
        break;
      case 0x2F:
        QX_RETURN_IF_ERROR(Load(Op::kLoad16U, 1, VT::kI32));
        break;
      case 0x30:
        QX_RETURN_IF_ERROR(Load(Op::kLoad8S, 0, VT::kI64));
        break;
      case 0x31:
        QX_RETURN_IF_ERROR(Load(Op::kLoad8U, 0, VT::kI64));
        break;
      case 0x32:
        QX_RETURN_IF_ERROR(Load(Op::kLoad16S, 1, VT::kI64));
        break;
      case 0x33:
        QX_RETURN_IF_ERROR(Load(Op::kLoad16U, 1, VT::kI64));
        break;
      case 0x34:
        QX_RETURN_IF_ERROR(Load(Op::kLoad32S, 2, VT::kI64));
        break;
      case 0x35:
        QX_RETURN_IF_ERROR(Load(Op::kLoad32, 2, VT::kI64));
        break;
      case 0x36:
        QX_RETURN_IF_ERROR(Store(Op::kStore32, 2, VT::kI32));
        break;
      case 0x37:
        QX_RETURN_IF_ERROR(Store(Op::kStore64, 3, VT::kI64));
        break;
      case 0x38:
        QX_RETURN_IF_ERROR(Store(Op::kStore32, 2, VT::kF32));
        break;
      case 0x39:
        QX_RETURN_IF_ERROR(Store(Op::kStore64, 3, VT::kF64));
        break;
      case 0x3A:
        QX_RETURN_IF_ERROR(Store(Op::kStore8, 0, VT::kI32));
        break;
      case 0x3B:
        QX_RETURN_IF_ERROR(Store(Op::kStore16, 1, VT::kI32));
        break;
      case 0x3C:
        QX_RETURN_IF_ERROR(Store(Op::kStore8, 0, VT::kI64));
        break;
      case 0x3D:
        QX_RETURN_IF_ERROR(Store(Op::kStore16, 1, VT::kI64));
        break;
      case 0x3E:
        QX_RETURN_IF_ERROR(Store(Op::kStore32, 2, VT::kI64));
        break;
      case 0x3F:    // memory.size
      case 0x40: {  // memory.grow
        QX_RETURN_IF_ERROR(ZeroByte());
        if (m_.memories.empty()) return Invalid("unknown memory 0");
        if (op == 0x40) QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
        QX_RETURN_IF_ERROR(Push(VT::kI32));
        if (Reachable()) Emit(op == 0x3F ? Op::kMemorySize : Op::kMemoryGrow);
        break;
      }
      case 0x41:
      case 0x42:
      case 0x43:
      case 0x44: {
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
          Emit(Op::kConst);
          Imm(bits);
        }
        break;
      }
      case 0xFC: {
        uint32_t sub = r_.U32();
        if (!r_.ok()) return Malformed();
        if (sub <= 7) {
          QX_RETURN_IF_ERROR(Numeric(SatSignature(sub), static_cast<Op>(kFirstSatOp + sub)));
          break;
        }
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
              Emit(Op::kMemoryInit);
              Imm(seg);
            }
            break;
          }
          case 9: {  // data.drop
            uint32_t seg = r_.U32();
            if (!r_.ok()) return Malformed();
            if (!ctx_.has_data_count) {
              return MalformedError("data count section required", instr_offset_);
            }
            if (seg >= ctx_.data_count) return Invalid("unknown data segment");
            if (Reachable()) {
              Emit(Op::kDataDrop);
              Imm(seg);
            }
            break;
          }
          case 10:    // memory.copy
          case 11: {  // memory.fill
            QX_RETURN_IF_ERROR(ZeroByte());
            if (sub == 10) QX_RETURN_IF_ERROR(ZeroByte());
            if (m_.memories.empty()) return Invalid("unknown memory 0");
            for (int i = 0; i < 3; ++i) QX_RETURN_IF_ERROR(PopExpect(VT::kI32));
            if (Reachable()) Emit(sub == 10 ? Op::kMemoryCopy : Op::kMemoryFill);
            break;
          }
          default:
            return MalformedError("unsupported instruction", instr_offset_);
        }
        break;
      }
      default:
        if (op >= 0x45 && op <= 0xC4) {
          QX_RETURN_IF_ERROR(
              Numeric(NumericSignature(op), static_cast<Op>(kFirstNumericOp + (op - 0x45))));
          break;
        }
        if (!r_.ok()) return Malformed();
        return MalformedError("illegal opcode", instr_offset_);
    }
    if (!r_.ok()) return Malformed();
  }
}

}  // namespace

Error CompileFunction(const CompileContext& ctx, Reader body, FuncCode* code) {
  Compiler c(ctx, body, code);
  return c.Run();
}

}  // namespace qx::wasm::detail
