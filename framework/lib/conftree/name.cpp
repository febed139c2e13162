#include "framework/lib/conftree/name.h"

#include <charconv>
#include <utility>

namespace qx::conftree {

Name::Name(std::string_view text) {
  // The empty name holds nothing, so that values without a place cost no text.
  if (!text.empty()) rep_ = new Rep{{1}, std::string(text)};
}

Name& Name::operator=(const Name& other) noexcept {
  other.Hold();
  Drop();
  rep_ = other.rep_;
  return *this;
}

Name& Name::operator=(Name&& other) noexcept {
  if (this != &other) {
    Drop();
    rep_ = std::exchange(other.rep_, nullptr);
  }
  return *this;
}

const std::string& Name::Empty() {
  static const std::string kEmpty;
  return kEmpty;
}

void Name::Drop() noexcept {
  // The last holder frees the text; acquire pairs with the other holders' releases so that
  // their reads of it happen before the free.
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
  rep_ = nullptr;
}

Name NameTable::Of(std::string_view text) {
  auto it = names_.find(text);
  if (it != names_.end()) return it->second;
  Name name(text);
  names_.emplace(name.str(), name);
  return name;
}

Name NameTable::OfPosition(size_t i) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  // Small positions recur in every short list of a file (its headers, its assertions) and
  // are worth sharing; a large one is mostly one long list's own, where a table entry per
  // position would cost a lookup, an insertion and its memory for nothing shared.
  if (i >= kSharedPositions) return Name(text);
  if (positions_.size() <= i) positions_.resize(i + 1);
  Name& name = positions_[i];
  if (name.empty()) name = Of(text);
  return name;
}

}  // namespace qx::conftree
