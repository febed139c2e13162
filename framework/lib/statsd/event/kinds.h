// The ten kinds of metric event (see event.h for the common contract).
//
//   kind              figures                   merge            lines (name n)
//   Increment         Value int64               add              n:V|c
//   Total             Value int64               add              n:V|t
//   Gauge             Value int64               newer wins       [n:0|g when V<0] n:V|g
//   GaugeDelta        Value int64               add              n:-V|g or n:+V|g
//   FGauge            Value double              newer wins       [n:0|g when V<0] n:V|g
//   FGaugeDelta       Value double              add              n:-V|g or n:+V|g
//   Absolute          Values int64 list         append           n:v|a per value
//   FAbsolute         Values double list        append           n:v|a per value
//   Timing            Min Max Value(sum) Count  min/max/add/add  n.count:C|c n.avg:S/C|ms
//                                                                n.min:L|ms n.max:H|ms
//   PrecisionTiming   the same in nanoseconds                    avg/min/max as %.6f ms
//
// The average of a timing is the sum divided by the count, truncated toward zero (for the
// precision kind in whole nanoseconds before it becomes milliseconds). A timing with a count
// of 0 (which the constructors and merging never make) sends only its count line.
// Payloads: the value (scalars), the list (lists), a map with "cnt", "max", "min", "val"
// (Timing), a map with "Name", "Min", "Max", "Value", "Count" in nanoseconds
// (PrecisionTiming).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/lib/statsd/event/event.h"

namespace qx::statsd::event {

using Duration = std::chrono::nanoseconds;

// One figure that a newer reading merges into.
template <EventType T, class V>
class ScalarEvent final : public Event {
 public:
  ScalarEvent() = default;
  ScalarEvent(std::string name, V value) : Event(std::move(name)), Value(value) {}

  void Merge(const ScalarEvent& other);
  value::Value Payload() const override;
  void AppendStats(std::vector<std::string>& out) const override;
  std::string String() const override;
  EventType Type() const override { return T; }
  std::unique_ptr<Event> Clone() const override { return std::make_unique<ScalarEvent>(*this); }

  V Value{};

 protected:
  void MergeSame(const Event& other) override { Merge(static_cast<const ScalarEvent&>(other)); }
};

// Every reading kept, in arrival order.
template <EventType T, class V>
class ListEvent final : public Event {
 public:
  ListEvent() = default;
  ListEvent(std::string name, std::vector<V> values)
      : Event(std::move(name)), Values(std::move(values)) {}

  void Merge(const ListEvent& other);
  value::Value Payload() const override;
  void AppendStats(std::vector<std::string>& out) const override;
  std::string String() const override;
  EventType Type() const override { return T; }
  std::unique_ptr<Event> Clone() const override { return std::make_unique<ListEvent>(*this); }

  std::vector<V> Values;

 protected:
  void MergeSame(const Event& other) override { Merge(static_cast<const ListEvent&>(other)); }
};

// Samples summed up: count, sum, smallest and largest.
template <EventType T, class V>
class TimingEvent final : public Event {
 public:
  TimingEvent() = default;
  // One sample.
  TimingEvent(std::string name, V sample)
      : Event(std::move(name)), Min(sample), Max(sample), Value(sample), Count(1) {}

  void Merge(const TimingEvent& other);
  value::Value Payload() const override;
  void AppendStats(std::vector<std::string>& out) const override;
  std::string String() const override;
  EventType Type() const override { return T; }
  std::unique_ptr<Event> Clone() const override { return std::make_unique<TimingEvent>(*this); }

  V Min{};
  V Max{};
  V Value{};  // the sum of the samples
  int64_t Count = 0;

 protected:
  void MergeSame(const Event& other) override { Merge(static_cast<const TimingEvent&>(other)); }
};

using Increment = ScalarEvent<EventType::kIncrement, int64_t>;
using Total = ScalarEvent<EventType::kTotal, int64_t>;
using Gauge = ScalarEvent<EventType::kGauge, int64_t>;
using GaugeDelta = ScalarEvent<EventType::kGaugeDelta, int64_t>;
using FGauge = ScalarEvent<EventType::kFGauge, double>;
using FGaugeDelta = ScalarEvent<EventType::kFGaugeDelta, double>;
using Absolute = ListEvent<EventType::kAbsolute, int64_t>;
using FAbsolute = ListEvent<EventType::kFAbsolute, double>;
using Timing = TimingEvent<EventType::kTiming, int64_t>;
using PrecisionTiming = TimingEvent<EventType::kPrecisionTiming, Duration>;

inline Timing NewTiming(std::string name, int64_t value) { return Timing(std::move(name), value); }
inline PrecisionTiming NewPrecisionTiming(std::string name, Duration span) {
  return PrecisionTiming(std::move(name), span);
}

extern template class ScalarEvent<EventType::kIncrement, int64_t>;
extern template class ScalarEvent<EventType::kTotal, int64_t>;
extern template class ScalarEvent<EventType::kGauge, int64_t>;
extern template class ScalarEvent<EventType::kGaugeDelta, int64_t>;
extern template class ScalarEvent<EventType::kFGauge, double>;
extern template class ScalarEvent<EventType::kFGaugeDelta, double>;
extern template class ListEvent<EventType::kAbsolute, int64_t>;
extern template class ListEvent<EventType::kFAbsolute, double>;
extern template class TimingEvent<EventType::kTiming, int64_t>;
extern template class TimingEvent<EventType::kPrecisionTiming, Duration>;

}  // namespace qx::statsd::event
