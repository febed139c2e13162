#include "tests/server/routes.h"

#include <charconv>

#include "framework/core/util/strings.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::testing {
namespace {

constexpr std::string_view kJSON = "Content-Type: application/json\r\n";

void ReplyJSON(Exchange& ex, int status, std::string_view body) { ex.Reply(status, body, kJSON); }

// The text at `key` of a JSON object, or "" when it is missing or not a text.
std::string_view Text(const value::Value& doc, std::string_view key) {
  const value::Value* v = doc.Find(key);
  return v != nullptr && v->is_string() ? v->AsString() : std::string_view();
}

}  // namespace

void ExampleRoutes::Serve(Exchange& ex) {
  http::Request& req = ex.req;
  const std::string_view method = req.Header.Method();
  std::string_view path = req.Header.RequestURI();
  path = path.substr(0, path.find('?'));
  if (method == "GET" && path == "/hello") {
    ex.Reply(200, "hello world", "Content-Type: text/plain\r\n");
  } else if (method == "POST" && path == "/login") {
    Login(ex);
  } else if (method == "GET" && path.starts_with("/items/")) {
    Item(ex, path.substr(7));
  } else if (method == "POST" && path == "/echo") {
    std::string_view type = req.Header.ContentType();
    if (type.empty()) type = "application/octet-stream";
    ex.Reply(200, req.Body(), format::Sprintf("Content-Type: %s\r\n", type));
  } else {
    ReplyJSON(ex, 404, R"({"error":"not found"})");
  }
}

void ExampleRoutes::Login(Exchange& ex) {
  Result<value::Value> doc = json::Read(ex.req.Body());
  const std::string_view user = doc ? Text(*doc, "user") : std::string_view();
  if (user.empty() || Text(*doc, "password").empty()) {
    ReplyJSON(ex, 400, R"({"error":"bad login"})");
    return;
  }
  std::string token = "tok-" + util::GenerateRandomString(24);
  value::Map answer;
  answer.Put("token", token);
  answer.Put("user", user);
  Result<std::string> body = json::Write(value::Value(answer));
  {
    std::lock_guard<std::mutex> lock(mu_);
    tokens_.insert(std::move(token));
  }
  ReplyJSON(ex, 200, body ? *body : std::string(R"({"error":"bad login"})"));
}

void ExampleRoutes::Item(Exchange& ex, std::string_view id) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size() || n < 1 || n > 999999) {
    ReplyJSON(ex, 404, R"({"error":"not found"})");
    return;
  }
  if (!Authorized(ex.req.Header.Peek("Authorization"))) {
    ReplyJSON(ex, 401, R"({"error":"unauthorized"})");
    return;
  }
  ReplyJSON(ex, 200,
            format::Sprintf(R"({"id":%d,"name":"item-%d","tags":["example","quorlix"]})", n, n));
}

bool ExampleRoutes::Authorized(std::string_view authorization) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return tokens_.contains(authorization.substr(kBearer.size()));
}

size_t ExampleRoutes::IssuedTokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tokens_.size();
}

}  // namespace qx::testing
