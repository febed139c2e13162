// The JSON envelope in which record events travel between agents and queues.
//
//   Result<std::string> bytes = otel::EncodeEnvelope(event);
//   Result<event::Event> back = otel::DecodeEnvelope(*bytes);
//
// Wire form: one compact JSON object with the keys "agent" (the sender's AgentMeta, left out
// when absent), "metadata" (left out when empty), "payload" (left out when empty) and
// "timestamp" (RFC 3339 in UTC with the fraction of a second to nanoseconds, trailing zeros
// dropped; left out when the event has no time).
//
// Encoding: the payload goes under "payload". The private metadata goes under "metadata":
// when its one entry is "resource" holding a map, that inner map; otherwise a copy of all of it.
//
// Decoding:
//  - Bytes that are no JSON, or whose known keys hold the wrong kind, give an error and no event.
//  - An object with none of the four keys filled is read as a bare payload: {"a": 1} gives the
//    payload {a: 1}.
//  - "metadata" becomes the private metadata: as it stands when it has a "resource" entry,
//    otherwise wrapped as {"resource": metadata}. So encode and decode are inverse for an event
//    whose private metadata is {"resource": map} without a "resource" inside the map.
//  - The payload and the private metadata are always present (maybe empty) in the result.
//  - A "timestamp" that is no RFC 3339 text is ignored; a missing or ignored one gives the
//    current wall time (runtime::WallNow).
//
// Both functions are pure apart from the clock and may run on any task at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/event/agent.h"
#include "framework/core/event/event.h"
#include "framework/core/util/mapstr.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::otel {

struct Envelope {
  std::shared_ptr<const event::AgentMeta> Agent;  // "agent"
  util::MapStr Meta;                              // "metadata"
  util::MapStr Fields;                            // "payload"
  std::string Timestamp;                          // "timestamp"

  value::Value ToValue() const;
  // Reads the four keys of a JSON object; other keys are ignored.
  static Result<Envelope> FromValue(const value::Value& v);
};

Result<event::Event> DecodeEnvelope(std::string_view bytes);
Result<std::string> EncodeEnvelope(const event::Event& event);

}  // namespace qx::otel
