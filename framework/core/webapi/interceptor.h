// Request interceptors: steps a server runs around the handler of every request they match.
//
// For each interceptor whose Match accepts the request, a server calls PreHandle before the
// handler (an error stops the request there; the context it gives is the one the handler and
// the later steps see) and PostHandle after it. The package's list (Interceptors) is made at
// start-up and stays empty in this program: no server runs here.
//
// Concurrency: interceptors are added before serving starts; their methods may then run on
// any number of tasks at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/core/task/context.h"
#include "framework/core/webapi/server_types.h"
#include "platform/base/result.h"

namespace qx::webapi {

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual bool Match(Request& r) = 0;
  virtual std::string Name() = 0;
  virtual void PostHandle(const task::ContextPtr& ctx, ResponseWriter& w, Request& r) = 0;
  virtual Result<task::ContextPtr> PreHandle(const task::ContextPtr& ctx, ResponseWriter& w,
                                             Request& r) = 0;
};

struct InterceptorHandler {
  std::vector<std::shared_ptr<Interceptor>> Interceptors;
};

// The package's interceptors (process-wide, made once and empty here).
InterceptorHandler& Interceptors();

}  // namespace qx::webapi
