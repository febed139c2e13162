// The response context ("_ctx") that registrations and assertions read, and the document an
// assertion is checked against.
//
//   ResponseContext ctx;                              // one per worker (in its Sender)
//   ctx.Fill(resp, body, elapsed, item.response_parts);
//   (void)ctx.doc().GetValue("_ctx.response.status");
//   AssertionView view(ctx, worker_ctx);              // the worker's context laid under it
//   cond->Check(view);
//
// The context of one response:
//   _ctx.response.status       the status code
//   _ctx.response.header       name -> value of every header VisitAll gives (a name given
//                              twice: the later value)
//   _ctx.response.body         the decoded body
//   _ctx.response.body_length  its length in bytes
//   _ctx.response.body_json    the body read as JSON when it is an object or a non-empty list
//                              of objects (numbers without fraction or exponent that fit 64
//                              bits as integers, others as floats); absent otherwise
//   _ctx.elapsed               the request time in whole milliseconds (cut)
//
// Fill fills the header map, the body and the JSON document only when `parts` asks for them
// (the others are absent); status, body length and time are always there. The maps of the
// context are this object's own and are refilled in place at each Fill: a value is made anew
// only when it differs from the previous response's (a header value, the body text), and
// the body is parsed again only when its bytes differ from the last body parsed, so repeated
// responses cost no allocation. Hence the contract: a handle to a map or list of the context
// is valid until the next Fill; whoever keeps one longer (a registration) keeps a Clone.
// Texts and numbers may be kept as they are.
//
// AssertionView reads the merged document that an assertion sees without building it: the
// worker's top-level entries with "_ctx" taken from the response context, exactly as
// AssertionDoc below would give (the worker's "_ctx", when it holds a map from a
// registration under "_ctx.", needs the merged document instead: see Merges).
//
// Not thread safe: one worker's task uses it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "domain/config.h"
#include "framework/core/util/mapstr.h"
#include "framework/core/util/values_map.h"
#include "framework/lib/http/response.h"

namespace qx::loader {

class ResponseContext {
 public:
  ResponseContext();
  ResponseContext(const ResponseContext&) = delete;
  ResponseContext& operator=(const ResponseContext&) = delete;

  // Refills the context for this response (see above). `body` is the decoded body.
  void Fill(http::Response& resp, std::string_view body, std::chrono::nanoseconds elapsed,
            domain::ResponseParts parts);
  // The parts the last Fill filled.
  domain::ResponseParts parts() const { return parts_; }

  // {"_ctx": ...}; valid until the next Fill.
  const util::MapStr& doc() const { return doc_; }
  // doc().GetValue(path), with paths under "_ctx.response." walked from the response map.
  Result<value::Value> GetValue(std::string_view path) const;

 private:
  void FillHeader(http::Response& resp);
  // Parses the body unless it is the one parsed last; true when it parsed.
  bool FillBodyJSON(std::string_view body);

  util::MapStr doc_;
  value::Map ctx_;       // doc_["_ctx"]
  value::Map response_;  // ctx_["response"]
  value::Map header_;    // response_["header"] when filled
  domain::ResponseParts parts_ = domain::ResponseParts::None();
  domain::ResponseParts has_ = domain::ResponseParts::None();  // the entries response_ holds
  // The last body parsed as JSON and what it gave (null: no JSON document).
  bool json_parsed_ = false;
  std::string json_text_;
  value::Value json_;
  std::vector<uint8_t> seen_;  // FillHeader's marks, one per entry of header_
};

// The document an assertion reads (see above); both inputs must outlive it and stay as they
// are while it is read.
class AssertionView final : public util::ValuesMap {
 public:
  AssertionView(const ResponseContext& response_ctx, const util::MapStr& worker_ctx)
      : response_ctx_(response_ctx), worker_ctx_(worker_ctx) {}

  // True when the worker's context holds a map under "_ctx", which the view cannot stand
  // for: check against AssertionDoc then.
  static bool Merges(const util::MapStr& worker_ctx);

  Result<value::Value> GetValue(std::string_view path) const override;

 private:
  const ResponseContext& response_ctx_;
  const util::MapStr& worker_ctx_;
};

// The response context of one response with every part (buildCtx); `body` is the decoded
// body.
util::MapStr BuildCtx(http::Response& resp, std::string_view body,
                      std::chrono::nanoseconds elapsed);

// The document an assertion is checked against, built: the worker's context laid under the
// response context. A "_ctx" the worker's context holds from a registration never hides the
// current response: its entries stay visible, the response's win. Neither input changes.
util::MapStr AssertionDoc(const util::MapStr& response_ctx, const util::MapStr& worker_ctx);

}  // namespace qx::loader
