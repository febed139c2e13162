// Queue configurations, consumer configurations and offsets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::queue {

// A queue's configuration. JSON keys: id, name, source, type.
struct QueueConfig {
  std::string ID;
  std::string Name;
  std::string Source;  // "dynamic" for one made on first use
  std::string Type;    // selects the queue backend

  value::Value ToValue() const;
  static Result<QueueConfig> FromValue(const value::Value& v);
};

// A consumer of a queue. JSON keys: id, group, name, source.
struct ConsumerConfig {
  std::string ID;
  std::string Group;
  std::string Name;
  std::string Source;

  // The key of the consumer among its queue's consumers: group, "-", name.
  std::string Key() const { return Group + "-" + Name; }
  value::Value ToValue() const;
  static Result<ConsumerConfig> FromValue(const value::Value& v);
};

// A position in a queue. JSON keys: segment, position, version.
struct Offset {
  int64_t Segment = 0;
  int64_t Position = 0;
  int64_t Version = 0;

  // Same segment, and equal positions or both positions 0 or below.
  bool Equals(const Offset& o) const {
    return Segment == o.Segment && (Position == o.Position || (Position <= 0 && o.Position <= 0));
  }
  // All three fields equal.
  bool SameAs(const Offset& o) const {
    return Segment == o.Segment && Position == o.Position && Version == o.Version;
  }
  // "segment,position" as offsets are written in texts.
  std::string String() const;
  value::Value ToValue() const;
};

}  // namespace qx::queue
