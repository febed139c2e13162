// MapStr: the framework's dynamic document, a map from text keys to values addressed by
// dotted paths.
//
//   MapStr doc;
//   doc.Put("response.status", 200);            // makes {response: {status: 200}}
//   Result<value::Value> s = doc.GetValue("response.status");
//   doc.GetValue("items.1.name");               // lists are indexed by decimal position
//
// A MapStr is a handle to a shared value::Map: copying it shares the document, and so does
// storing a nested map or list in it (only Clone copies). Nested maps are value::Maps.
//
// Paths: when the whole path is a key of the top-level map, that entry is meant, dots and
// all (one lookup, no splitting). Otherwise the path is split at every "." (no escapes; empty
// segments are ordinary keys): every segment but the last selects a nested container, the last
// names the entry. A list met before the last segment is indexed by the next segment, a
// decimal position without sign or leading zeros ("0", "1", ...). Writes through a list
// change that list: Put of "items.1" replaces the second element, Delete of "items.1" removes
// it, "items.0.name" writes into the map held by the first element. A write that would need
// an element that is not there (an index past the end, or a segment that is no index) fails
// with the key-not-found error and changes nothing.
//
// Errors are framework error values: the shared kErrKeyNotFound ("key not found") or
// "expected map but type is %T" (a segment before the last holds neither a map nor a list,
// null included), wrapped as "key=<path>: <cause>", the path running up to the failing
// segment (the whole path when the last one is missing). No operation changes the document
// when it fails.
//
// Concurrency: no lock of its own; concurrent reads are safe, a write concurrent with any
// other access is not.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/util/values_map.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/format/format.h"
#include "platform/value/value.h"

namespace qx::util {

// "key not found", made once; path errors wrap it.
extern const Error kErrKeyNotFound;

class MapStr final : public ValuesMap {
 public:
  // A new empty document.
  MapStr() = default;
  // A document over `m` (shared, not copied).
  explicit MapStr(value::Map m) : map_(std::move(m)) {}
  MapStr(std::initializer_list<value::MapEntry> entries) : map_(entries) {}

  // Parses a JSON object (integers kept exact). Another JSON value or bad JSON fails.
  static Result<MapStr> FromJSON(std::string_view text);

  const value::Map& map() const { return map_; }
  value::Map& map() { return map_; }
  // The document as a value (sharing it), marked as a document (value::Value::Document).
  value::Value ToValue() const { return value::Value::Document(map_); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  Result<value::Value> GetValue(std::string_view path) const override;
  // Stores v at the path, making missing nested maps (marked as documents); gives the value it
  // replaced (null when the entry is new).
  Result<value::Value> Put(std::string_view path, value::Value v);
  Error Delete(std::string_view path);
  // Whether the last segment exists in its container; an error when an earlier segment fails.
  Result<bool> HasKey(std::string_view path) const;
  // HasKey with every error read as false.
  bool SafetyHasKey(std::string_view path) const;
  // The value and true, or nothing; never an error. Steps through lists with any decimal
  // index (a sign and leading zeros accepted).
  std::optional<value::Value> PeekValue(std::string_view path) const;
  // Reads the path here and stores the value at the same path in `target`.
  Error CopyFieldsTo(MapStr& target, std::string_view path) const;

  // A deep copy: nested maps and lists are copied (lists stay lists).
  MapStr Clone() const;
  // A new document whose keys are the dotted paths of every value that is not a map; lists
  // are leaves; an empty nested map contributes nothing.
  MapStr Flatten() const;
  // Whether both flattened documents hold the same leaves (a key missing on one side reads
  // as null); leaves compare deeply with exact number kinds (1 and 1.0 differ).
  bool Equals(const MapStr& other) const;
  // Each top-level entry of `other` stored here (shallow).
  void Update(const MapStr& other);
  // `other` merged in map by map: a map over a non-null map merges into it in place; any
  // other value replaces the entry.
  void DeepUpdate(const MapStr& other);
  // Each entry Put with its key taken as a path; failing entries are skipped.
  void Merge(const value::Map& plain);
  // A new document with the top-level entries that are not null.
  MapStr RemoveNilItems() const;

  // The compact JSON text (sorted keys, <, > and & escaped); "Not valid json: <error>" for
  // a document with a value that has no JSON form.
  std::string String() const;
  // The same indented by two blanks per level.
  std::string StringToPrint() const;

 private:
  value::Map map_;
};

// A document printed into a message (%v, %s) reads as its String().
void QxFormat(std::string& out, const MapStr& m, const format::Spec& verb_spec);
inline std::string_view QxTypeName(const MapStr*) { return "MapStr"; }

// The number of entries of a concurrent map, counted by visiting each once with its
// Range(fn) operation (fn gives true to go on); approximate while writers run.
template <class ConcurrentMap>
size_t GetSyncMapSize(const ConcurrentMap& m) {
  size_t n = 0;
  m.Range([&n](const auto&, const auto&) {
    ++n;
    return true;
  });
  return n;
}

}  // namespace qx::util
