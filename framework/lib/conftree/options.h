// Options of tree operations.
//
// Every public operation (NewFrom, Merge, Unpack, the getters and setters, Has, Remove,
// CountField, FlattenedKeys) takes an `OptionList`; it builds a fresh `Options` record from
// the defaults below, applies the options in order and hands the record down. The record
// also carries the operation's own state: the cache of resolved deferred values (`parsed`),
// the active-field set and the count of nulls padded into lists (`list_padding`).
//
//   cfg->String("servers.0.host", -1, {PathSep(".")});
//   NewFrom(doc, {PathSep("."), MetaData("quorlix.yml"), WithVarExp(), WithArrayAppend()});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/lib/conftree/meta.h"
#include "framework/lib/conftree/node_ref.h"
#include "framework/lib/conftree/parse/parse.h"
#include "platform/base/result.h"

namespace qx::conftree {

class Config;
class Value;
using ConfigPtr = NodeRef<Config>;
using ValuePtr = NodeRef<Value>;

// List and sub-tree handling codes for merging and for unpacking into lists.
enum Handling : uint8_t {
  kHandlingInherit = 0,  // not set: behaves as merge
  kHandlingMerge = 1,    // sub-trees key by key, lists position by position
  kHandlingReplace = 2,  // merged named fields / a non-empty merged list replace
  kHandlingAppend = 3,   // merged list entries go after the existing ones
  kHandlingPrepend = 4,  // merged list entries go before the existing ones
};

// A resolver's answer: the text and the settings by which the value parser types it.
struct Resolution {
  std::string text;
  parse::Config parse_config = parse::FullParseConfig;
};

// Answers a reference name (the reference's path joined by its separator, "." when none;
// index parts in decimal). An error means "this resolver does not answer the name"; the
// chain then asks the next one. An empty text without error means "no value".
using VariableResolver = std::function<Result<Resolution>(std::string_view name)>;

// The names under resolution, one level per map key, record field and leaf conversion. A level
// refers to the level above it, which outlives it: levels below the operation's outermost one
// live in FieldLevel guards on the stack, so descending a tree allocates nothing.
class FieldSet {
 public:
  explicit FieldSet(const FieldSet* parent = nullptr) : parent_(parent) {}
  FieldSet(const FieldSet&) = delete;
  FieldSet& operator=(const FieldSet&) = delete;
  bool Has(const std::string& name) const;
  void Add(std::string name) { fields_.insert(std::move(name)); }
  // Adds the name when absent; false when it was already present (here or above).
  bool AddNew(const std::string& name);
  std::vector<std::string> Names() const;
  const FieldSet* parent() const { return parent_; }

 private:
  std::unordered_set<std::string> fields_;
  const FieldSet* parent_;
};

// Resolved deferred values of one operation, keyed by the deferred value's id.
struct CachedValue {
  Error err;
  ValuePtr value;
};
using ValueCache = std::unordered_map<uint64_t, CachedValue>;

struct Options {
  std::string tag = "config";
  std::string validator_tag = "validate";
  std::string path_sep;
  MetaPtr meta;
  std::vector<ConfigPtr> env;
  // Shared and replaced on change, so that copies of the record stay cheap.
  std::shared_ptr<const std::vector<VariableResolver>> resolvers;
  bool varexp = false;
  bool no_parse = false;
  uint8_t config_value_handling = kHandlingInherit;
  ConfigPtr field_handling_tree;
  std::shared_ptr<ValueCache> parsed;
  // Nulls the operation has padded lists with so far (shared by copies of the record); the
  // sum is bounded by list_padding_limit, 0 meaning kMaxListPadding (path.h).
  std::shared_ptr<int64_t> list_padding;
  int64_t list_padding_limit = 0;
  // Operation state: the innermost active-field level, replaced level by level while the
  // operation descends (FieldLevel); the outermost level is `root_fields`, shared by copies.
  mutable FieldSet* active_fields = nullptr;
  std::shared_ptr<FieldSet> root_fields;
  bool resolve_ref = false;
  std::optional<parse::Config> default_parse_config;
  bool no_resolve = false;
};

// Replaces the options' active-field set by a new level below it for the guard's lifetime.
// The level is the guard's own: options copied meanwhile must not outlive the guard.
class FieldLevel {
 public:
  explicit FieldLevel(const Options& opts)
      : opts_(opts), saved_(opts.active_fields), level_(saved_) {
    opts.active_fields = &level_;
  }
  ~FieldLevel() { opts_.active_fields = saved_; }
  FieldLevel(const FieldLevel&) = delete;
  FieldLevel& operator=(const FieldLevel&) = delete;

 private:
  const Options& opts_;
  FieldSet* saved_;
  FieldSet level_;
};

using Option = std::function<void(Options&)>;
using OptionList = std::vector<Option>;

// A fresh record from the defaults with a new cache and active-field set, then `opts`.
Options MakeOptions(const OptionList& opts);

Option PathSep(std::string sep);
Option MetaData(std::string source);
Option Resolve(VariableResolver resolver);
Option DefaultParseConfig(parse::Config cfg);
Option WithVarExp();
// Appends the echo resolver, which answers every name with "$[[" name "]]" and
// PlainParseConfig, and never fails.
Option WithResolveNOOP();
Option WithNoResolve();
Option WithArrayReplace();
Option WithArrayAppend();
Option WithArrayPrepend();
// Per-field handling codes: each path (separated by the record's current separator) gets the
// code; no path gives an option that changes nothing.
Option WithFieldMerge(std::vector<std::string> paths);
Option WithFieldReplace(std::vector<std::string> paths);
Option WithFieldAppend(std::vector<std::string> paths);
Option WithFieldPrepend(std::vector<std::string> paths);

// The echo resolver itself.
Result<Resolution> EchoResolver(std::string_view name);

// Asks `resolvers` for `name` in the order a tree does for a reference: last added first; the
// first answer without error wins; when all fail, the first-added resolver's error. No
// resolvers: the empty text with FullParseConfig.
Result<Resolution> AskResolvers(
    const std::shared_ptr<const std::vector<VariableResolver>>& resolvers, std::string_view name);

// The options to use below one field (name with index -1, "*" for a list's entries, or the
// empty name with a position), following the per-field handling tree. `*out` is `&opts` when
// nothing changes, else points into `storage`, which receives the copy.
Error FieldOptsOverride(const Options& opts, std::string_view name, int64_t index,
                        std::optional<Options>& storage, const Options** out);

}  // namespace qx::conftree
