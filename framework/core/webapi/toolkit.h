// The route-handler toolkit: JSON, error and acknowledgement bodies, query parameters and
// JSON request bodies.
//
// JSON bodies carry "Content-Type: application/json; charset=utf-8". Map keys come out in
// ascending byte order, "<", ">" and "&" inside strings as \u003c, \u003e and \u0026, and no
// newline at the end. WriteJSON writes the compact form; acknowledgements are indented by two
// blanks. An error body is {"error":{"reason":message},"status":code}.
//
// Writers return the writer's error instead of raising: a client that went away costs the
// handler a returned error, never the process. By then the headers and status have been sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "framework/core/util/mapstr.h"
#include "framework/core/webapi/server_types.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::webapi {

inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";
// The largest request body DecodeJSON reads.
inline constexpr size_t kMaxJSONBodyBytes = 8 << 20;

// DecodeJSON of a body longer than kMaxJSONBodyBytes: "request body is larger than 8388608
// bytes".
extern const Error kErrBodyTooLarge;
// The cause inside DecodeJSON's code-100 error for an empty body: "empty request body".
extern const Error kErrEmptyBody;
inline constexpr int64_t kEmptyBodyCode = 100;

// The listener configuration whose TLS switch makes WriteHeader send Strict-Transport-Security;
// unset (nullptr) until a server sets it.
void SetServedWebConfig(std::shared_ptr<const config::WebAppConfig> web);

void WriteJSONHeader(ResponseWriter& w);
// Strict-Transport-Security first when the served configuration has TLS on; then the status.
void WriteHeader(ResponseWriter& w, int code);
Error WriteJSON(ResponseWriter& w, const value::Value& v, int code);
// The value indented by two blanks per level.
Result<std::string> EncodeJSON(const value::Value& v);
util::MapStr NewAckJSON(bool ack);
// The acknowledgement with every entry of extra copied over it (extra's "acknowledged" wins).
Error WriteAckJSON(ResponseWriter& w, bool ack, int code, const util::MapStr* extra = nullptr);
Error WriteAckOKJSON(ResponseWriter& w);
util::MapStr PrepareErrorJson(std::string_view message, int code);
Error WriteError(ResponseWriter& w, std::string_view message, int code);
// Status 200, then the bytes.
Result<size_t> Write(ResponseWriter& w, std::string_view data);

// The first query value of key; empty when absent.
std::string GetParameter(Request& r, std::string_view key);
// The first query value of key, or def when that is empty.
std::string GetParameterOrDefault(Request& r, std::string_view key, std::string_view def);
// The query value read by util::ToInt ("12.9" gives 12); def when that fails.
int64_t GetIntOrDefault(Request& r, std::string_view key, int64_t def);
// Reads the whole body (at most kMaxJSONBodyBytes) and closes it, then decodes it as JSON into
// target. Errors: a read error; kErrBodyTooLarge; for an empty body a framework error with
// code 100 and the request URL text as its message, wrapping kErrEmptyBody; the JSON reader's
// error. target changes only on success.
Error DecodeJSON(Request& r, value::Value& target);

// The base that route handlers embed; forwards to the functions above.
class Handler {
 public:
  void WriteJSONHeader(ResponseWriter& w) { webapi::WriteJSONHeader(w); }
  Error WriteError(ResponseWriter& w, std::string_view message, int code) {
    return webapi::WriteError(w, message, code);
  }
  Error WriteJSON(ResponseWriter& w, const value::Value& v, int code) {
    return webapi::WriteJSON(w, v, code);
  }
  Error WriteAckJSON(ResponseWriter& w, bool ack, int code, const util::MapStr* extra = nullptr) {
    return webapi::WriteAckJSON(w, ack, code, extra);
  }
  Error WriteAckOKJSON(ResponseWriter& w) { return webapi::WriteAckOKJSON(w); }
  std::string GetParameterOrDefault(Request& r, std::string_view key, std::string_view def) {
    return webapi::GetParameterOrDefault(r, key, def);
  }
  int64_t GetIntOrDefault(Request& r, std::string_view key, int64_t def) {
    return webapi::GetIntOrDefault(r, key, def);
  }
  Error DecodeJSON(Request& r, value::Value& target) { return webapi::DecodeJSON(r, target); }
  Result<size_t> Write(ResponseWriter& w, std::string_view data) { return webapi::Write(w, data); }
  // The first query or form value of key (parsing them once per request; a parse error is
  // ignored): def only when the request has no query or form values at all, empty when key is
  // missing. One Handler may serve any number of requests, on any task.
  std::string Get(Request& r, std::string_view key, std::string_view def);

 private:
  bool wroteHeader = false;  // kept for handlers that track their own writes
  bool formParsed = false;   // kept for the same; Get leaves it alone
};

}  // namespace qx::webapi
