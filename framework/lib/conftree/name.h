// `Name`: the name under which a tree holds a value, shared rather than copied.
//
// A tree built from a file of many items holds the same few field names once per item. A Name
// is a handle on one immutable text: copies share it, so a value's name and its table's key
// are one text, and a `NameTable` gives every key of one build the text made the first time.
// The share count is atomic (several tasks may read, and so copy names of, one tree at once).
// An empty Name holds no text.
//
//   NameTable names;
//   Name a = names.Of("request"), b = names.Of("request");  // one text, held twice
//   std::string_view text = a;                              // "request"
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::conftree {

class Name {
 public:
  Name() = default;
  Name(std::string_view text);                                     // NOLINT: names are texts
  Name(const std::string& text) : Name(std::string_view(text)) {}  // NOLINT
  Name(const char* text) : Name(std::string_view(text)) {}         // NOLINT
  Name(const Name& other) noexcept : word_(other.word_) { Hold(); }
  Name(Name&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  Name& operator=(const Name& other) noexcept;
  Name& operator=(Name&& other) noexcept;
  ~Name() { Drop(); }

  // The decimal text of list position `i`, held in the Name itself when it has at most
  // kInlineDigits digits (a shared text otherwise). Such a Name keeps its text in its own
  // bytes: a view of it lives as long as that Name object, not as long as its copies.
  static Name Position(size_t i);
  static constexpr size_t kInlineDigits = 7;

  std::string_view str() const {
    if (word_ & kInline) return std::string_view(InlineChars(), (word_ & 0xff) >> 1);
    return word_ ? std::string_view(rep()->text) : std::string_view();
  }
  operator std::string_view() const { return str(); }          // NOLINT
  operator std::string() const { return std::string(str()); }  // NOLINT
  bool empty() const { return word_ == 0; }
  size_t size() const { return str().size(); }
  // Whether the text lives in this object (Position) rather than in a shared text.
  bool IsInline() const { return (word_ & kInline) != 0; }
  // Whether both share one text (equal texts made apart are equal, not the same; equal
  // positions held inline are the same).
  bool SameAs(const Name& other) const { return word_ == other.word_; }

  friend bool operator==(const Name& a, const Name& b) {
    return a.word_ == b.word_ || a.str() == b.str();
  }
  friend bool operator==(const Name& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const Name& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const Name& a, const char* b) { return a.str() == b; }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    std::string text;
  };
  static_assert(alignof(Rep) >= 2, "a Rep pointer keeps the inline bit clear");
  // word_ is 0 (no text), a Rep pointer (its low bit clear: a Rep is aligned), or an inline
  // text: the low byte holds the length times two plus kInline, the bytes above it the
  // characters (the machine is little-endian, name.cpp).
  static constexpr uintptr_t kInline = 1;
  Rep* rep() const { return reinterpret_cast<Rep*>(word_); }
  const char* InlineChars() const { return reinterpret_cast<const char*>(&word_) + 1; }
  void Hold() const {
    if (word_ != 0 && !(word_ & kInline)) rep()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Drop() noexcept;

  uintptr_t word_ = 0;
};

// The names of one build: the same text gives the same Name. Keeps its names alive while it
// lives; the trees built keep theirs after.
class NameTable {
 public:
  // Positions below this share one Name each, as keys do; a larger one gets a Name that holds
  // its digits itself (Name::Position).
  static constexpr size_t kSharedPositions = 256;

  Name Of(std::string_view text);
  // The name of list position `i` (the Name of the key with its text when i is below
  // kSharedPositions).
  Name OfPosition(size_t i);

 private:
  // Keys view the texts of the Names they map to.
  std::unordered_map<std::string_view, Name> names_;
  // The shared position names made so far, by position (empty where none was asked for).
  std::vector<Name> positions_;
};

}  // namespace qx::conftree
