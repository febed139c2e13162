// Duration texts: "300ms", "1.5h", "2h45m", "-1m30.5s".
#pragma once

#include <chrono>
#include <string_view>

#include "platform/base/result.h"

namespace qx::conftree::parse {

// An optional sign, then one or more decimal numbers (optional fraction) each followed by a
// unit among ns, us (µs, μs), ms, s, m, h; a lone "0" is allowed. Exact: every digit counts
// in integers, so "0.001s" is 1000000 ns and "0.000000001s" is 1 ns (digits finer than a
// nanosecond are cut off). From -2^63 to 2^63-1 ns.
// Errors: `invalid duration "<text>"` (also out of range), `missing unit in duration
// "<text>"`, `unknown unit "<unit>" in duration "<text>"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace qx::conftree::parse
