#include "framework/lib/statsd/event/event.h"

#include "platform/format/format.h"

namespace qx::statsd::event {

std::string_view TypeName(EventType type) {
  switch (type) {
    case EventType::kIncrement:
      return "Increment";
    case EventType::kTiming:
      return "Timing";
    case EventType::kAbsolute:
      return "Absolute";
    case EventType::kTotal:
      return "Total";
    case EventType::kGauge:
      return "Gauge";
    case EventType::kGaugeDelta:
      return "GaugeDelta";
    case EventType::kFGauge:
      return "FGauge";
    case EventType::kFGaugeDelta:
      return "FGaugeDelta";
    case EventType::kFAbsolute:
      return "FAbsolute";
    case EventType::kPrecisionTiming:
      return "PrecisionTiming";
  }
  return "Unknown";
}

std::vector<std::string> Event::Stats() const {
  std::vector<std::string> out;
  AppendStats(out);
  return out;
}

Error Event::Update(const Event& other) {
  if (other.Type() != Type()) {
    // Descriptions are arguments, never the format text.
    return format::Errorf("statsd event type conflict: %s vs %s ", String(), other.String());
  }
  MergeSame(other);
  return Error();
}

}  // namespace qx::statsd::event
