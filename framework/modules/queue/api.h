// The queue routes: statistics of every queue or of one, a look at a queue's messages from an
// offset, emptying and deleting queues, deleting queues or their consumers chosen by a
// selector, and reading, resetting or deleting one consumer's offset.
//
//   queue::InitAPI();   // once at start-up: twelve registrations, each in both route tables
//
// | method | path                                      | handler                  | key    |
// |--------|-------------------------------------------|--------------------------|--------|
// | GET    | /queue/stats                              | QueueStatsAction         | read   |
// | GET    | /queue/:id/stats                          | SingleQueueStatsAction   | read   |
// | GET    | /queue/:id/_scroll                        | QueueExplore             | read   |
// | POST   | /queue/:id/_empty                         | QueueEmptyAction         | update |
// | DELETE | /queue/:id                                | DeleteQueue              | delete |
// | DELETE | /queue/_search                            | DeleteQueuesByQuery      | delete |
// | PUT    | /queue/:id/consumer/:consumer_id/offset   | QueueResetConsumerOffset | update |
// | GET    | /queue/:id/consumer/:consumer_id/offset   | QueueGetConsumerOffset   | read   |
// | DELETE | /queue/:id/consumer/:consumer_id          | QueueDeleteConsumerByID  | delete |
// | DELETE | /queue/consumer/_search                   | DeleteConsumersByQuery   | delete |
//
// The keys are generic#system:queue/<read|update|delete>. Every route is registered as an API
// route and as a UI route, both requiring a login and its key. The consumer offset GET and
// the consumer DELETE are registered twice (first with the update key for the DELETE), and the
// later registration stands.
//
// Handlers work only through the queue facade (framework/core/queue) and answer through the
// toolkit of framework/core/webapi: JSON bodies, error bodies {"error":{"reason"},"status"}
// and acknowledgements {"acknowledged": bool, ...}. Contract of the answers:
// - ":id" is a queue's name or id (name first); ":consumer_id" a consumer configuration's id
//   among that queue's consumers. A route parameter that is absent or empty raises.
// - Missing queues and consumers answer 404 (QueueExplore: 500 with "queue [id] not exists"),
//   except DELETE /queue/:id, which acknowledges a missing queue (true, 200): what is gone
//   stays gone, so a repeated delete succeeds.
// - Bodies that do not decode, selectors that are missing or malformed, and offset texts that
//   do not read answer 400 with the error's text.
// - Deletions acknowledge what happened: false, with the failures under "reason", when any
//   part failed (500). A queue is dropped from the caches
//   only after its consumers and its storage are gone, so a failed deletion can be retried.
// - Backend and store errors are answered as listed per route; errors the facade raises (no
//   backend, no store) and a failing current-offset read while resetting one raise out of the
//   handler, except in the two statistics routes, which answer them per queue.
// - Message data is answered as valid UTF-8 text (a byte that is no UTF-8 reads as U+FFFD); a
//   message longer than max_msg_bytes is cut at a character boundary at or below that many
//   bytes and followed by "\n...[truncated <cut> of <total> bytes]".
//
// Concurrency: handlers keep no state; any number may run at once on any tasks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/webapi/handler_options.h"
#include "framework/core/webapi/params.h"
#include "framework/core/webapi/server_types.h"
#include "framework/core/webapi/toolkit.h"
#include "platform/base/error.h"

namespace qx::queue {

// The permission keys of the routes.
const webapi::PermissionKey& QueueReadPermission();
const webapi::PermissionKey& QueueUpdatePermission();
const webapi::PermissionKey& QueueDeletePermission();

// The handler record; one instance serves all routes.
class API : public webapi::Handler {
 public:
  using W = webapi::ResponseWriter;
  using R = webapi::Request;
  using P = webapi::Params;

  // GET /queue/stats: query metadata, consumers (default "true"), use_key (default "false").
  // {"queue": {backend type: {queue: statistics or {"error": text}}}}, 200.
  void QueueStatsAction(W& w, R& r, const P& ps);
  // GET /queue/:id/stats: the same switches; the statistics map (200), or with "error" (500).
  void SingleQueueStatsAction(W& w, R& r, const P& ps);
  // GET /queue/:id/_scroll: query offset ("0,0"), size (5), max_msg_bytes (262144), group and
  // name ("api"). {"messages": [...], "context": {...}, "timeout": bool}; "empty": true for a
  // queue without messages; "error" with 500 for any other failure.
  void QueueExplore(W& w, R& r, const P& ps);
  // POST /queue/:id/_empty.
  void QueueEmptyAction(W& w, R& r, const P& ps);
  // DELETE /queue/:id.
  void DeleteQueue(W& w, R& r, const P& ps);
  // DELETE /queue/_search with {"selector": {"ids", "keys", "labels"}}.
  void DeleteQueuesByQuery(W& w, R& r, const P& ps);
  // PUT /queue/:id/consumer/:consumer_id/offset?offset=segment,position: commits that
  // position with the current version plus one.
  void QueueResetConsumerOffset(W& w, R& r, const P& ps);
  // GET /queue/:id/consumer/:consumer_id/offset: {"found": true, "result": offset}.
  void QueueGetConsumerOffset(W& w, R& r, const P& ps);
  // DELETE /queue/:id/consumer/:consumer_id: {"result": "ok" | "error" | "not_found"}.
  void QueueDeleteConsumerByID(W& w, R& r, const P& ps);
  // DELETE /queue/consumer/_search with {"selector": ...}: every consumer of every queue.
  void DeleteConsumersByQuery(W& w, R& r, const P& ps);
};

// Registers the routes (once per process; later calls do nothing).
void InitAPI();

// Message data as JSON text: valid UTF-8, at most max_bytes bytes of the data when max_bytes is
// above 0, cut only between characters. Gives the text and whether it was cut (then with the
// note "\n...[truncated <cut> of <total> bytes]" appended, counting bytes of the data).
std::pair<std::string, bool> MessageText(std::string_view data, int64_t max_bytes);

}  // namespace qx::queue
