// RequestCtx: the server side of one HTTP exchange, as a pipeline filter sees it. This
// program runs no server; filters get one from whatever serves requests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qx::pipeline {

struct RequestCtx {
  std::string Method;
  std::string Path;
  std::string Query;
  std::vector<std::pair<std::string, std::string>> Headers;  // in arrival order
  std::string Body;
  // The answer a filter may set; 0 leaves the status to the server.
  int StatusCode = 0;
  std::string ResponseBody;
};

}  // namespace qx::pipeline
