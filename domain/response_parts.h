// Which parts of a response context a request item reads.
//
//   item.response_parts = PartsReadBy(item);   // Init, once per item and run
//   if (item.response_parts.body_json) ...     // the loader parses the body only then
//
// The loader builds a response context for every checked response:
//   _ctx.response.{status, header, body, body_length, body_json}, _ctx.elapsed.
// Status and time cost nothing; the header map, the body text and the body's JSON document
// cost their filling, so the loader fills only those that a registration path or a path of
// the assertion can reach; the body length needs the body kept (it is the decoded length),
// as the body text and the JSON document do. A path reaches a part when it runs through it
// ("_ctx.response.header.Date" reaches the header map) or holds it ("_ctx.response" and
// "_ctx" hold every part). The analysis errs on the side of more: a path under "_ctx" that
// is not one of the known shapes counts as reading every part, and so does every key of a
// condition kind whose keys are not plain paths. Paths that do not start at "_ctx" read
// only the worker's context.
#pragma once

#include <string_view>

#include "domain/config.h"
#include "framework/core/conditions/config.h"

namespace qx::domain {

// The parts a path reads (see above).
ResponseParts PartsReadBy(std::string_view path);
// Every path of every kind of the condition configuration, nested ones included.
ResponseParts PartsReadBy(const conditions::Config& config);
// The response paths of the item's registrations and its assertion.
ResponseParts PartsReadBy(const RequestItem& item);

}  // namespace qx::domain
