#include "framework/lib/statsd/event/numbers.h"

#include <charconv>

#include "platform/format/format.h"

namespace qx::statsd::event {

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendReal(std::string& out, double v) { format::AppendFloat(out, v, 'g'); }

void AppendMillis(std::string& out, std::chrono::nanoseconds span) {
  format::AppendFloat(out, static_cast<double>(span.count()) / 1e6, 'f', 6);
}

}  // namespace qx::statsd::event
