// The binary encoding of messages, authorization parsing and multi-name lookup.
#include <gtest/gtest.h>

#include <string>

#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

std::string LE(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return s;
}

TEST(Codec, RequestRoundTripLeavesTheRequestUnchanged) {
  Request req;
  req.SetRequestURI("https://example.com/path?q=1");
  req.Header.SetMethod("PUT");
  req.Header.Set("X-A", "b");
  req.Header.SetContentType("text/plain");
  std::string enc = req.Encode();
  // The last field is the empty body: its length alone.
  EXPECT_EQ(enc.substr(enc.size() - 4), LE(0));
  EXPECT_EQ(enc.substr(0, 9), LE(5) + "https");
  EXPECT_EQ(req.Header.ContentType(), "text/plain");  // encoding does not change the request

  Request back;
  ASSERT_THAT(back.Decode(enc), IsOk());
  EXPECT_TRUE(back.IsTLS());
  EXPECT_EQ(back.Header.Method(), "PUT");
  EXPECT_EQ(back.RequestURI(), "/path?q=1");
  EXPECT_EQ(back.Header.Peek("X-A"), "b");
  EXPECT_EQ(back.Header.ContentType(), "text/plain");
  EXPECT_EQ(back.Body(), "");

  req.Header.Set("content-encoding", "gzip");
  EXPECT_NE(req.Encode().find("ontent-Encoding: gzip\n"), std::string::npos);
  std::string dropped = req.OverrideBodyEncode("b", true);
  EXPECT_EQ(dropped.find("ontent-encoding"), std::string::npos);
  EXPECT_EQ(dropped.substr(dropped.size() - 5), LE(1) + "b");
}

TEST(Codec, RequestDecodingErrors) {
  std::string too_long = LE(4) + "http" + LE(104857601);
  Request req;
  Error err = req.Decode(too_long);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid byte length(>100MB): [1 0 64 6] [104857601] ");
  EXPECT_TRUE(req.Decode(LE(10) + "abc"));  // a length past the input
}

TEST(Codec, ResponseEncoding) {
  Response resp;
  resp.SetStatusCode(404);
  resp.SetBody("x");
  std::string enc = resp.Encode();
  EXPECT_EQ(enc.substr(enc.size() - 4), std::string("\x00\x00\x01\x94", 4));
  EXPECT_EQ(enc.substr(enc.size() - 9, 5), LE(1) + "x");
  Response back;
  ASSERT_THAT(back.Decode(enc), IsOk());
  EXPECT_EQ(back.StatusCode(), 404);
  EXPECT_EQ(back.Body(), "x");
  EXPECT_EQ(back.Header.ContentType(), resp.Header.ContentType());
}

TEST(Authorization, BasicAndApiKey) {
  Request req;
  req.SetRequestURI("http://h/");
  req.Header.Set("Authorization", "Basic " + EncodeBase64("user:pa:ss"));
  EXPECT_EQ(req.ParseAuthorization(), "Basic");
  EXPECT_EQ(req.PhantomURI().Username(), "user");
  EXPECT_EQ(req.PhantomURI().Password(), "pa:ss");

  Request two;
  two.SetRequestURI("http://h/");
  two.Header.Set("Authorization", "Basic  " + EncodeBase64("a:b"));
  EXPECT_EQ(two.ParseAuthorization(), "");
  EXPECT_EQ(two.PhantomURI().Username(), "");
  two.Header.Set("Authorization", "Bearer abc");
  EXPECT_EQ(two.ParseAuthorization(), "");
  two.Header.Set("Authorization", "ApiKey " + EncodeBase64("id:key"));
  EXPECT_EQ(two.ParseAuthorization(), "ApiKey");
  EXPECT_EQ(two.PhantomURI().ApiID(), "id");
  EXPECT_EQ(two.PhantomURI().ApiKey(), "key");

  Request with_user;
  with_user.SetRequestURI("http://u:p@h/");
  with_user.Header.Set("Authorization", "Basic " + EncodeBase64("x:y"));
  BasicAuth a = with_user.ParseBasicAuth();
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.user, "u");
  EXPECT_EQ(a.password, "p");
  with_user.SetBasicAuth("n", "m");
  EXPECT_EQ(with_user.PhantomURI().Username(), "");
  std::string s = with_user.String();
  EXPECT_NE(s.find("Authorization: Basic " + EncodeBase64("n:m") + "\r\n"), std::string::npos);
  EXPECT_EQ(GetBasicAuthHeader("a", "b"), "Basic YTpi");
}

TEST(PeekAny, FirstNonEmptyName) {
  RequestHeader h;
  h.Set("X-Second", "2");
  EXPECT_EQ(PeekAny(h, {"X-First", "X-Second"}), "2");
  auto [k, v] = PeekAnyKey(h, {"X-First", "X-Second"});
  EXPECT_EQ(k, "X-Second");
  EXPECT_EQ(v, "2");
  auto [k2, v2] = PeekAnyKey(h, {"X-None"});
  EXPECT_EQ(k2, "");
  EXPECT_EQ(v2, "");
}

}  // namespace
}  // namespace qx::http
