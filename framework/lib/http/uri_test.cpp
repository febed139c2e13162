#include "framework/lib/http/uri.h"

#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

TEST(URITest, ParseTable) {
  struct Case {
    std::string_view host, text;
    std::string_view scheme, user, password, uhost, path, path_original, query, hash, full;
  };
  const Case cases[] = {
      {"", "HTTP://us%40er:pa:ss@Alpha:8080/a/./b/../c?x=1#frag", "http", "us@er", "pa:ss",
       "alpha:8080", "/a/c", "/a/./b/../c", "x=1", "frag", "http://alpha:8080/a/c?x=1#frag"},
      {"", "http://alpha", "http", "", "", "alpha", "/", "/", "", "", "http://alpha/"},
      {"", "http://alpha?a=b", "http", "", "", "alpha", "/", "", "a=b", "", "http://alpha/?a=b"},
      {"", "http://alpha#frag", "http", "", "", "alpha", "/", "", "", "frag", "http://alpha/#frag"},
      {"", "//alpha/x", "http", "", "", "alpha", "/x", "/x", "", "", "http://alpha/x"},
      {"", "alpha:8080/x", "http", "", "", "", "/alpha:8080/x", "alpha:8080/x", "", "",
       "http:///alpha:8080/x"},
      {"beta", "/a#b?c", "http", "", "", "beta", "/a", "/a", "", "b?c", "http://beta/a#b?c"},
      {"beta", "/a?b#c?d", "http", "", "", "beta", "/a", "/a", "b", "c?d", "http://beta/a?b#c?d"},
      {"", "https://[fe80::1%25en0]:80/p", "https", "", "", "[fe80::1%en0]:80", "/p", "/p", "", "",
       "https://[fe80::1%25en0]:80/p"},
      {"", "http://alpha:/", "http", "", "", "alpha:", "/", "/", "", "", "http://alpha:/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URI u;
    ASSERT_THAT(u.Parse(c.host, c.text), IsOk());
    EXPECT_EQ(u.Scheme(), c.scheme);
    EXPECT_EQ(u.Username(), c.user);
    EXPECT_EQ(u.Password(), c.password);
    EXPECT_EQ(u.Host(), c.uhost);
    EXPECT_EQ(u.Path(), c.path);
    EXPECT_EQ(u.PathOriginal(), c.path_original);
    EXPECT_EQ(u.QueryString(), c.query);
    EXPECT_EQ(u.Hash(), c.hash);
    EXPECT_EQ(u.FullURI(), c.full);
  }
}

// Everything a parse leaves readable, in one text.
std::string Parts(URI& u, const Error& err) {
  std::string out;
  for (std::string_view part : {u.Scheme(), u.Username(), u.Password(), u.Host(), u.Path(),
                                u.PathOriginal(), u.QueryString(), u.Hash()}) {
    out.append(part).append("|");
  }
  out.append(u.FullURI()).append("|").append(u.RequestURI()).append("|");
  out.append(u.DisablePathNormalizing() ? "raw|" : "normalized|");
  out.append(u.ParsesBackFrom(u.FullURI()) ? "back|" : "no|");
  out.append(err ? err.Message() : "ok");
  return out;
}

// A URI parsed again gives what a new URI gives, whatever it parsed before and whatever was
// changed in it since: a parse that shares the bytes before the query with the last one only
// reads the rest, the others read the whole.
TEST(URITest, AParseAfterAnotherGivesWhatANewURIGives) {
  enum Change { kNone, kPathSwitch, kSetHost, kQueryArgs, kUpdate, kSetPath };
  struct Case {
    std::string_view host, first, second;
    Change change = kNone;
    bool tls_first = false, tls_second = false;
    const char* host_second = nullptr;  // the second parse's host, when not `host`
  };
  const Case cases[] = {
      {"", "http://a:1/p?i=1", "http://a:1/p?i=22"},
      {"", "http://a/p?i=1", "http://a/p?i=2#frag"},
      {"", "http://a/p?i=1#frag", "http://a/p?i=2"},
      {"", "http://a/p?i=1", "http://a/p?i=\t2"},  // a control byte in the query fails
      {"", "http://a/p?i=1", "http://a/p?i=2#f\x7f"},
      {"", "http://a/p?x", "http://a/p?x?y#z?w"},
      {"", "http://a/p?i=1", "http://a/p?i=2 3"},  // escaped in the request URI
      {"", "http://u%40s:pw@a/p?i=1", "http://u%40s:pw@a/p?i=2"},
      {"", "http://u:pw@a/p?i=1", "http://a/p?i=2"},
      {"", "http://a/p?i=1", "http://b/p?i=1"},
      {"", "http://a/p?i=1", "http://a/q?i=1"},
      {"", "http://a/p?i=1", "http://a/p"},
      {"", "http://a/p?i=1", "http://a/p?"},
      {"", "http://a/p#f?i=1", "http://a/p#f?i=2"},  // the "?" is in the fragment
      {"", "http://a?i=1", "http://a?i=2"},          // the host ends at the "?"
      {"", "http://A/x/./y/../p%41?i=1", "http://A/x/./y/../p%41?i=2"},
      {"", "//a/p?i=1", "//a/p?i=2//b/c"},
      {"", "x/y//a?i=1", "x/y//a?i=2//b"},     // a "/" before the "//": no host
      {"", "http:/a?i=1", "http:/a?i=//b/c"},  // no "//" before the query
      {"", "http://[fe80::1%25en0]:80/p?i=1", "http://[fe80::1%25en0]:80/p?i=2"},
      {"h", "/p?i=1", "/p?i=2"},
      {"h", "/p?i=1", "/p?a=://b/c"},  // a "://" in the query, with a host given
      {"h", "/p?i=1", "/p?i=2", kNone, false, true},
      {"h", "http://a/p?i=1", "http://a/p?i=2"},
      {"", "https://a/p?i=1", "https://a/p?i=2", kNone, true, true},
      {"", "http://a/p?i=1", "http://a/p?i=2", kPathSwitch},
      {"", "http://a/p?i=1", "http://a/p?i=2", kSetHost},
      {"", "http://a/p?i=1", "http://a/p?i=2", kQueryArgs},
      {"", "http://a/p?i=1", "http://a/p?i=2", kSetPath},
      {"", "//gamma/q?i=1", "//gamma/q?i=2", kUpdate},  // Update keeps the old scheme
      // The same bytes through the "?", split otherwise between host and uri.
      {"ab", "x://h/p?q", "bx://h/p?r", kNone, false, false, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + std::string(c.second));
    URI u;
    if (c.change == kUpdate) {
      ASSERT_THAT(u.Parse("", "https://alpha/"), IsOk());
      ASSERT_THAT(u.Update(c.first), IsOk());
      ASSERT_EQ(u.Scheme(), "https");
    } else {
      ASSERT_THAT(u.Parse(c.host, c.first, c.tls_first), IsOk());
    }
    switch (c.change) {
      case kPathSwitch:
        u.SetDisablePathNormalizing(true);
        break;
      case kSetHost:
        u.SetHost("z");
        break;
      case kQueryArgs:
        u.QueryArgs().Add("k", "v");
        break;
      case kSetPath:
        u.SetPath("/other");
        break;
      default:
        break;
    }
    (void)u.RequestURI();  // the quoted path is made from the first parse
    const uint64_t version = u.Version();
    const std::string_view host_second = c.host_second ? c.host_second : c.host;
    Error err = u.Parse(host_second, c.second, c.tls_second);
    EXPECT_NE(u.Version(), version);
    EXPECT_TRUE(u.LastParseOf(host_second, c.second));
    URI fresh;
    Error fresh_err = fresh.Parse(host_second, c.second, c.tls_second);
    EXPECT_EQ(Parts(u, err), Parts(fresh, fresh_err));
    // And once more, from the state that parse left.
    err = u.Parse(c.host, c.first, c.tls_first);
    fresh_err = fresh.Parse(c.host, c.first, c.tls_first);
    EXPECT_EQ(Parts(u, err), Parts(fresh, fresh_err));
  }
}

// The input of a parse may be the URI's own text.
TEST(URITest, ParsesItsOwnText) {
  URI u;
  ASSERT_THAT(u.Parse("", "http://a/p?i=1"), IsOk());
  ASSERT_THAT(u.Parse("", u.FullURI()), IsOk());
  EXPECT_EQ(u.FullURI(), "http://a/p?i=1");
  ASSERT_THAT(u.Parse("", "http://a/p?i=1&j=2"), IsOk());
  ASSERT_THAT(u.Parse("", u.FullURI().substr(0, 14)), IsOk());
  EXPECT_EQ(u.QueryString(), "i=1");
  ASSERT_THAT(u.Parse("", u.QueryString()), IsOk());
  EXPECT_EQ(u.FullURI(), "http:///i=1");
}

TEST(URITest, ParseErrors) {
  URI u;
  EXPECT_EQ(u.Parse("", "http://a/\tb"), kErrInvalidURI);
  EXPECT_EQ(u.Host(), "");
  EXPECT_EQ(u.Parse("", "http://a/\x7f"), kErrInvalidURI);

  Error err = u.Parse("", "http://alpha:8o/x");
  EXPECT_EQ(err.Message(), "invalid port \":8o\" after host");
  EXPECT_EQ(u.Host(), "alpha:8o");  // as received
  EXPECT_EQ(u.Path(), "/");

  EXPECT_EQ(u.Parse("", "http://[fe80::1/x"), kErrMissingBracketInHost);

  err = u.Parse("", "http://%41lpha/");
  ASSERT_NE(As<EscapeError>(err), nullptr);
  EXPECT_EQ(err.Message(), "invalid URL escape \"%41\"");
  err = u.Parse("", "http://al%2/");
  ASSERT_NE(As<EscapeError>(err), nullptr);
  EXPECT_EQ(As<EscapeError>(err)->bytes(), "%2");

  err = u.Parse("al pha", "/x");
  ASSERT_NE(As<InvalidHostError>(err), nullptr);
  EXPECT_EQ(err.Message(), "invalid character \" \" in host name");

  // Escapes of bytes of 0x80 or more are decoded.
  ASSERT_THAT(u.Parse("", "http://%C3%A9t%C3%A9/"), IsOk());
  EXPECT_EQ(u.Host(), "\xc3\xa9t\xc3\xa9");
}

// The host a full URI carries parses back to the same host: the reader decodes "%25" (and,
// in an IPv6 zone, "%20"), so the writer escapes them again. Hosts without them are written
// as they stand.
TEST(URITest, FullURIHostParsesBack) {
  struct Case {
    std::string_view host, full;
  };
  const Case cases[] = {
      {"%25thpkkkkhks", "http://%25thpkkkkhks/t"},
      {"[fe80::1%25en0]:80", "http://[fe80::1%25en0]:80/t"},
      {"[fe80::1%25a%20b%25c]", "http://[fe80::1%25a%20b%25c]/t"},
      {"%C3%A9t%C3%A9", "http://\xc3\xa9t\xc3\xa9/t"},
      {"Alpha:8080", "http://alpha:8080/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    URI u;
    ASSERT_THAT(u.Parse(c.host, "/t"), IsOk());
    std::string full(u.FullURI());
    EXPECT_EQ(full, c.full);
    URI again;
    ASSERT_THAT(again.Parse("", full), IsOk());
    EXPECT_EQ(again.Host(), u.Host());
    EXPECT_EQ(again.FullURI(), full);
    // A reference resolved against the URI keeps its host too.
    ASSERT_THAT(u.Update("other"), IsOk());
    EXPECT_EQ(u.Host(), again.Host());
  }
}

// Whatever ParsesBackFrom says yes to must be what a parse of the full URI gives; it says no
// where the full URI is not the URL as written.
TEST(URITest, ParsesBackFromOnlyWhatAParseOfTheFullURIGives) {
  struct Case {
    std::string_view text;
    bool back;
  };
  const Case cases[] = {
      {"http://alpha/hello?i=17", true},
      {"HTTP://Us:pw@Alpha:8080/a-b_c~d?x=1&y=2#frag", true},
      {"https://[fe80::1]:443/p?q#h?x", true},
      {"//alpha/x", true},
      {"http://alpha/a#b?c", true},
      {"http://alpha/a?b#c?d", true},
      {"http://alpha/\xc3\xa9", false},  // escaped in the full URI
      {"http://alpha/a/./b/../c", false},
      {"http://alpha//x", false},
      {"http://alpha/%41", false},
      {"http://alpha/a%2Fb", false},
      {"http://alpha/s p", false},
      {"http://alpha/p?q=a b", false},
      {"http://alpha?q", false},
      {"http://alpha", true},  // the path as received is "/"
      {"http://alpha#f", false},
      {"https://[fe80::1%25en0]:80/p", false},  // the host is escaped in the full URI
      {"http://%C3%A9t%C3%A9/p", true},
      {"/no/host", false},
      {"alpha:8080/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URI u;
    ASSERT_THAT(u.Parse("", c.text), IsOk());
    const std::string full(u.FullURI());
    EXPECT_EQ(u.ParsesBackFrom(full), c.back);
    if (!c.back) continue;
    URI again;
    ASSERT_THAT(again.Parse("", full), IsOk());
    EXPECT_EQ(again.Scheme(), u.Scheme());
    EXPECT_EQ(again.Host(), u.Host());
    EXPECT_EQ(again.Path(), u.Path());
    EXPECT_EQ(again.PathOriginal(), u.PathOriginal());
    EXPECT_EQ(again.QueryString(), u.QueryString());
    EXPECT_EQ(again.Hash(), u.Hash());
    EXPECT_EQ(again.RequestURI(), u.RequestURI());
    EXPECT_EQ(again.FullURI(), full);
  }
  // Not from the full URI of another state, nor with a switch on.
  URI u;
  ASSERT_THAT(u.Parse("", "http://alpha/p?q=1"), IsOk());
  EXPECT_FALSE(u.ParsesBackFrom("http://alpha/p?q=2"));
  EXPECT_FALSE(u.ParsesBackFrom("http://beta/p?q=1"));
  u.QueryArgs();
  EXPECT_FALSE(u.ParsesBackFrom(u.FullURI()));
  ASSERT_THAT(u.Parse("", "http://alpha/p"), IsOk());
  u.SetDisablePathNormalizing(true);
  EXPECT_FALSE(u.ParsesBackFrom(u.FullURI()));
}

TEST(URITest, PathNormalizing) {
  struct Case {
    std::string_view in, path, request_uri;
  };
  const Case cases[] = {
      {"", "/", "/"},
      {"a", "/a", "/a"},
      {"//a///b", "/a/b", "/a/b"},
      {"/a/../../b", "/b", "/b"},
      {"/a/b/..", "/a/", "/a/"},
      {"/..", "/", "/"},
      {"/a/.", "/a/.", "/a/."},
      {"/a%2Fb", "/a/b", "/a/b"},
      {"/a+b%20c", "/a+b c", "/a+b%20c"},
      {"/%2e%2e/x", "/x", "/x"},
      {"/a/./b/./c", "/a/b/c", "/a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    URI u;
    u.SetPath(c.in);
    EXPECT_EQ(u.Path(), c.path);
    EXPECT_EQ(u.RequestURI(), c.request_uri);
  }
  URI u;
  ASSERT_THAT(u.Parse("h", "/a/../b%20c?x"), IsOk());
  u.SetDisablePathNormalizing(true);
  EXPECT_EQ(u.RequestURI(), "/a/../b%20c?x");
}

TEST(URITest, PartsKeptAsReceivedCannotBreakTheRequestLine) {
  // The query and a path that is not normalised go out as received, but for the bytes that
  // would end the target or the line; the setters check nothing.
  struct Case {
    std::string_view path, query;
    bool raw_path;
    std::string_view request_uri;
  };
  const Case cases[] = {
      {"/p", "q=a b", false, "/p?q=a%20b"},
      {"/p", "q=%41+b&\"x\"=\xc3\xa9", false, "/p?q=%41+b&\"x\"=\xc3\xa9"},
      {"/p", "a\r\nX-Injected: 1\t\x7f", false, "/p?a%0D%0AX-Injected:%201%09%7F"},
      {"/a b/../c d", "", true, "/a%20b/../c%20d"},
      {"/a\nb", "x y", true, "/a%0Ab?x%20y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_uri);
    URI u;
    u.SetPath(c.path);
    u.SetQueryString(c.query);
    u.SetDisablePathNormalizing(c.raw_path);
    EXPECT_EQ(u.RequestURI(), c.request_uri);
  }
}

TEST(URITest, QueryArgsDriveRequestURI) {
  URI u;
  ASSERT_THAT(u.Parse("h", "/p?x=1"), IsOk());
  u.QueryArgs().Add("k", "v");
  EXPECT_EQ(u.RequestURI(), "/p?x=1&k=v");
  u.SetQueryString("y=2");
  EXPECT_EQ(u.RequestURI(), "/p?y=2");
  EXPECT_EQ(u.QueryArgs().Peek("y"), "2");
}

TEST(URITest, Update) {
  URI u;
  ASSERT_THAT(u.Parse("", "http://alpha/a/b?x=1#f"), IsOk());
  ASSERT_THAT(u.Update("?y=2"), IsOk());
  EXPECT_EQ(u.FullURI(), "http://alpha/a/b?y=2#f");
  ASSERT_THAT(u.Update("d"), IsOk());
  EXPECT_EQ(u.FullURI(), "http://alpha/a/d");
  ASSERT_THAT(u.Update("/e"), IsOk());
  EXPECT_EQ(u.FullURI(), "http://alpha/e");
  ASSERT_THAT(u.Update("#g"), IsOk());
  EXPECT_EQ(u.FullURI(), "http://alpha/e#g");
  ASSERT_THAT(u.Update("https://beta/p"), IsOk());
  EXPECT_EQ(u.FullURI(), "https://beta/p");
  ASSERT_THAT(u.Update("//gamma/q"), IsOk());
  EXPECT_EQ(u.FullURI(), "https://gamma/q");  // the scheme is kept
  EXPECT_EQ(u.LastPathSegment(), "q");
}

TEST(URITest, CopyToAndPool) {
  std::unique_ptr<URI> a = AcquireURI();
  ASSERT_THAT(a->Parse("", "http://u:p@alpha/x?q=1#h"), IsOk());
  a->QueryArgs();
  URI b;
  a->CopyTo(b);
  EXPECT_EQ(b.FullURI(), "http://alpha/x?q=1#h");
  EXPECT_EQ(b.Username(), "u");
  ReleaseURI(std::move(a));
  std::unique_ptr<URI> c = AcquireURI();
  EXPECT_EQ(c->Host(), "");
  ReleaseURI(std::move(c));
}

}  // namespace
}  // namespace qx::http
