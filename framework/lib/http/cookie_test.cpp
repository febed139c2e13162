#include "framework/lib/http/cookie.h"

#include <gtest/gtest.h>

#include "framework/lib/http/header_util.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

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
  ASSERT_THAT(c.Parse(" \"k\" = \"v\" ; Domain=a.com; PATH=/x; HTTPONLY; Secure; SameSite=lax; "
                      "expires=Tue, 10 Nov 2009 23:00:00 GMT; max-age=5; unknown=1"),
              IsOk());
  EXPECT_EQ(c.Key(), "\"k\"");  // quotes stay around a key
  EXPECT_EQ(c.Value(), "v");    // and are removed around a value
  EXPECT_EQ(c.Domain(), "a.com");
  EXPECT_EQ(c.Path(), "/x");
  EXPECT_TRUE(c.HTTPOnly());
  EXPECT_TRUE(c.Secure());
  EXPECT_EQ(c.SameSite(), kCookieSameSiteLaxMode);
  EXPECT_EQ(c.Expire(), kCookieExpireDelete);
  EXPECT_EQ(c.MaxAge(), 5);

  ASSERT_THAT(c.Parse("justvalue; secure=1"), IsOk());
  EXPECT_EQ(c.Key(), "");
  EXPECT_EQ(c.Value(), "justvalue");
  EXPECT_FALSE(c.Secure());  // an attribute with a value is only compared with SameSite

  ASSERT_THAT(c.Parse("a=b; expires=Tue, 10-Nov-2009 23:00:00 UTC"), IsOk());
  EXPECT_EQ(c.Expire(), kCookieExpireDelete);

  EXPECT_EQ(c.Parse(""), kErrNoCookies);
  EXPECT_EQ(c.Parse("a=b; max-age=-1"), kErrUnexpectedTrailingChar);
  EXPECT_TRUE(c.Parse("a=b; expires=yesterday"));
}

TEST(CookieTest, ExpiryOutsideTimeRangeIsClamped) {
  using std::chrono::seconds;
  const Time latest(std::chrono::duration_cast<seconds>(Time::max().time_since_epoch()));
  const Time earliest(std::chrono::duration_cast<seconds>(Time::min().time_since_epoch()));
  struct Case {
    std::string_view text;
    Time want;
  };
  const Case cases[] = {
      {"a=b; expires=Fri, 31 Dec 9999 23:59:59 GMT", latest},
      {"a=b; expires=Fri, 01-Jan-9999 00:00:00 UTC", latest},
      {"a=b; expires=Mon, 01 Jan 0001 00:00:00 GMT", earliest},
      {"a=b; expires=Mon, 01 Jan 0000 00:00:00 GMT", earliest},
      // The last whole second before the limit still reads exactly.
      {"a=b; expires=Fri, 11 Apr 2262 23:47:16 GMT", latest},
      {"a=b; expires=Fri, 11 Apr 2262 23:47:15 GMT", latest - seconds(1)},
  };
  for (const Case& c : cases) {
    Cookie cookie;
    ASSERT_THAT(cookie.Parse(c.text), IsOk()) << c.text;
    EXPECT_EQ(cookie.Expire(), c.want) << c.text;
  }
  Cookie far;
  ASSERT_THAT(far.Parse("a=b; expires=Fri, 31 Dec 9999 23:59:59 GMT"), IsOk());
  EXPECT_EQ(far.String(), "a=b; expires=Fri, 11 Apr 2262 23:47:16 GMT");
}

TEST(CookieTest, RepeatedDomainAndPathLastOneWins) {
  Cookie c;
  ASSERT_THAT(c.Parse("a=b; domain=one.com; path=/p; domain=two.com; path=/q"), IsOk());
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
  EXPECT_TRUE(EqualFoldToken("HttpOnly", "HTTPONLY"));
  EXPECT_FALSE(EqualFoldToken("HttpOnly", "HttpOnl"));
}

// A Cookie value split into pairs and written again reads back to the same pairs: values
// that the reader would trim or unquote are written in quotes, a value without a name that
// holds "=" keeps an "=" before it. Plain pairs are written as they came.
TEST(CookieTest, RequestCookiesReadBackAsWritten) {
  struct Case {
    std::string_view in, written;
  };
  const Case cases[] = {
      {"a=b; c=d; g=\"\"\"\"\"\"", "a=b; c=d; g=\"\"\"\"\"\""},
      {"k=\" v \"", "k=\" v \""},
      {"k=\"\"x\"\"", "k=\"\"x\"\""},
      {"=a=b; c", "=a=b; c"},
      {"\" x \"", "\" x \""},
      {"a=\"1\"; b=\"; c=x\"y", "a=1; b=\"; c=x\"y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    KVList list;
    ParseRequestCookies(list, c.in);
    std::string written;
    AppendRequestCookieBytes(written, list);
    EXPECT_EQ(written, c.written);
    KVList again;
    ParseRequestCookies(again, written);
    ASSERT_EQ(again.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(again[i].key, list[i].key);
      EXPECT_EQ(again[i].value, list[i].value);
    }
  }
}

// A Set-Cookie value, domain or path the parser would unquote or trim is written so that it
// reads back.
TEST(CookieTest, SetCookieValueReadsBackAsWritten) {
  struct Case {
    std::string_view in, written;
  };
  const Case cases[] = {
      {"k=\"\"\"\"\"; path=/", "k=\"\"\"\"\"; path=/"},
      {"k=v; domain=\"\"a\"\"; path=\"\"/p\"\"", "k=v; domain=\"\"a\"\"; path=\"\"/p\"\""},
      {"k=\" v \"", "k=\" v \""},
      {"k=\"v\"", "k=v"},
      {"k=\"", "k=\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Cookie cookie;
    ASSERT_THAT(cookie.Parse(c.in), IsOk());
    std::string written(cookie.HeaderValue());
    EXPECT_EQ(written, c.written);
    Cookie again;
    ASSERT_THAT(again.Parse(written), IsOk());
    EXPECT_EQ(again.Value(), cookie.Value());
    EXPECT_EQ(again.Domain(), cookie.Domain());
    EXPECT_EQ(again.Path(), cookie.Path());
  }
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
