// Server-side HTTP request and response types for route handlers, and an in-memory response
// recorder.
//
// No listener serves these yet: the route registry, the handler toolkit and the tool bridge
// run handlers on them, and a server put on top of the registry fills a Request from the
// wire and implements ResponseWriter over its connection.
//
// HeaderMap keeps header names in their canonical form (first letter and every letter after a
// "-" upper case, the rest lower case), so lookups ignore case. A Request owns its URL (path
// and query, parsed by the HTTP library's URI and Args), its headers and its body reader.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/lib/http/args.h"
#include "framework/lib/http/uri.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::webapi {

// "content-type" gives "Content-Type".
std::string CanonicalHeaderKey(std::string_view name);

class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // The first value of the name; empty when absent.
  std::string_view Get(std::string_view name) const;
  // Every value of the name; nullptr when absent.
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Values(name) != nullptr; }
  // Replaces every value of the name by one.
  void Set(std::string_view name, std::string_view value);
  // Appends one more value.
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // The names in the order they were first added, each with its values.
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  Entry* Find(std::string_view canonical);
  const Entry* Find(std::string_view canonical) const;
  std::vector<Entry> entries_;
};

class Request {
 public:
  // A request for the method and the request URI (path and optional "?query"), with the body
  // given in full (empty: no body).
  static std::unique_ptr<Request> New(std::string_view method, std::string_view request_uri,
                                      std::string_view body = {});

  std::string method;
  http::URI url;
  HeaderMap header;
  // The body stream; nullptr for a request without one. Read by the toolkit once.
  std::unique_ptr<io::Reader> body;

  // The query values of the URL.
  http::Args& Query() { return url.QueryArgs(); }
  // The request URI text: the path, then "?" and the query when there is one.
  std::string URLText();

  // Parses the query and, for a body of type "application/x-www-form-urlencoded", the body
  // (once; the body is consumed) into Form(). A body read error is returned; what was parsed
  // stays.
  Error ParseForm();
  const http::Args& Form() const { return form_; }

 private:
  std::string body_text_;
  http::Args form_;
  bool form_parsed_ = false;
};

// What a route handler writes its answer to.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The headers to send; changes after WriteHeader have no effect on the wire.
  virtual HeaderMap& Header() = 0;
  // Sends the status line and headers; only the first call counts.
  virtual void WriteHeader(int code) = 0;
  // Writes body bytes (sending status 200 first when no status was written).
  virtual Result<size_t> Write(std::string_view data) = 0;
};

// Records what a handler writes, in memory.
class ResponseRecorder final : public ResponseWriter {
 public:
  HeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override;
  Result<size_t> Write(std::string_view data) override;

  // Makes every later Write fail with err (a client that went away).
  void FailWrites(Error err) { fail_ = std::move(err); }

  // The status written; 200 when the handler wrote none.
  int Code() const { return code_; }
  bool WroteHeader() const { return wrote_header_; }
  // The headers as they stood when the status was written (or now, when none was).
  const HeaderMap& SentHeader() const { return wrote_header_ ? sent_header_ : header_; }
  const std::string& Body() const { return body_; }

 private:
  HeaderMap header_;
  HeaderMap sent_header_;
  std::string body_;
  int code_ = 200;
  bool wrote_header_ = false;
  Error fail_;
};

}  // namespace qx::webapi
