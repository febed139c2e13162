// Tree paths: a field name split at the path separator into parts; parts that read as
// integers are list positions, a name in matching quotes stays one part (internal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/config.h"

namespace qx::conftree::detail {

// Storing at a position past a list's end pads the list with nulls up to it. The padding is
// kept as gaps, which cost nothing (gap_list.h), but it is bounded all the same, since code
// that reads a list position by position (a typed list, a dump) pays for every null: one
// operation (a tree build, one setter call) may pad at most kMaxListPadding nulls in total,
// over all its lists, or, for a tree read from a YAML text, kListPaddingPerByte nulls per
// byte of the text when that is more (Options::list_padding_limit), so a key such as
// `list.60000` cannot make a few bytes of configuration stand for a huge list. Each element
// of a list in the value being built has a budget of its own (ElementPadding): many requests
// each asserting a list element, or an array assertion, whose elements are conditions that
// each pad a list of their own up to the element's position, build however many they are.
// A store past the budget fails with kErrOutOfRangeIndex, "out of range index: lists may be
// padded with at most N nulls in one operation accessing '<path>'", before anything changes.
inline constexpr int64_t kMaxListPadding = 1 << 12;
inline constexpr int64_t kListPaddingPerByte = 4;

// Charges `nulls` to the padding budget of the operation `opts` belongs to, or, when they do
// not fit, charges nothing and gives the budget's error naming `path`. For code that turns a
// list's gaps into values of their own (a typed list unpacked from a tree).
Error ChargeListPadding(const Options& opts, int64_t nulls, const MetaPtr& meta, std::string path);

// While it lives, what the operation `opts` belongs to pads is counted from zero again: the
// budget of one element of a list being built. The count before it is restored after.
class ElementPadding {
 public:
  explicit ElementPadding(const Options& opts);
  ~ElementPadding();
  ElementPadding(const ElementPadding&) = delete;
  ElementPadding& operator=(const ElementPadding&) = delete;

 private:
  int64_t* count_;
  int64_t saved_;
};

struct PathPart {
  bool is_index = false;
  std::string name;   // named part
  int64_t index = 0;  // position part

  std::string String() const;
  // The value under this part in `cur` (nullptr when none), or an error.
  Result<ValuePtr> GetValue(const Options& opts, const ValuePtr& cur) const;
  // The same for a `cur` that is the tree `tree` (no handle on it is made).
  Result<ValuePtr> GetIn(const Config& tree) const;
  // Stores `value` under this part into `parent` (which must be a sub-tree). The part's name
  // comes from `names` when given (a build's table), else it is made afresh.
  Error SetValue(const Options& opts, const ValuePtr& parent, const ValuePtr& value,
                 NameTable* names = nullptr) const;
  // The same into the tree `tree`.
  Error SetIn(const Options& opts, const ConfigPtr& tree, const ValuePtr& value,
              NameTable* names = nullptr) const;
};

struct CfgPath {
  std::vector<PathPart> parts;
  std::string sep;

  std::string String() const;
  // Walks the path from `tree`: the value (nullptr when the last part finds none) or an error.
  Result<ValuePtr> GetValue(const Config& tree, const Options& opts) const;
  Error SetValue(Config& tree, const Options& opts, const ValuePtr& value,
                 NameTable* names = nullptr) const;
  Result<bool> Has(const Config& tree, const Options& opts) const;
  Result<bool> Remove(Config& tree, const Options& opts) const;
};

bool IsQuoted(std::string_view name);
CfgPath ParsePath(std::string_view name, std::string_view sep);
// An empty name gives the single position `index`; otherwise the parsed name followed by the
// position `index` when it is >= 0.
CfgPath ParsePathIdx(std::string_view name, std::string_view sep, int64_t index);
PathPart ParseField(std::string_view text);
// Whether ParsePath(name, sep) gives the one named part `name` itself: no separator, no
// quotes, nothing that reads as a position.
bool IsPlainName(std::string_view name, std::string_view sep);

}  // namespace qx::conftree::detail
