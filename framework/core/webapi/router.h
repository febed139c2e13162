// The router record a server puts in front of the route tables, and the request multiplexer
// under it.
//
//   std::shared_ptr<Router> r = New(std::make_shared<ServeMux>());   // every switch on
//
// No server runs in this program: the package's router (DefaultRouter) is made at start-up
// and nothing routes through it. A server that does fills hashRoute (exact paths) and trees
// (paths with parameters) per method and falls back to the multiplexer; the switches say what
// it does with a path that matches only after a trailing-slash or case fix, with a method the
// path has no route for, and with OPTIONS. The node structure of a tree is the server's.
//
// Concurrency: a Router and a ServeMux are filled before serving starts and only read after;
// they take no lock of their own.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/server_types.h"

namespace qx::webapi {

// A handler of a whole request, without route parameters.
using RequestHandler = std::function<void(ResponseWriter&, Request&)>;

// Handlers by path pattern, for the requests no route of a router serves.
class ServeMux {
 public:
  // Stores the handler under the pattern, replacing an earlier one.
  void Handle(std::string_view pattern, RequestHandler handler);
  // The handler stored under exactly this pattern, or nullptr.
  const RequestHandler* Find(std::string_view pattern) const;

 private:
  std::map<std::string, RequestHandler, std::less<>> handlers_;
};

// One node of a method's path tree: a path segment, the handler of the path that ends here
// (empty when none) and the longer paths below it.
struct RouteNode {
  std::string path;
  Handle handle;
  std::vector<std::shared_ptr<RouteNode>> children;
};

struct Router {
  // method -> exact path -> handler
  std::map<std::string, std::map<std::string, Handle, std::less<>>, std::less<>> hashRoute;
  // method -> root of its path tree
  std::map<std::string, std::shared_ptr<RouteNode>, std::less<>> trees;
  bool RedirectTrailingSlash = false;
  bool ResolveConflict = false;
  bool RedirectFixedPath = false;
  bool HandleMethodNotAllowed = false;
  bool HandleOPTIONS = false;
  RequestHandler NotFound;
  RequestHandler MethodNotAllowed;
  // Called with what a handler raised.
  std::function<void(ResponseWriter&, Request&, const std::any&)> PanicHandler;
  std::shared_ptr<ServeMux> mux;
};

// A router over the multiplexer with RedirectTrailingSlash, ResolveConflict,
// RedirectFixedPath, HandleMethodNotAllowed and HandleOPTIONS on.
std::shared_ptr<Router> New(std::shared_ptr<ServeMux> mux);

// The package's router over its own multiplexer (process-wide, made once, kept for the
// process's life).
Router& DefaultRouter();

}  // namespace qx::webapi
