// Building one function's instruction records (code.h), internal to platform/wasm.
//
// The compiler validates and decides what to emit; the Emitter lays the records down:
// - Emit(op) appends an instruction and returns its position; Imm and Ptr append immediates.
// - Peephole fusion: LocalGet, Load, Numeric and BrIf merge an instruction into the one just
//   emitted when the pair has a fused record (code.h's fused forms). Label() marks a branch
//   target, across which nothing is fused.
// - Branch offsets: a backward branch gets its offset at once; a forward one joins a list whose
//   head the caller keeps (one per open block) and is patched by ResolveForward.
// - Fuel: OpenFuel emits a charge whose cost counts every instruction emitted until the
//   matching CloseFuel, less those charged by points opened inside it.
// Take() hands over the records; the Emitter is then empty.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wasm/code.h"

namespace qx::wasm::detail {

class Emitter {
 public:
  // The end of a forward-branch list.
  static constexpr uint32_t kNoPatch = UINT32_MAX;

  Emitter() : h_(HandlerTable()) {}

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
  void Ptr(const void* p) {
    Slot s;
    s.ptr = p;
    code_.push_back(s);
  }

  // Marks the current position as a branch target: no fusion may reach across it.
  void Label() {
    prev_op_ = Op::kCount;
    prev2_op_ = Op::kCount;
  }

  // local.get `index`, fused with a local.get or local.set just before it.
  void LocalGet(uint32_t index);
  // A load `op` at `offset`, fused with a local.get just before an i32 load.
  void Load(Op op, uint64_t offset);
  // A numeric `op`, an i32.add fused with the constant (and local.get) just before it.
  void Numeric(Op op);
  // A br_if without drops, fused with the comparison just before it; returns the position of
  // the branching instruction, whose offset slot the caller appends next.
  uint32_t BrIf();

  // Appends the offset slot of the branch at `instr` to the earlier position `target`.
  void Backward(uint32_t instr, uint32_t target) {
    Imm(static_cast<uint64_t>(static_cast<int64_t>(target) - static_cast<int64_t>(instr)));
  }
  // Appends a placeholder offset slot of the branch at `instr` to the list at `*head`.
  void Forward(uint32_t* head, uint32_t instr);
  // Points every branch of the list at `*head` to `target`; the list is then empty.
  void ResolveForward(uint32_t* head, uint32_t target);
  // Points the branch at `instr`, whose offset is its first immediate, to the current position.
  void PointHere(uint32_t instr) {
    code_[instr + 1].i = static_cast<int64_t>(Here()) - static_cast<int64_t>(instr);
  }

  void OpenFuel();
  void CloseFuel();

  std::vector<Slot> Take() { return std::move(code_); }

 private:
  // Rewrites the instruction at `pos` into `op`, keeping its immediates.
  void Rewrite(uint32_t pos, Op op) { code_[pos].handler = h_[static_cast<uint16_t>(op)]; }

  struct Patch {
    uint32_t instr;  // position of the branching instruction
    uint32_t slot;   // slot holding its offset
    uint32_t next;
  };
  struct FuelPoint {
    uint32_t slot;  // the charge's immediate
    uint64_t cost;
  };

  const void* const* h_;
  std::vector<Slot> code_;
  std::vector<Patch> patches_;
  std::vector<FuelPoint> fuel_;  // the function's and the open loops' charges, innermost last
  Op prev_op_ = Op::kCount;
  uint32_t prev_pos_ = 0;
  Op prev2_op_ = Op::kCount;
  uint32_t prev2_pos_ = 0;
};

}  // namespace qx::wasm::detail
