// The routes of the bundled local server (quorlix_test_server), which `make run` and the
// example tests run the examples against:
//
//   ExampleRoutes routes;
//   testing::TestServer server([&routes](testing::Exchange& ex) { routes.Serve(ex); });
//
//   GET  /hello        200 "hello world" (text/plain)
//   POST /login        a JSON object with non-empty texts "user" and "password": 200
//                      {"token":"tok-<24 random characters>","user":<user>}; the token is
//                      remembered as issued. Anything else: 400 {"error":"bad login"}.
//   GET  /items/<n>    n a decimal number from 1 to 999999, with the header
//                      "Authorization: Bearer <an issued token>": 200
//                      {"id":n,"name":"item-<n>","tags":["example","quorlix"]}; without a
//                      valid token 401 {"error":"unauthorized"}; another n 404.
//   POST /echo         200 with the request body, and the request's content type (none:
//                      application/octet-stream).
//   anything else      404 {"error":"not found"}.
// Every JSON answer is application/json; every answer has a fixed length and keeps the
// connection open.
//
// Concurrency: Serve may run on many connections' tasks at once; the issued tokens are kept
// under one lock. The set of tokens only grows (the server lives for one example run).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "tests/testing/test_server.h"

namespace qx::testing {

class ExampleRoutes {
 public:
  void Serve(Exchange& ex);

  // Logins answered with a token so far.
  size_t IssuedTokens() const;

 private:
  void Login(Exchange& ex);
  void Item(Exchange& ex, std::string_view id);
  bool Authorized(std::string_view authorization) const;

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> tokens_;
};

}  // namespace qx::testing
