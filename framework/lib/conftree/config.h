// `Config`: one node of a configuration tree.
//
// Building a tree (what readers such as the YAML decoder do): make a plain value and hand it
// to `NewFrom`, which normalises it (maps, lists, numbers, texts; keys with the path separator
// become nested fields; "$[[...]]" texts become deferred values with WithVarExp) and merges it
// into a new tree:
//
//   Result<ConfigPtr> cfg = NewFrom(Any::Map({{"server", Any::Map({{"port", 8080}})}}),
//                                   {MetaData("quorlix.yml"), PathSep(".")});
//   int64_t port = (*cfg)->Int("server.port", -1, {PathSep(".")}).value_or(0);
//
// A tree holds named fields (insertion-ordered), list entries, or both. A present empty list
// and an absent one are different states (`IsArray`, the plain form). Trees are always owned
// through `ConfigPtr`; a child's back reference to its parent does not keep it alive. A tree is
// itself the value of kind kSub that its parent holds (value.h).
// Trees carry no locks: one task builds or reads a tree at a time (many may read at once when
// nobody writes).
//
// Getters and setters take a name that is split into a path at the `PathSep` option's
// separator (none by default); parts that read as integers address list positions, a name in
// matching quotes stays one part. `index` >= 0 adds a last position part; pass -1 to address
// the name itself. Unpacking into typed records: unpack.h.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/parse/gap_list.h"
#include "framework/lib/conftree/parse/limits.h"
#include "framework/lib/conftree/value.h"

namespace qx::conftree {

namespace parse {
// A node handle is one word and moves without throwing: a list of one keeps it in place.
template <class U>
struct KeepsFirstInline<NodeRef<U>> : std::true_type {};
}  // namespace parse

// A tree's list entries; positions skipped by a store past the end are gaps (gap_list.h).
using ValueList = parse::GapList<ValuePtr>;

class Config : public Value {
 public:
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // A new root tree: no context, no metadata, no named fields, no list.
  static ConfigPtr New();

  // --- structure ---
  bool IsDict() const { return (tree_bits_ & kHasDict) != 0; }
  bool IsArray() const { return (tree_bits_ & kHasArray) != 0; }
  // Names of the named fields, in insertion order.
  std::vector<std::string> GetFields() const;
  // Exact name, no path splitting.
  bool HasField(std::string_view name) const;
  std::string Path(std::string_view sep) const { return ctx_.Path(sep); }
  std::string PathOf(std::string_view field, std::string_view sep) const {
    return ctx_.PathOf(field, sep);
  }
  // The tree that holds this one, or nullptr.
  ConfigPtr Parent() const { return ctx_.parent.lock(); }
  // Sorted paths of all leaves.
  Result<std::vector<std::string>> FlattenedKeys(const OptionList& opts = {}) const;

  const Context& ctx() const { return ctx_; }
  void SetCtx(Context ctx) { ctx_ = std::move(ctx); }
  const MetaPtr& meta() const { return meta_; }
  void SetMeta(MetaPtr meta) { meta_ = std::move(meta); }
  // The text a resolver gave for this tree (value.h), or nullptr.
  const std::string* raw_text() const {
    const Rare* r = rare_ptr();
    return r ? r->raw_text.get() : nullptr;
  }
  void SetRawText(std::string text) {
    rare().raw_text = std::make_unique<std::string>(std::move(text));
  }

  // --- field storage (no path splitting; values are stored as given) ---
  // The value under `name`, or nullptr.
  ValuePtr Get(std::string_view name) const;
  // Creates the named table when absent and stores `value` (its context is left as is). The
  // table keeps `name` itself as the key, so a value placed under the same Name shares it.
  void Set(Name name, ValuePtr value);
  // Room for `n` named fields in all, so that filling a table of known size moves nothing.
  void ReserveFields(size_t n);
  // Stores at position i; the positions a store past the end skips are gaps, which keep
  // nothing and read as nulls (ListAt).
  void SetAt(size_t i, ValuePtr value);
  // Appends copies of the entries of `values` from position `from` on, placed at (this, new
  // position); their gaps stay gaps. Nothing changes nothing.
  void Append(const ValueList& values, size_t from = 0);
  // Makes the list present (possibly empty) with exactly these entries, as given.
  void SetList(ValueList values);
  bool Del(std::string_view name);
  // Removes entry i; later entries move down and record their new positions.
  bool DelAt(int64_t i);
  // The list's positions, gaps included (0 when absent).
  size_t ListLen() const { return IsArray() ? rare_ptr()->array.size() : 0; }
  // The entry at position i < ListLen(); a gap reads as a new null placed at (this, i),
  // without metadata.
  ValuePtr ListAt(size_t i) const;
  // Every position's entry as ListAt gives it.
  std::vector<ValuePtr> ListValues() const;
  // The entries kept (empty when absent): for walks whose cost must follow what was stored.
  const ValueList& ListEntries() const;
  size_t FieldCount() const {
    if (tree_bits_ & kOut) return table_.out.fields ? table_.out.fields->size : 0;
    return (tree_bits_ & kOneField) ? 1 : 0;
  }
  // Named fields in insertion order; valid until the table next changes.
  using Field = std::pair<Name, ValuePtr>;
  using FieldList = std::vector<Field>;
  std::span<const Field> Fields() const {
    if (!(tree_bits_ & kOut)) return std::span<const Field>(&table_.one, FieldCount());
    const FieldBlock* block = table_.out.fields;
    return block ? std::span<const Field>(block->items(), block->size) : std::span<const Field>();
  }
  // Drops the named table (IsDict becomes false) and gives it to the caller.
  FieldList TakeFields();
  void RestoreFields(FieldList fields, bool had_dict);

  // --- typed getters and setters ---
  Result<bool> Bool(std::string_view name, int64_t index, const OptionList& opts = {}) const;
  Result<std::string> String(std::string_view name, int64_t index,
                             const OptionList& opts = {}) const;
  Result<int64_t> Int(std::string_view name, int64_t index, const OptionList& opts = {}) const;
  Result<uint64_t> Uint(std::string_view name, int64_t index, const OptionList& opts = {}) const;
  Result<double> Float(std::string_view name, int64_t index, const OptionList& opts = {}) const;
  Result<ConfigPtr> Child(std::string_view name, int64_t index, const OptionList& opts = {}) const;

  Error SetBool(std::string_view name, int64_t index, bool value, const OptionList& opts = {});
  Error SetInt(std::string_view name, int64_t index, int64_t value, const OptionList& opts = {});
  Error SetUint(std::string_view name, int64_t index, uint64_t value, const OptionList& opts = {});
  Error SetFloat(std::string_view name, int64_t index, double value, const OptionList& opts = {});
  Error SetString(std::string_view name, int64_t index, std::string value,
                  const OptionList& opts = {});
  Error SetChild(std::string_view name, int64_t index, const ConfigPtr& tree,
                 const OptionList& opts = {});

  // Whether every part of the path finds a value (a null counts as found).
  Result<bool> Has(std::string_view name, int64_t index, const OptionList& opts = {}) const;
  // Removes the value at the path; true when something was removed.
  Result<bool> Remove(std::string_view name, int64_t index, const OptionList& opts = {});
  // Empty name: list entries plus named fields. Else the `Len` of the field (one key, no
  // path splitting): -1 and a missing-field error when absent.
  Result<int64_t> CountField(std::string_view name, const OptionList& opts = {}) const;

  // --- merging ---
  // Normalises `value` into a tree and merges it into this one; null changes nothing. The
  // result nests at most kMaxDepth levels counted from the root (this tree's own level
  // included).
  Error Merge(const Any& value, const OptionList& opts = {});
  Error MergeWith(const Any& value, const Options& opts);

  // --- unpacking (defined in unpack.h) ---
  template <class T>
  Error Unpack(T* target, const OptionList& opts = {}) const;
  template <class T>
  Error UnpackWithoutOptions(T* target) const {
    return Unpack(target, {});
  }

  // The plain form: a map, a list, or an empty map.
  Result<Any> Reify(const OptionList& opts = {}) const;

  // Internal forms taking a built options record.
  Result<Any> ReifyWith(const Options& opts) const;
  Result<ValuePtr> GetField(std::string_view name, int64_t index, const Options& opts) const;
  Error SetField(std::string_view name, int64_t index, ValuePtr value, const Options& opts);
  // Deep copy placed at `ctx`.
  ConfigPtr CopyAt(Context ctx) const;
  ValuePtr AsValue() const { return ValuePtr(const_cast<Config*>(this)); }

 private:
  template <class U, class... A>
  friend NodeRef<U> MakeNodeWithTail(size_t tail, A&&... args);
  Config() : Value(Kind::kSub) {}
  // In tree_bits_: whether the named table is present; whether `one` holds its one field;
  // whether `out` is the table's storage (else `one` is); whether the list is present.
  static constexpr uint8_t kHasDict = 1;
  static constexpr uint8_t kOneField = 2;
  static constexpr uint8_t kOut = 4;
  static constexpr uint8_t kHasArray = 8;
  void SetHasDict(bool on) { tree_bits_ = on ? (tree_bits_ | kHasDict) : (tree_bits_ & ~kHasDict); }
  // What few trees hold: the list, the index of a large table, the text a resolver gave.
  // Made only for such trees: most trees of a file are small maps.
  struct Rare {
    ValueList array;  // present when kHasArray is set
    std::unique_ptr<std::string> raw_text;
    // Name -> position in the table, kept by every change for tables of more than 8 fields,
    // so that reading never writes (several tasks may read one tree at once). The keys view
    // the texts of the fields' Names.
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> index;
  };
  // A table kept apart from the tree: its size and room, then room for `cap` fields, of which
  // the first `size` are made.
  struct FieldBlock {
    uint32_t size;
    uint32_t cap;
    Field* items() { return reinterpret_cast<Field*>(this + 1); }
    const Field* items() const { return reinterpret_cast<const Field*>(this + 1); }
  };
  static_assert(sizeof(FieldBlock) % alignof(Field) == 0);
  // The tree's parts kept apart; either may be null.
  struct Out {
    FieldBlock* fields;
    Rare* rare;
  };
  const Rare* rare_ptr() const { return (tree_bits_ & kOut) ? table_.out.rare : nullptr; }
  Rare* rare_ptr() { return (tree_bits_ & kOut) ? table_.out.rare : nullptr; }
  Rare& rare();
  // The list, made present.
  ValueList& list();
  void RebuildIndex();
  // Makes `out` the tree's storage, with room for `n` fields in all, keeping the fields held.
  void UseOut(size_t n);
  // A block with room for `cap` fields and none made.
  static FieldBlock* NewBlock(size_t cap);
  // Moves the fields of the out form into a block with room for `n` (at least as many).
  void Regrow(size_t n);
  // Appends a field to the out form's table, which has no field of that name.
  void AppendField(Name name, ValuePtr value);

  Context ctx_;
  MetaPtr meta_;
  // The named table and the rare parts: a tree with at most one field and no rare part (most
  // of a file's small maps) keeps its field inline in `one`; any other keeps its table and
  // rare part apart, in `out` (tree_bits_ tells which; the tree destroys it).
  union Table {
    Table() : one() {}
    ~Table() {}
    Field one;
    Out out;
  };
  Table table_;
};

// The deepest nesting a tree takes from a plain value: the root is level 1 and every map or
// list inside a level-n tree is level n+1, as is every tree a path part creates ("a.b: 1"
// makes two levels). Reading a tree (Reify, Unpack, copies, freeing) recurses once per level,
// and trees are read on task stacks of 256 KiB, so Merge and NewFrom refuse deeper values
// with kErrMaxDepth. No configuration a person writes comes near it. The value parser and the
// YAML reader refuse deeper texts with the same bound.
inline constexpr int64_t kMaxDepth = parse::kMaxDepth;

inline ConfigPtr New() { return Config::New(); }
// New, then Merge of `value` into it; no tree when the merge fails.
Result<ConfigPtr> NewFrom(const Any& value, const OptionList& opts = {});
// The same from a value the build may take apart: its texts move into the tree and each part
// is freed once placed, so that a large document and its tree are not held whole at once.
// `value` is left unspecified (valid, but not what it was).
Result<ConfigPtr> NewFrom(Any&& value, const OptionList& opts = {});

}  // namespace qx::conftree
