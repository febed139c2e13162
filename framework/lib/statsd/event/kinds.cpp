#include "framework/lib/statsd/event/kinds.h"

#include <algorithm>

#include "framework/lib/conftree/duration.h"
#include "framework/lib/statsd/event/numbers.h"

namespace qx::statsd::event {
namespace {

void AppendNumber(std::string& out, int64_t v) { AppendInt(out, v); }
void AppendNumber(std::string& out, double v) { AppendReal(out, v); }

// name + suffix + ":" — the start of every line.
std::string LineStart(const std::string& name, std::string_view suffix = {}) {
  std::string line;
  line.reserve(name.size() + suffix.size() + 24);
  line.append(name).append(suffix).push_back(':');
  return line;
}

// "{Type: T, Key: name, <field>: " — the start of every description.
std::string DescriptionStart(EventType type, const std::string& name, std::string_view field) {
  std::string s = "{Type: ";
  s.append(TypeName(type)).append(", Key: ").append(name).append(", ");
  s.append(field).append(": ");
  return s;
}

}  // namespace

// Scalars.

template <EventType T, class V>
void ScalarEvent<T, V>::Merge(const ScalarEvent& other) {
  if constexpr (T == EventType::kGauge || T == EventType::kFGauge) {
    Value = other.Value;  // the newer reading wins
  } else {
    Value += other.Value;
  }
}

template <EventType T, class V>
value::Value ScalarEvent<T, V>::Payload() const {
  return value::Value(Value);
}

template <EventType T, class V>
void ScalarEvent<T, V>::AppendStats(std::vector<std::string>& out) const {
  std::string line = LineStart(Name);
  if constexpr (T == EventType::kIncrement) {
    AppendInt(line, Value);
    line.append("|c");
  } else if constexpr (T == EventType::kTotal) {
    AppendInt(line, Value);
    line.append("|t");
  } else if constexpr (T == EventType::kGauge || T == EventType::kFGauge) {
    // A gauge cannot be set below zero directly: a leading sign would make it a delta.
    if (Value < 0) out.push_back(line + "0|g");
    AppendNumber(line, Value);
    line.append("|g");
  } else {  // the deltas: a sign always
    if (Value >= 0) line.push_back('+');
    AppendNumber(line, Value);
    line.append("|g");
  }
  out.push_back(std::move(line));
}

template <EventType T, class V>
std::string ScalarEvent<T, V>::String() const {
  std::string s = DescriptionStart(T, Name, "Value");
  AppendNumber(s, Value);
  s.push_back('}');
  return s;
}

// Lists.

template <EventType T, class V>
void ListEvent<T, V>::Merge(const ListEvent& other) {
  Values.insert(Values.end(), other.Values.begin(), other.Values.end());
}

template <EventType T, class V>
value::Value ListEvent<T, V>::Payload() const {
  value::List list;
  for (V v : Values) list.Append(value::Value(v));
  return value::Value(std::move(list));
}

template <EventType T, class V>
void ListEvent<T, V>::AppendStats(std::vector<std::string>& out) const {
  const std::string start = LineStart(Name);
  for (V v : Values) {
    std::string line = start;
    AppendNumber(line, v);
    line.append("|a");
    out.push_back(std::move(line));
  }
}

template <EventType T, class V>
std::string ListEvent<T, V>::String() const {
  std::string s = DescriptionStart(T, Name, "Values");
  s.push_back('[');
  for (size_t i = 0; i < Values.size(); ++i) {
    if (i > 0) s.push_back(' ');
    AppendNumber(s, Values[i]);
  }
  s.append("]}");
  return s;
}

// Timings.

template <EventType T, class V>
void TimingEvent<T, V>::Merge(const TimingEvent& other) {
  Count += other.Count;
  Value += other.Value;
  Min = std::min(Min, other.Min);
  Max = std::max(Max, other.Max);
}

template <EventType T, class V>
value::Value TimingEvent<T, V>::Payload() const {
  if constexpr (T == EventType::kTiming) {
    return value::Value(value::Map{{"cnt", Count}, {"max", Max}, {"min", Min}, {"val", Value}});
  } else {
    return value::Value(value::Map{{"Count", Count},
                                   {"Max", Max.count()},
                                   {"Min", Min.count()},
                                   {"Name", std::string_view(Name)},
                                   {"Value", Value.count()}});
  }
}

template <EventType T, class V>
void TimingEvent<T, V>::AppendStats(std::vector<std::string>& out) const {
  std::string count = LineStart(Name, ".count");
  AppendInt(count, Count);
  count.append("|c");
  out.push_back(std::move(count));
  if (Count <= 0) return;  // no samples: no average to divide out
  auto timer_line = [&](std::string_view suffix, V v) {
    std::string line = LineStart(Name, suffix);
    if constexpr (T == EventType::kTiming) {
      AppendInt(line, v);
    } else {
      AppendMillis(line, v);
    }
    line.append("|ms");
    out.push_back(std::move(line));
  };
  timer_line(".avg", Value / Count);
  timer_line(".min", Min);
  timer_line(".max", Max);
}

template <EventType T, class V>
std::string TimingEvent<T, V>::String() const {
  std::string s = DescriptionStart(T, Name, "Value");
  if constexpr (T == EventType::kTiming) {
    s.append("map[cnt:");
    AppendInt(s, Count);
    s.append(" max:");
    AppendInt(s, Max);
    s.append(" min:");
    AppendInt(s, Min);
    s.append(" val:");
    AppendInt(s, Value);
    s.append("]}");
  } else {
    s.append("{Name:").append(Name);
    s.append(" Min:").append(conftree::FormatDuration(Min));
    s.append(" Max:").append(conftree::FormatDuration(Max));
    s.append(" Value:").append(conftree::FormatDuration(Value));
    s.append(" Count:");
    AppendInt(s, Count);
    s.append("}}");
  }
  return s;
}

template class ScalarEvent<EventType::kIncrement, int64_t>;
template class ScalarEvent<EventType::kTotal, int64_t>;
template class ScalarEvent<EventType::kGauge, int64_t>;
template class ScalarEvent<EventType::kGaugeDelta, int64_t>;
template class ScalarEvent<EventType::kFGauge, double>;
template class ScalarEvent<EventType::kFGaugeDelta, double>;
template class ListEvent<EventType::kAbsolute, int64_t>;
template class ListEvent<EventType::kFAbsolute, double>;
template class TimingEvent<EventType::kTiming, int64_t>;
template class TimingEvent<EventType::kPrecisionTiming, Duration>;

}  // namespace qx::statsd::event
