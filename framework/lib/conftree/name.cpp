#include "framework/lib/conftree/name.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

namespace qx::conftree {

static_assert(std::endian::native == std::endian::little,
              "an inline Name keeps its length in the word's low byte, its characters after");

Name::Name(std::string_view text) {
  // The empty name holds nothing, so that values without a place cost no text.
  if (!text.empty()) word_ = reinterpret_cast<uintptr_t>(new Rep{{1}, std::string(text)});
}

Name Name::Position(size_t i) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  const size_t len = static_cast<size_t>(end - buf);
  if (len > kInlineDigits) return Name(std::string_view(buf, len));
  // A long list's entries each have a position of their own: a text made for each would
  // cost an allocation and its memory per entry for a few digits.
  Name name;
  name.word_ = (len << 1) | kInline;
  std::memcpy(reinterpret_cast<char*>(&name.word_) + 1, buf, len);
  return name;
}

Name& Name::operator=(const Name& other) noexcept {
  other.Hold();
  Drop();
  word_ = other.word_;
  return *this;
}

Name& Name::operator=(Name&& other) noexcept {
  if (this != &other) {
    Drop();
    word_ = std::exchange(other.word_, 0);
  }
  return *this;
}

void Name::Drop() noexcept {
  // The last holder frees the text; acquire pairs with the other holders' releases so that
  // their reads of it happen before the free.
  if (word_ != 0 && !(word_ & kInline) && rep()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete rep();
  word_ = 0;
}

Name NameTable::Of(std::string_view text) {
  auto it = names_.find(text);
  if (it != names_.end()) return it->second;
  Name name(text);
  names_.emplace(name.str(), name);
  return name;
}

Name NameTable::OfPosition(size_t i) {
  // Small positions recur in every short list of a file (its headers, its assertions) and
  // share one text each; a large one is mostly one long list's own, and its Name holds its
  // digits itself, with no table entry or text to make.
  if (i >= kSharedPositions) return Name::Position(i);
  if (positions_.size() <= i) positions_.resize(i + 1);
  Name& name = positions_[i];
  if (name.empty()) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
    name = Of(std::string_view(buf, static_cast<size_t>(end - buf)));
  }
  return name;
}

}  // namespace qx::conftree
