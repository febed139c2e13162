// Variable values: the texts that fill the tags of URLs, header values and bodies and the
// runtime variables of a request.
//
//   std::string out;
//   if (Error err = AppendVariable(out, &request_context, "id")) ...   // a run failure
//
// A value comes from the request's context when it holds one at the name (taken as a dotted
// path: its text form, texts as they are, null as nothing), else from the named variable of
// the request set prepared last (tables.h), produced afresh on every use by its type:
//   "file", "list"        one value: drawn by weight when the name is in the weighted table,
//                         else each list value equally likely (nothing when the list is empty)
//   "uuid"                a new 20-character unique id
//   "range"               from + a uniform draw from 0 to to-from (the whole 64-bit range for
//                         from 0 and to 2^64-1)
//   "sequence"            the next value of the name's 32-bit counter (start from, maximum
//                         to, 0 meaning 2147483647), printed unsigned; after the maximum 0
//   "sequence64"          the same with a 64-bit counter (maximum 9223372036854775807)
//   "now_utc" / "now_local"   the full time text (time_layout.h) in UTC / the local zone
//   "now_utc_lite"        "2006-01-02T15:04:05.000" in UTC
//   "now_unix", "now_unix_in_ms", "now_unix_in_micro", "now_unix_in_nano"   since the epoch
//   "now_with_format"     the local time in the layout `format`
//   "random_array"        `size` values of the variable `variable_key` joined by "," (the
//                         context is not consulted), quoted when `variable_type` is "string",
//                         framed by "[" "]" with `square_bracket`
//   "int_array_bitmap"    `size` uniform draws from from..to cut to 32 bits, as a Roaring
//                         bitmap in its portable serialisation, standard Base64 with padding
//   anything else         "invalid_variable_type"
// An unknown name gives "not_found". A definition with a `replace` table has its value
// replaced (replacer.h) after it is produced.
//
// Errors (each a run failure for the caller):
//   - "date format is not set, [%v]" for now_with_format without a format, the definition
//     printed as Variable::String() gives it;
//   - "variable [%s]: `to` %d is below `from` %d" for range and int_array_bitmap (Init
//     refuses such a set first);
//   - "variable [%s] refers to itself through random_array" when element variables nest
//     deeper than kMaxVariableNesting.
//
// Time comes from the runtime's wall clock (runtime::WallNow) in the local zone (see
// ScopedLocalZone), random draws from random.h. Concurrency: any number of workers produce values
// at once; the tables are only read, counters and the id generator are safe for concurrent
// use. Appending allocates nothing of its own in steady state.
#pragma once

#include <string>
#include <string_view>

#include "domain/config.h"
#include "domain/time_layout.h"
#include "framework/core/util/mapstr.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::domain {

inline constexpr int kMaxVariableNesting = 16;

// GetVariable: the value at `name` of `ctx` (when given and holding one), else of the
// variable `name`; appended to out.
Error AppendVariable(std::string& out, const util::MapStr* ctx, std::string_view name);
Result<std::string> GetVariable(const util::MapStr* ctx, std::string_view name);

// getVariable: the value of the variable `name` only (no context), replacements applied.
Error AppendNamedVariable(std::string& out, std::string_view name);

// buildVariableValue: the value of a definition by its type (no replacements).
Error AppendVariableValue(std::string& out, const Variable& v);

// The local zone that "now_local" and "now_with_format" read. Process-wide: Zone::Local()
// unless a test installs another with ScopedLocalZone (while no worker produces values);
// nesting restores the previous one. The time itself is runtime::WallNow(), which tests
// replace with a runtime::VirtualClock.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(Zone zone);
  ~ScopedLocalZone();
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  Zone zone_;
  const Zone* previous_;
};

}  // namespace qx::domain
