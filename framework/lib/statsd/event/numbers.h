// The number forms of statsd lines, appended to a text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qx::statsd::event {

// "%d": a decimal integer, "-" first when negative.
void AppendInt(std::string& out, int64_t v);
// "%g": the shortest decimal that reads back to v, in exponent form ("1e+06", "1e-05") when
// the decimal exponent is below -4 or at least 6.
void AppendReal(std::string& out, double v);
// "%.6f" of a span in milliseconds (its nanoseconds / 1,000,000 as a real).
void AppendMillis(std::string& out, std::chrono::nanoseconds span);

}  // namespace qx::statsd::event
