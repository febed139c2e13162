#include "framework/core/webapi/toolkit.h"

#include <atomic>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "platform/json/json.h"

namespace qx::webapi {
namespace {

// The served listener configuration; set only by a server.
std::atomic<std::shared_ptr<const config::WebAppConfig>>& ServedWeb() {
  static auto* web = new std::atomic<std::shared_ptr<const config::WebAppConfig>>();
  return *web;
}

Error WriteBody(ResponseWriter& w, const Result<std::string>& text) {
  if (!text.has_value()) return text.error();
  Result<size_t> n = w.Write(*text);
  return n.has_value() ? Error() : n.error();
}

}  // namespace

const Error kErrBodyTooLarge =
    NewError("request body is larger than " + std::to_string(kMaxJSONBodyBytes) + " bytes");
const Error kErrEmptyBody = NewError("empty request body");

void SetServedWebConfig(std::shared_ptr<const config::WebAppConfig> web) {
  ServedWeb().store(std::move(web));
}

void WriteJSONHeader(ResponseWriter& w) { w.Header().Set("Content-Type", kJSONContentType); }

void WriteHeader(ResponseWriter& w, int code) {
  std::shared_ptr<const config::WebAppConfig> web = ServedWeb().load();
  if (web != nullptr && web->tls.enabled) {
    w.Header().Set("Strict-Transport-Security", "max-age=63072000; includeSubDomains");
  }
  w.WriteHeader(code);
}

Error WriteJSON(ResponseWriter& w, const value::Value& v, int code) {
  WriteJSONHeader(w);
  WriteHeader(w, code);
  return WriteBody(w, json::Write(v));
}

Result<std::string> EncodeJSON(const value::Value& v) { return json::WriteIndent(v, "", "  "); }

util::MapStr NewAckJSON(bool ack) { return util::MapStr{{"acknowledged", ack}}; }

Error WriteAckJSON(ResponseWriter& w, bool ack, int code, const util::MapStr* extra) {
  WriteJSONHeader(w);
  WriteHeader(w, code);
  util::MapStr body = NewAckJSON(ack);
  if (extra != nullptr) {
    for (const value::MapEntry& e : extra->map()) body.map().Put(e.key, e.value);
  }
  return WriteBody(w, EncodeJSON(body.ToValue()));
}

Error WriteAckOKJSON(ResponseWriter& w) { return WriteAckJSON(w, true, 200); }

util::MapStr PrepareErrorJson(std::string_view message, int code) {
  return util::MapStr{{"status", code}, {"error", value::Map{{"reason", message}}}};
}

Error WriteError(ResponseWriter& w, std::string_view message, int code) {
  return WriteJSON(w, PrepareErrorJson(message, code).ToValue(), code);
}

Result<size_t> Write(ResponseWriter& w, std::string_view data) {
  WriteHeader(w, 200);
  return w.Write(data);
}

std::string GetParameter(Request& r, std::string_view key) {
  std::optional<std::string_view> v = r.Query().Peek(key);
  return v ? std::string(*v) : std::string();
}

std::string GetParameterOrDefault(Request& r, std::string_view key, std::string_view def) {
  std::string v = GetParameter(r, key);
  return v.empty() ? std::string(def) : v;
}

int64_t GetIntOrDefault(Request& r, std::string_view key, int64_t def) {
  Result<int64_t> v = util::ToInt(GetParameter(r, key));
  return v.has_value() ? *v : def;
}

Error DecodeJSON(Request& r, value::Value& target) {
  std::unique_ptr<io::Reader> body = std::move(r.body);  // closed when this returns
  std::string text;
  if (body != nullptr) {
    char buf[16384];
    for (;;) {
      Result<size_t> n = body->Read(buf);
      if (!n.has_value()) {
        if (n.error() == io::kEOF) break;
        return n.error();
      }
      if (text.size() + *n > kMaxJSONBodyBytes) return kErrBodyTooLarge;
      text.append(buf, *n);
    }
  }
  if (text.empty()) return errors::ErrorWithCode(kErrEmptyBody, kEmptyBodyCode, r.URLText());
  Result<value::Value> v = json::Read(text);
  if (!v.has_value()) return v.error();
  target = std::move(*v);
  return Error();
}

std::string Handler::Get(Request& r, std::string_view key, std::string_view def) {
  // Parsed per request (the request remembers that it was): one handler serves every request
  // of its routes, so a flag of its own would leave the second request unparsed.
  (void)r.ParseForm();  // a parse error is ignored; what was parsed answers
  if (r.Form().Len() == 0) return std::string(def);
  std::optional<std::string_view> v = r.Form().Peek(key);
  return v ? std::string(*v) : std::string();
}

}  // namespace qx::webapi
