// SaveLog: sends a record event to the logging queue through the queue facade. It is a unit
// of its own (target qx_event_savelog) so that the event types stay free of the queue facade.
#pragma once

#include "framework/core/event/event.h"
#include "platform/base/error.h"

namespace qx::event {

// Stamps the event with the current time and the process's agent, counts it ("metrics.savelog"
// "<category>.<name>") and pushes its compact JSON to the agent's logging queue. Raises
// qx::Panic for no event ("event can't be nil"), an agent without a logging queue ("queue
// can't be nil"), a push error, and the queue facade's own refusals (no store, no backend:
// always, in this program). Gives no error when it returns.
Error SaveLog(Event* event);

}  // namespace qx::event
