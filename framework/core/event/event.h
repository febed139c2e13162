// The record event: what the framework sends to its queues (agent, time stamp, metadata,
// payload), with a private metadata document addressed by keys beginning "@metadata".
//
//   Event e;
//   e.Metadata.Category = "app"; e.Metadata.Name = "start";
//   e.PutValue("user.id", "u1");            // the payload
//   e.PutValue("@metadata.trace", "abc");   // the private metadata, never written out
//
// Keys: exactly "@timestamp" is the time stamp (GetValue gives its RFC 3339 text, a time is
// set with PutValue(key, util::Time)); "@metadata" and "@metadata." followed by a sub-key
// (possibly empty) address the private metadata, the whole of it when the sub-key is empty;
// any other key, also "@metadataX", is a dotted path in the payload.
//
// An event carries no lock: one task owns it while it changes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/event/agent.h"
#include "framework/core/util/mapstr.h"
#include "framework/core/util/time.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::event {

// JSON keys: labels, category, name, version, datatype; each left out when empty.
struct EventMetadata {
  util::MapStr Labels;
  std::string Category;
  std::string Name;
  std::string Version;
  std::string Datatype;
  value::Value ToValue() const;
};

struct Event {
  std::shared_ptr<const AgentMeta> Agent;  // "agent" (null when absent)
  std::string QueueName;                   // not written
  util::Time Timestamp;                    // "timestamp"
  EventMetadata Metadata;                  // "metadata"
  std::optional<util::MapStr> Fields;      // "payload" (null when absent)
  std::optional<util::MapStr> Meta;        // the private metadata; not written
  value::Value Private;                    // not written
  bool TimeSeries = false;                 // not written

  Result<value::Value> GetValue(std::string_view key) const;
  // Gives the value replaced. "@timestamp" takes only a time ("no timestamp found"); the
  // whole metadata only a map ("no data found"); a failing put leaves the event unchanged.
  Result<value::Value> PutValue(std::string_view key, value::Value v);
  Result<value::Value> PutValue(std::string_view key, util::Time t);
  Error Delete(std::string_view key);
  // Sets "_id" of the private metadata.
  void SetID(std::string_view id);
  // Stores the map under the payload key "error" when `on`.
  void SetErrorWithOption(const util::MapStr& error, bool on);
  // "<unix seconds> <category> <name>".
  std::string String() const;
  // {"agent", "timestamp", "metadata", "payload"}.
  value::Value ToValue() const;
};

}  // namespace qx::event
