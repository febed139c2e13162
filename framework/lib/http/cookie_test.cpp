#include "framework/lib/http/cookie.h"

#include <gtest/gtest.h>

namespace qx::http {
namespace {

TEST(CookieTest, SetCookieText) {
  Cookie c;
  c.SetKey("k");
  c.SetValue("v");
  c.SetMaxAge(60);
  c.SetExpire(kCookieExpireDelete);
  EXPECT_EQ(c.HeaderValue(), "k=v; max-age=60");
  c.SetMaxAge(0);
  c.SetDomain("example.com");
  c.SetPath("/a/../b");
  c.SetHTTPOnly(true);
  EXPECT_EQ(c.String(),
            "k=v; expires=Tue, 10 Nov 2009 23:00:00 GMT; domain=example.com; path=/b; HttpOnly");

  Cookie e;
  e.SetValue("only");
  e.SetSameSite(kCookieSameSiteNoneMode);
  EXPECT_TRUE(e.Secure());
  EXPECT_EQ(e.HeaderValue(), "only; secure; SameSite=None");
}

TEST(CookieTest, Parse) {
  Cookie c;
  ASSERT_FALSE(
      c.Parse(" \"k\" = \"v\" ; Domain=a.com; PATH=/x; HTTPONLY; Secure; SameSite=lax; "
              "expires=Tue, 10 Nov 2009 23:00:00 GMT; max-age=5; unknown=1"));
  EXPECT_EQ(c.Key(), "\"k\"");  // quotes stay around a key
  EXPECT_EQ(c.Value(), "v");    // and are removed around a value
  EXPECT_EQ(c.Domain(), "a.com");
  EXPECT_EQ(c.Path(), "/x");
  EXPECT_TRUE(c.HTTPOnly());
  EXPECT_TRUE(c.Secure());
  EXPECT_EQ(c.SameSite(), kCookieSameSiteLaxMode);
  EXPECT_EQ(c.Expire(), kCookieExpireDelete);
  EXPECT_EQ(c.MaxAge(), 5);

  ASSERT_FALSE(c.Parse("justvalue; secure=1"));
  EXPECT_EQ(c.Key(), "");
  EXPECT_EQ(c.Value(), "justvalue");
  EXPECT_FALSE(c.Secure());  // an attribute with a value is only compared with SameSite

  ASSERT_FALSE(c.Parse("a=b; expires=Tue, 10-Nov-2009 23:00:00 UTC"));
  EXPECT_EQ(c.Expire(), kCookieExpireDelete);

  EXPECT_EQ(c.Parse(""), kErrNoCookies);
  EXPECT_EQ(c.Parse("a=b; max-age=-1"), kErrUnexpectedTrailingChar);
  EXPECT_TRUE(c.Parse("a=b; expires=yesterday"));
}

TEST(CookieTest, RepeatedDomainAndPathLastOneWins) {
  Cookie c;
  ASSERT_FALSE(c.Parse("a=b; domain=one.com; path=/p; domain=two.com; path=/q"));
  EXPECT_EQ(c.Domain(), "two.com");
  EXPECT_EQ(c.Path(), "/q");
}

TEST(CookieTest, RequestCookiePairs) {
  KVList list;
  ParseRequestCookies(list, " a = 1 ;; b=\"2\"; ; c ");
  std::string s;
  AppendRequestCookieBytes(s, list);
  EXPECT_EQ(s, "a=1; b=2; c");
  std::string key;
  GetCookieKey(key, " sid =abc; path=/");
  EXPECT_EQ(key, "sid");
  EXPECT_TRUE(CaseInsensitiveCompare("HttpOnly", "HTTPONLY"));
  EXPECT_FALSE(CaseInsensitiveCompare("HttpOnly", "HttpOnl"));
}

TEST(CookieTest, CopyToCopiesFromArgument) {
  Cookie src, dst;
  src.SetKey("k");
  src.SetValue("v");
  src.SetSecure(true);
  dst.SetKey("old");
  dst.CopyTo(src);
  EXPECT_EQ(dst.String(), "k=v; secure");
}

}  // namespace
}  // namespace qx::http
