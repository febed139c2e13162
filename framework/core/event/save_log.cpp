#include "framework/core/event/save_log.h"

#include "framework/core/errors/errors.h"
#include "framework/core/queue/queue.h"
#include "framework/core/stats/stats.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::event {

Error SaveLog(Event* event) {
  if (!event) throw Panic(errors::New("event can't be nil"));
  event->Timestamp = util::Time(runtime::WallNow());
  event->Agent = GetAgentMeta();
  if (event->Agent->LoggingQueueName.empty()) throw Panic(errors::New("queue can't be nil"));
  if (log::DebugSwitch()) {
    log::Debugf("%v-%v: %v, %v", event->Metadata.Category, event->Metadata.Name,
                event->Metadata.ToValue(), event->Fields ? event->Fields->String() : "null");
  }
  stats::Increment("metrics.savelog", {event->Metadata.Category, event->Metadata.Name});
  Result<std::string> text = json::Write(event->ToValue());
  if (!text) throw Panic(text.error());
  queue::QueueConfigPtr q = queue::GetOrInitConfig(event->Agent->LoggingQueueName);
  if (Error err = queue::Push(q, *text)) throw Panic(err);
  return Error();
}

}  // namespace qx::event
