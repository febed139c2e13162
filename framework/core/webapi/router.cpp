#include "framework/core/webapi/router.h"

#include <utility>

namespace qx::webapi {

void ServeMux::Handle(std::string_view pattern, RequestHandler handler) {
  handlers_.insert_or_assign(std::string(pattern), std::move(handler));
}

const RequestHandler* ServeMux::Find(std::string_view pattern) const {
  auto it = handlers_.find(pattern);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::shared_ptr<Router> New(std::shared_ptr<ServeMux> mux) {
  auto r = std::make_shared<Router>();
  r->RedirectTrailingSlash = true;
  r->ResolveConflict = true;
  r->RedirectFixedPath = true;
  r->HandleMethodNotAllowed = true;
  r->HandleOPTIONS = true;
  r->mux = std::move(mux);
  return r;
}

Router& DefaultRouter() {
  static auto* router = new std::shared_ptr<Router>(New(std::make_shared<ServeMux>()));
  return **router;
}

}  // namespace qx::webapi
