// The routes that empty and delete queues, and delete consumers chosen by a selector.
#include <set>

#include "framework/core/errors/errors.h"
#include "framework/core/queue/queue.h"
#include "framework/modules/queue/api.h"
#include "framework/modules/queue/internal.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::queue {

namespace detail {

Error DeleteQueueConfig(const QueueConfigPtr& q) {
  // The configuration leaves the caches last: until the consumers and the storage are gone the
  // queue stays visible, and a failed deletion can be asked again.
  Result<bool> removed = RemoveAllConsumers(q);
  if (!removed) {
    log::Errorf("failed to remove consumers for queue [%v]", q->Name);
    return errors::Errorf("failed to remove consumers for queue [%v]: %v", q->Name,
                          removed.error());
  }
  if (Error err = Destroy(q)) {
    log::Errorf("failed to destroy queue [%v]", q->Name);
    return errors::Errorf("failed to destroy queue [%v]: %v", q->Name, err);
  }
  RemoveConfig(q);
  PersistMetadata();
  return Error();
}

namespace {

Result<std::vector<std::string>> TextList(const value::Value& v, std::string_view member) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_list()) return errors::Errorf("selector member %q must be a list of texts", member);
  for (const value::Value& item : v.Items()) {
    if (!item.is_string()) {
      return errors::Errorf("selector member %q must be a list of texts", member);
    }
    out.emplace_back(item.AsString());
  }
  return out;
}

}  // namespace

Result<std::optional<QueueSelector>> ReadSelectorRequest(webapi::Request& r) {
  value::Value body;
  QX_RETURN_IF_ERROR(webapi::DecodeJSON(r, body));
  if (!body.is_map()) return errors::New("the request body must be a JSON object");
  const value::Value* sel = body.Find("selector");
  if (sel == nullptr || sel->is_null()) return std::optional<QueueSelector>();
  if (!sel->is_map()) return errors::New("selector must be an object");
  QueueSelector out;
  if (const value::Value* ids = sel->Find("ids")) {
    QX_ASSIGN_OR_RETURN(out.Ids, TextList(*ids, "ids"));
  }
  if (const value::Value* keys = sel->Find("keys")) {
    QX_ASSIGN_OR_RETURN(out.Keys, TextList(*keys, "keys"));
  }
  if (const value::Value* labels = sel->Find("labels"); labels && !labels->is_null()) {
    if (!labels->is_map()) return errors::New("selector member \"labels\" must be an object");
    out.Labels = util::MapStr(labels->AsMap());
  }
  return std::optional<QueueSelector>(std::move(out));
}

std::vector<QueueConfigPtr> SelectQueues(const QueueSelector& selector) {
  std::vector<QueueConfigPtr> out;
  std::set<std::string> seen;
  for (QueueConfigPtr& q : GetConfigBySelector(selector)) {
    if (q && seen.insert(q->ID).second) out.push_back(std::move(q));
  }
  return out;
}

std::string JoinErrors(const std::vector<Error>& errs) {
  std::string out;
  for (const Error& err : errs) {
    if (!out.empty()) out += "; ";
    out += err.Message();
  }
  return out;
}

}  // namespace detail

namespace {

// The selector of a by-query request, or nothing after answering 400.
std::optional<QueueSelector> SelectorOrAnswer(webapi::ResponseWriter& w, webapi::Request& r) {
  Result<std::optional<QueueSelector>> sel = detail::ReadSelectorRequest(r);
  if (!sel) {
    log::Errorf("failed to parse queue selector: %v", sel.error());
    IgnoreError(webapi::WriteError(w, sel.error().Message(), 400));  // the client went away
    return std::nullopt;
  }
  if (!*sel) {
    IgnoreError(webapi::WriteError(w, "no selector specified", 400));  // the client went away
    return std::nullopt;
  }
  return std::move(*sel);
}

// true and 200 when nothing failed; else false, 500 and the failures under "reason".
void AckFailures(webapi::ResponseWriter& w, const std::vector<Error>& failures) {
  if (failures.empty()) {
    IgnoreError(webapi::WriteAckOKJSON(w));  // the client went away
    return;
  }
  util::MapStr extra{{"reason", detail::JoinErrors(failures)}};
  IgnoreError(webapi::WriteAckJSON(w, false, 500, &extra));  // the client went away
}

}  // namespace

void API::QueueEmptyAction(W& w, R&, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  QueueConfigPtr q = SmartGetConfig(id);
  if (!q) {
    IgnoreError(WriteError(w, format::Sprintf("queue [%v] not found", id), 404));
    return;
  }
  if (Error err = EmptyQueue(q)) {
    log::Errorf("failed to empty queue [%v]: %v", id, err);
    IgnoreError(WriteError(w, err.Message(), 500));  // the client went away
    return;
  }
  detail::PersistMetadata();
  IgnoreError(WriteAckOKJSON(w));  // the client went away
}

void API::DeleteQueue(W& w, R&, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  QueueConfigPtr q = SmartGetConfig(id);
  if (!q) {
    // Deleting what is already gone succeeds: a repeated DELETE is no failure for its caller.
    log::Errorf("invalid queue id [%v]", id);
    IgnoreError(WriteAckOKJSON(w));  // the client went away
    return;
  }
  std::vector<Error> failures;
  if (Error err = detail::DeleteQueueConfig(q)) failures.push_back(err);
  AckFailures(w, failures);
}

void API::DeleteQueuesByQuery(W& w, R& r, const P&) {
  std::optional<QueueSelector> sel = SelectorOrAnswer(w, r);
  if (!sel) return;
  std::vector<Error> failures;
  for (const QueueConfigPtr& q : detail::SelectQueues(*sel)) {
    if (Error err = detail::DeleteQueueConfig(q)) failures.push_back(err);
  }
  AckFailures(w, failures);
}

void API::DeleteConsumersByQuery(W& w, R& r, const P&) {
  std::optional<QueueSelector> sel = SelectorOrAnswer(w, r);
  if (!sel) return;
  std::vector<Error> failures;
  for (const QueueConfigPtr& q : detail::SelectQueues(*sel)) {
    auto [consumers, found] = GetConsumerConfigsByQueueID(q->ID);
    for (const auto& [key, c] : consumers) {
      if (Error err = detail::DeleteQueueConsumer(q, c)) {
        log::Warnf("failed to delete consumers of queue [%s], err: %v", q->Name, err);
        failures.push_back(
            errors::Errorf("failed to delete consumers of queue [%s], err: %v", q->Name, err));
      }
    }
  }
  AckFailures(w, failures);
}

}  // namespace qx::queue
