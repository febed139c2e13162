#include "framework/core/queue/handler.h"

#include <mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/stats/stats.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::queue {

const Error kErrNoQueueHandler = NewError("no queue handler was found");
const Error kErrEmptyQueue = NewError("empty queue");

namespace {

// Process-wide state of this file: the backend registry.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<QueueAPI>, std::less<>> by_type;
  std::shared_ptr<QueueAPI> fallback;
};

Registry& Handlers() {
  static Registry* r = new Registry();  // lives until the process ends
  return *r;
}

[[noreturn]] void RaiseNoHandlerFor(const QueueConfig& q) {
  throw Panic(errors::Errorf("no handler registered for queue [%v][%v]", q.Name, q.Type));
}

// The queue's backend. With no backend at all the refusal is kErrNoQueueHandler; with others
// registered but none for this type (and no default) it names the queue and its type.
std::shared_ptr<QueueAPI> HandlerOf(const QueueConfig& q) {
  Registry& r = Handlers();
  {
    std::lock_guard lock(r.mu);
    if (auto it = r.by_type.find(q.Type); it != r.by_type.end()) return it->second;
    if (r.fallback) return r.fallback;
    if (r.by_type.empty()) throw Panic(kErrNoQueueHandler);
  }
  RaiseNoHandlerFor(q);
}

}  // namespace

void RegisterHandler(std::string_view type, std::shared_ptr<QueueAPI> handler) {
  Registry& r = Handlers();
  std::lock_guard lock(r.mu);
  if (handler) {
    r.by_type[std::string(type)] = std::move(handler);
  } else if (auto it = r.by_type.find(type); it != r.by_type.end()) {
    r.by_type.erase(it);
  }
}

void RegisterDefaultHandler(std::shared_ptr<QueueAPI> handler) {
  Registry& r = Handlers();
  std::lock_guard lock(r.mu);
  r.fallback = std::move(handler);
}

std::shared_ptr<QueueAPI> GetHandlerByType(std::string_view type) {
  Registry& r = Handlers();
  std::lock_guard lock(r.mu);
  if (auto it = r.by_type.find(type); it != r.by_type.end()) return it->second;
  if (r.fallback) return r.fallback;
  throw Panic(kErrNoQueueHandler);
}

std::shared_ptr<SimpleQueueAPI> GetSimpleHandler(const QueueConfig& q) {
  auto h = std::dynamic_pointer_cast<SimpleQueueAPI>(HandlerOf(q));
  if (!h) RaiseNoHandlerFor(q);
  return h;
}

std::shared_ptr<AdvancedQueueAPI> GetAdvancedHandler(const QueueConfig& q) {
  auto h = std::dynamic_pointer_cast<AdvancedQueueAPI>(HandlerOf(q));
  if (!h) RaiseNoHandlerFor(q);
  return h;
}

std::map<std::string, std::vector<std::string>> GetQueues() {
  std::map<std::string, std::shared_ptr<QueueAPI>, std::less<>> handlers;
  {
    Registry& r = Handlers();
    std::lock_guard lock(r.mu);
    handlers = r.by_type;
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [type, h] : handlers) {
    out[type] = h->GetQueues();
    if (log::DebugSwitch()) stats::Increment("queue", {type, "get_queues"});
  }
  return out;
}

}  // namespace qx::queue
