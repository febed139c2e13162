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
#include <vector>

namespace qx::conftree {

class Name {
 public:
  Name() = default;
  Name(std::string_view text);                                     // NOLINT: names are texts
  Name(const std::string& text) : Name(std::string_view(text)) {}  // NOLINT
  Name(const char* text) : Name(std::string_view(text)) {}         // NOLINT
  Name(const Name& other) noexcept : rep_(other.rep_) { Hold(); }
  Name(Name&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  Name& operator=(const Name& other) noexcept;
  Name& operator=(Name&& other) noexcept;
  ~Name() { Drop(); }

  const std::string& str() const { return rep_ ? rep_->text : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT
  operator std::string_view() const { return str(); }    // NOLINT
  bool empty() const { return rep_ == nullptr; }
  size_t size() const { return str().size(); }
  // Whether both share one text (equal texts made apart are equal, not the same).
  bool SameAs(const Name& other) const { return rep_ == other.rep_; }

  friend bool operator==(const Name& a, const Name& b) {
    return a.rep_ == b.rep_ || a.str() == b.str();
  }
  friend bool operator==(const Name& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const Name& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const Name& a, const char* b) { return a.str() == b; }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    std::string text;
  };
  static const std::string& Empty();
  void Hold() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Drop() noexcept;

  Rep* rep_ = nullptr;
};

// The names of one build: the same text gives the same Name. Keeps its names alive while it
// lives; the trees built keep theirs after.
class NameTable {
 public:
  // Positions below this share one Name each, as keys do; a larger one gets a Name of its own.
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
