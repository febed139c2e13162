// Metric events: the figures gathered for one metric name between two sends, in ten kinds.
//
//   Timing t = NewTiming("request.duration", 12);
//   t.Merge(NewTiming("", 30));           // same kind: folded in place, no allocation
//   Error err = t.Update(other_event);      // any event; fails on a kind conflict
//   for (const std::string& line : t.Stats()) ...   // "request.duration.count:2|c", ...
//
// - Every kind has the public field `Name` (the metric name) and its own figures. Update
//   folds a newer event of the same kind into this one; for another kind it fails with
//   "statsd event type conflict: <this> vs <other> " and changes nothing.
// - Stats gives the wire lines without prefix, in a fixed order per kind; numbers are
//   written as decimal integers, "%.6f" milliseconds or the shortest real that reads back
//   (exponent form below 1e-4 and from 1e+06 up), never through a format text, so names
//   are placed exactly as they are.
// - Lifetime and concurrency: an event is a plain value owned by one task at a time; it
//   takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/value/value.h"

namespace qx::statsd::event {

// The kinds, with their wire numbers.
enum class EventType : int {
  kIncrement = 0,
  kTiming = 1,
  kAbsolute = 2,
  kTotal = 3,
  kGauge = 4,
  kGaugeDelta = 5,
  kFGauge = 6,
  kFGaugeDelta = 7,
  kFAbsolute = 8,
  kPrecisionTiming = 9,
};

// "Increment", "Timing", ...: the TypeString of a kind.
std::string_view TypeName(EventType type);

class Event {
 public:
  virtual ~Event() = default;

  const std::string& Key() const { return Name; }
  void SetKey(std::string key) { Name = std::move(key); }
  // The figures in the shape Update of the same kind reads (see each kind).
  virtual value::Value Payload() const = 0;
  // The wire lines, appended to `out` (Stats returns them as a new list).
  virtual void AppendStats(std::vector<std::string>& out) const = 0;
  std::vector<std::string> Stats() const;
  // A readable description for error messages.
  virtual std::string String() const = 0;
  virtual EventType Type() const = 0;
  std::string_view TypeString() const { return TypeName(Type()); }
  // Folds `other` into this event; the conflict error when the kinds differ.
  Error Update(const Event& other);
  // A copy of the same kind.
  virtual std::unique_ptr<Event> Clone() const = 0;

  std::string Name;

 protected:
  Event() = default;
  explicit Event(std::string name) : Name(std::move(name)) {}
  Event(const Event&) = default;
  Event& operator=(const Event&) = default;
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  // Called by Update with an event of the same kind.
  virtual void MergeSame(const Event& other) = 0;
};

}  // namespace qx::statsd::event
