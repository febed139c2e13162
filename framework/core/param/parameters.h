// Parameters: a typed key/value bag over a data document, a metadata document and a time
// stamp, guarded by one reader/writer lock.
//
//   Parameters p;                          // ready for use; the documents are made on demand
//   p.Set("http.status", 200);             // {http: {status: 200}} in the data document
//   auto [status, found] = p.GetInt64("http.status", 0);
//   p.Set("@metadata.trace", "abc");       // the metadata document
//   p.PutValue("@timestamp", util::Time(...));
//
// Key routing (GetValue, Peek, PutValue, Delete and the typed getters, which read with Get):
// - exactly "@timestamp": the time stamp;
// - "@metadata" or "@metadata." alone: the whole metadata document;
// - "@metadata." followed by a path: that dotted path inside the metadata document;
// - any other key ("@metadataX" included): a dotted path in the data document (MapStr rules).
// Has, GetOrDefault, MustGet, Stats, Increment and SetErrorWithOption use top-level data keys
// without a path walk.
//
// Kinds: the getters accept exact kinds only. The dynamic value keeps one list kind and one
// signed integer kind, so "a list of texts" and "a list of values" are one kind here. Maps are
// of two kinds: a document (a MapStr stored as a value, and every level that Put makes on a
// path, value::Value::Document) and a map of any other origin. GetMap, GetMapArray,
// GetStringMap's map form, Config and the binding of maps and records find only the latter,
// so after Set("a.b", 1) GetMap("a") is not found; GetArray takes a document for its values
// and refuses the other maps. A time is a value marked as one (value::Value::TimeText, its
// RFC 3339 text to readers that do not ask): GetValue("@timestamp") gives the time stamp so,
// PutValue(key, util::Time) stores one under a data key, PutValue("@timestamp", v) takes one,
// and GetTime finds one under any key.
//
// Errors: "value is no timestamp" and "value is no map[string]interface{} type" (PutValue),
// the MapStr path errors, "expected map but type is %T" and "expected string array by type is
// %T" (AddTagsWithKey), "counter [%v] holds %T, not an integer" (Stats, Increment). The must
// getters, GetDurationOrDefault on a text that is no duration and Config without a map raise
// qx::Panic.
//
// Concurrency: every operation may run on any task; the lock is a short, never-suspending
// std::shared_mutex. Values handed out (maps and lists) are the stored ones, shared with the
// bag; only CloneData copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/util/mapstr.h"
#include "framework/core/util/time.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::param {

using ParaKey = std::string_view;
using StringMap = std::map<std::string, std::string>;

class Parameters final : public util::ValuesMap {
 public:
  Parameters() = default;
  // A bag over an existing data document (shared, not copied), e.g. for binding a sub-map.
  explicit Parameters(util::MapStr data);
  Parameters(const Parameters&) = delete;
  Parameters& operator=(const Parameters&) = delete;

  // --- whole bag
  // Both documents replaced by new empty ones, the time stamp set to the current wall time.
  void ResetParameters();
  // A deep copy of the data document.
  util::MapStr CloneData();
  // {"Timestamp": RFC 3339 text, "data": the data document (left out when empty)}.
  std::string ToJSON();

  // --- routed reads and writes
  Result<value::Value> GetValue(std::string_view key) const override;
  // As GetValue through MapStr::PeekValue: no error, numeric list indexes.
  std::optional<value::Value> Peek(ParaKey key) const;
  // GetValue with its error dropped (null when missing).
  value::Value Get(ParaKey key) const;
  // Stores the value; gives the value it replaced (null when new).
  Result<value::Value> PutValue(ParaKey key, value::Value v);
  // A time: sets the time stamp at "@timestamp"; elsewhere stores it as a time value.
  Result<value::Value> PutValue(ParaKey key, util::Time t);
  void Set(ParaKey key, value::Value v);
  Error Delete(ParaKey key);

  // --- top-level data keys
  bool Has(ParaKey key);
  value::Value GetOrDefault(ParaKey key, value::Value def);
  // The value, null included; a missing key raises "<key> not found in context".
  value::Value MustGet(ParaKey key);

  // --- typed getters (exact kinds; see the header comment)
  std::pair<std::string, bool> GetString(ParaKey key) const;
  // A non-empty text, else the default.
  std::string GetStringOrDefault(ParaKey key, std::string_view def) const;
  bool GetBool(ParaKey key, bool def) const;
  // Signed and unsigned integers (an unsigned one reinterpreted).
  std::pair<int64_t, bool> GetInt64(ParaKey key, int64_t def) const;
  std::pair<int64_t, bool> GetInt(ParaKey key, int64_t def) const { return GetInt64(key, def); }
  int64_t GetIntOrDefault(ParaKey key, int64_t def) const { return GetInt64(key, def).first; }
  int64_t GetInt64OrDefault(ParaKey key, int64_t def) const { return GetInt64(key, def).first; }
  std::pair<double, bool> GetFloat64(ParaKey key, double def) const;
  std::pair<float, bool> GetFloat32(ParaKey key, float def) const;
  double GetFloat64OrDefault(ParaKey key, double def) const { return GetFloat64(key, def).first; }
  float GetFloat32OrDefault(ParaKey key, float def) const { return GetFloat32(key, def).first; }
  // The time under the key (the time stamp at "@timestamp"); any other value gives the zero
  // time and not found.
  std::pair<util::Time, bool> GetTime(ParaKey key) const;
  std::pair<value::Map, bool> GetMap(ParaKey key) const;
  // Bytes unchanged; a text decoded as standard Base64 with padding (a faulty text gives the
  // bytes decoded before the fault and not found).
  std::pair<std::string, bool> GetBytes(ParaKey key) const;
  // GetStringOrDefault(key, def) parsed as a duration; a text that does not parse raises.
  util::Duration GetDurationOrDefault(ParaKey key, std::string_view def) const;

  // --- must getters: the value when found, else raise "<key> not found in context"
  util::Time MustGetTime(ParaKey key) const;
  int64_t MustGetInt(ParaKey key) const;
  int64_t MustGetInt64(ParaKey key) const;
  value::Map MustGetMap(ParaKey key) const;
  std::string MustGetBytes(ParaKey key) const;
  std::vector<value::Value> MustGetArray(ParaKey key) const;
  std::vector<std::string> MustGetStringArray(ParaKey key) const;
  // Raises "<key> not found in context, <data document as JSON>".
  std::string MustGetString(ParaKey key) const;

  // --- lists and maps
  // A list as it stands, a document's values; another kind (a map that is no document among
  // them) logs a warning (empty, not found).
  std::pair<std::vector<value::Value>, bool> GetArray(ParaKey key) const;
  std::pair<std::vector<std::string>, bool> GetStringArray(ParaKey key) const;
  // Integers, and floats truncated toward zero; other elements skipped.
  std::pair<std::vector<int64_t>, bool> GetIntArray(ParaKey key) const;
  // Signed and unsigned integers; other elements skipped.
  std::pair<std::vector<int64_t>, bool> GetInt64Array(ParaKey key) const;
  // The map elements of a list that are no documents (another kind: empty and not found).
  std::pair<std::vector<value::Map>, bool> GetMapArray(ParaKey key) const;
  // A map (no document): each value's text ("" for a non-text), found. The texts of a list
  // or of a document's values: each element split at "->" into key and value (trimmed); an
  // element without "->" maps to itself.
  std::pair<StringMap, bool> GetStringMap(ParaKey key) const;
  // A map whose values are all integers: that map (shared) and found. Missing: nothing, not
  // found, nothing stored. Any other value is replaced by a new empty map (not found).
  std::pair<value::Map, bool> GetIntMapOrInit(ParaKey key);

  // --- counters (top-level data keys holding integers)
  // The integer, 0 when missing; an error when the key holds another kind.
  Result<int64_t> Stats(ParaKey key);
  // Adds the amount (stores it when missing); an error when the key holds another kind.
  Error Increment(ParaKey key, int64_t amount);

  // --- tags
  Error AddTagsWithKey(ParaKey key, const std::vector<std::string>& tags);
  Error AddTags(const std::vector<std::string>& tags) { return AddTagsWithKey("tags", tags); }
  std::pair<StringMap, bool> GetTags() const { return GetStringMap("tags"); }
  bool HasTag(std::string_view tag) const;
  // Adds each text (as key and value) and removes the others, storing the map under "tags".
  void UpdateTags(const std::vector<std::string>& add, const std::vector<std::string>& remove);

  // Stores the document under "error" when `on`.
  void SetErrorWithOption(const util::MapStr& error, bool on);

 private:
  enum class Route { kTimestamp, kMetaAll, kMetaPath, kData };
  static Route RouteOf(std::string_view key, std::string_view* path);

  // Makes the documents when not made yet (takes the write lock itself).
  void Init() const;
  void InitLocked() const;
  // The operations below expect the lock to be held by the caller.
  Result<value::Value> GetValueLocked(std::string_view key) const;
  Result<value::Value> PutValueLocked(std::string_view key, value::Value v);
  std::pair<StringMap, bool> GetStringMapLocked(std::string_view key) const;

  mutable std::shared_mutex mu_;
  mutable bool inited_ = false;
  util::Time timestamp_;
  mutable util::MapStr data_;
  mutable std::optional<util::MapStr> meta_;
};

// The value and true for integers (unsigned reinterpreted), floats truncated toward zero;
// otherwise the default and false.
std::pair<int64_t, bool> GetIntOrDefault(const value::Value& v, int64_t def);
// The value and true for signed and unsigned integers; otherwise the default and false.
std::pair<int64_t, bool> GetInt64OrDefault(const value::Value& v, int64_t def);

}  // namespace qx::param
