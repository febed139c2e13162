// Peephole fusion, branch patching and fuel charges of the instruction records.
//
// Fusion looks only at the last one or two instructions emitted and only when nothing was
// appended after them (their immediates end at Here()), so a fused record always replaces a
// pair that would have run back to back.
#include "platform/wasm/emitter.h"

namespace qx::wasm::detail {

void Emitter::LocalGet(uint32_t index) {
  if (prev_op_ == Op::kLocalGet && prev_pos_ + 2 == Here()) {
    Rewrite(prev_pos_, Op::kLocalGet2);
    prev_op_ = Op::kLocalGet2;
  } else if (prev_op_ == Op::kLocalSet && prev_pos_ + 2 == Here()) {
    Rewrite(prev_pos_, Op::kLocalSetGet);
    prev_op_ = Op::kLocalSetGet;
  } else {
    Emit(Op::kLocalGet);
  }
  Imm(index);
}

void Emitter::Load(Op op, uint64_t offset) {
  if (op == Op::kLoad32 && prev_op_ == Op::kLocalGet && prev_pos_ + 2 == Here()) {
    Rewrite(prev_pos_, Op::kLocalGetLoad32);
    prev_op_ = Op::kLocalGetLoad32;
  } else {
    Emit(op);
  }
  Imm(offset);
}

void Emitter::Numeric(Op op) {
  if (op == Op::kI32Add && prev_op_ == Op::kConst && prev_pos_ + 2 == Here()) {
    uint64_t c = code_[prev_pos_ + 1].u;
    if (prev2_op_ == Op::kLocalGet && prev2_pos_ + 2 == prev_pos_) {
      code_.resize(prev_pos_);
      Rewrite(prev2_pos_, Op::kLocalGetI32AddConst);
      Imm(c);
      prev_op_ = Op::kLocalGetI32AddConst;
      prev_pos_ = prev2_pos_;
      prev2_op_ = Op::kCount;
      return;
    }
    Rewrite(prev_pos_, Op::kI32AddConst);
    prev_op_ = Op::kI32AddConst;
    return;
  }
  Emit(op);
}

// The comparisons a br_if right after them fuses with, into the record k<comparison>BrIf.
#define QX_WASM_BR_IF_FUSIONS_(X) \
  X(I32Eqz) X(I32Ne) X(I32Eq) X(I32LtU) X(I32LtS) X(I32GeU) X(I32GeS)

uint32_t Emitter::BrIf() {
  Op fused = Op::kCount;
  if (prev_pos_ + 1 == Here()) {
#define QX_WASM_FUSE_(cmp) \
  if (prev_op_ == Op::k##cmp) fused = Op::k##cmp##BrIf;
    QX_WASM_BR_IF_FUSIONS_(QX_WASM_FUSE_)
#undef QX_WASM_FUSE_
  }
  if (fused == Op::kCount) return Emit(Op::kBrIf);
  Rewrite(prev_pos_, fused);
  prev_op_ = Op::kCount;
  return prev_pos_;
}

#undef QX_WASM_BR_IF_FUSIONS_

void Emitter::Forward(uint32_t* head, uint32_t instr) {
  patches_.push_back(Patch{instr, Here(), *head});
  *head = static_cast<uint32_t>(patches_.size() - 1);
  Imm(0);
}

void Emitter::ResolveForward(uint32_t* head, uint32_t target) {
  for (uint32_t p = *head; p != kNoPatch; p = patches_[p].next) {
    code_[patches_[p].slot].i =
        static_cast<int64_t>(target) - static_cast<int64_t>(patches_[p].instr);
  }
  *head = kNoPatch;
}

// A charge at a function's entry or a loop's head costs the instructions emitted up to the end
// of that function or loop, less those of the loops inside it, which charge for themselves.
// Each instruction is thus paid for once per time it may run.
void Emitter::OpenFuel() {
  Emit(Op::kFuel);
  fuel_.push_back(FuelPoint{Here(), 1});
  Imm(0);
}

void Emitter::CloseFuel() {
  code_[fuel_.back().slot].u = fuel_.back().cost;
  fuel_.pop_back();
}

}  // namespace qx::wasm::detail
