#include "loader/response_ctx.h"

#include <algorithm>

#include "platform/json/json.h"

namespace qx::loader {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using value::MapEntry;
using value::Value;

constexpr std::string_view kCtx = "_ctx";
constexpr std::string_view kResponse = "response";
constexpr std::string_view kElapsed = "elapsed";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kHeader = "header";
constexpr std::string_view kBody = "body";
constexpr std::string_view kBodyLength = "body_length";
constexpr std::string_view kBodyJSON = "body_json";

// Stores a text under key unless the entry holds that text already: an equal text costs no
// new value.
void PutText(value::Map& m, std::string_view key, std::string_view text) {
  if (Value* v = m.Find(key)) {
    if (!v->is_string() || v->AsString() != text) *v = Value(text);
    return;
  }
  m.Put(key, Value(text));
}

}  // namespace

ResponseContext::ResponseContext() {
  response_.Reserve(5);
  response_.Put(kStatus, Value(int64_t{0}));
  response_.Put(kBodyLength, Value(int64_t{0}));
  ctx_.Put(kResponse, Value(response_));
  ctx_.Put(kElapsed, Value(int64_t{0}));
  doc_.map().Put(kCtx, Value(ctx_));
}

void ResponseContext::Fill(http::Response& resp, std::string_view body,
                           std::chrono::nanoseconds elapsed, domain::ResponseParts parts) {
  parts_ = parts;
  response_.Put(kStatus, Value(resp.StatusCode()));
  if (parts.header) {
    FillHeader(resp);
    if (!has_.header) response_.Put(kHeader, Value(header_));
  } else if (has_.header) {
    response_.Erase(kHeader);
  }
  if (parts.body) {
    PutText(response_, kBody, body);
  } else if (has_.body) {
    response_.Erase(kBody);
  }
  response_.Put(kBodyLength, Value(static_cast<int64_t>(body.size())));
  const bool parsed = parts.body_json && FillBodyJSON(body);
  const bool json = parts.body_json && !json_.is_null();
  if (json) {
    if (parsed || !has_.body_json) response_.Put(kBodyJSON, json_);
  } else if (has_.body_json) {
    response_.Erase(kBodyJSON);
  }
  has_ = domain::ResponseParts{
      .header = parts.header, .body = parts.body, .body_json = json, .body_length = true};
  ctx_.Put(kElapsed, Value(static_cast<int64_t>(duration_cast<milliseconds>(elapsed).count())));
}

void ResponseContext::FillHeader(http::Response& resp) {
  // A response with the names the map holds already (the usual case: one endpoint answers
  // alike) has its values refreshed in place; any other starts the map afresh.
  const std::vector<MapEntry>& entries = header_.entries();
  seen_.assign(entries.size(), 0);
  size_t marked = 0;
  bool known = true;
  resp.Header.VisitAll([&](std::string_view name, std::string_view) {
    if (!known) return;
    auto it = std::lower_bound(
        entries.begin(), entries.end(), name,
        [](const MapEntry& e, std::string_view key) { return std::string_view(e.key) < key; });
    if (it == entries.end() || it->key != name) {
      known = false;
      return;
    }
    uint8_t& seen = seen_[static_cast<size_t>(it - entries.begin())];
    if (seen == 0) {
      seen = 1;
      ++marked;
    }
  });
  if (!known || marked != entries.size()) header_.Clear();
  // For a name given twice the later value stays.
  resp.Header.VisitAll(
      [this](std::string_view name, std::string_view v) { PutText(header_, name, v); });
}

bool ResponseContext::FillBodyJSON(std::string_view body) {
  if (json_parsed_ && body == json_text_) return false;
  json_parsed_ = true;
  json_text_.assign(body);
  json_ = Value();
  // A non-empty list of objects, else an object; anything else is no JSON body. Whole
  // numbers stay integers: an id registered from the body goes into the next request as the
  // server wrote it, not as 1.234567e+06 nor rounded to a float's 53 bits.
  Result<Value> doc = json::Read(body, {.exact_integers = true});
  if (!doc.has_value()) return true;
  if (doc->is_list()) {
    const std::vector<Value>& items = doc->Items();
    const bool maps = !items.empty() && std::all_of(items.begin(), items.end(),
                                                    [](const Value& v) { return v.is_map(); });
    if (maps) json_ = std::move(*doc);
  } else if (doc->is_map()) {
    json_ = std::move(*doc);
  }
  return true;
}

Result<Value> ResponseContext::GetValue(std::string_view path) const {
  // The document's own walk passes "_ctx" and "response" first, and it alone makes the error
  // texts and steps through lists: anything but a walk through maps to a value is left to it.
  constexpr std::string_view kResponsePrefix = "_ctx.response.";
  if (path.starts_with(kResponsePrefix)) {
    std::string_view rest = path.substr(kResponsePrefix.size());
    const Value* cur = nullptr;
    for (;;) {
      const size_t dot = rest.find('.');
      const std::string_view seg = rest.substr(0, dot);
      const Value* v = cur != nullptr ? cur->Find(seg) : response_.Find(seg);
      if (v == nullptr) break;
      if (dot == std::string_view::npos) return *v;
      if (!v->is_map()) break;
      cur = v;
      rest.remove_prefix(dot + 1);
    }
  }
  return doc_.GetValue(path);
}

bool AssertionView::Merges(const util::MapStr& worker_ctx) {
  const Value* held = worker_ctx.map().Find(kCtx);
  return held != nullptr && held->is_map();
}

Result<Value> AssertionView::GetValue(std::string_view path) const {
  // The merged document's top level holds the worker's entries with "_ctx" replaced by the
  // response's; a path is first looked up whole at the top level, then by its first segment.
  if (path == kCtx) return response_ctx_.GetValue(path);
  if (worker_ctx_.map().Contains(path)) return worker_ctx_.GetValue(path);
  if (path.substr(0, path.find('.')) == kCtx) return response_ctx_.GetValue(path);
  return worker_ctx_.GetValue(path);
}

util::MapStr BuildCtx(http::Response& resp, std::string_view body,
                      std::chrono::nanoseconds elapsed) {
  ResponseContext ctx;
  ctx.Fill(resp, body, elapsed, domain::ResponseParts::All());
  return ctx.doc();
}

util::MapStr AssertionDoc(const util::MapStr& response_ctx, const util::MapStr& worker_ctx) {
  // Nothing to lay under it: the response context serves as it is (the check only reads).
  if (worker_ctx.empty()) return response_ctx;
  util::MapStr doc;
  for (const value::MapEntry& e : worker_ctx.map()) doc.map().Put(e.key, e.value);
  const value::Value* fresh = response_ctx.map().Find(kCtx);
  const value::Value* held = doc.map().Find(kCtx);
  if (fresh != nullptr && held != nullptr && held->is_map() && fresh->is_map()) {
    // A registration under "_ctx." left a "_ctx" in the worker's context: its entries stay
    // visible, but the current response's entries win (a deep copy keeps the worker's
    // context as it is).
    util::MapStr merged = util::MapStr(held->AsMap()).Clone();
    merged.DeepUpdate(util::MapStr(fresh->AsMap()));
    doc.map().Put(kCtx, merged.ToValue());
  } else {
    doc.Update(response_ctx);
  }
  return doc;
}

}  // namespace qx::loader
