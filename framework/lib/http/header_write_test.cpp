#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/lib/http/cookie.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/response_header.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

TEST(RequestHeaderWriteTest, ByteExactBlocks) {
  struct Case {
    const char* name;
    void (*build)(RequestHeader&);
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", [](RequestHeader&) {}, "GET / HTTP/1.1\r\ncontent-type: application/json\r\n\r\n"},
      {"get with length 0",
       [](RequestHeader& h) {
         h.SetHost("alpha");
         h.SetUserAgent("qx");
         h.SetContentLength(0);
       },
       "GET / HTTP/1.1\r\nUser-Agent: qx\r\nHost: alpha\r\ncontent-type: application/json\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"head has no default",
       [](RequestHeader& h) {
         h.SetMethod("HEAD");
         h.SetRequestURI("/x?y=1");
       },
       "HEAD /x?y=1 HTTP/1.1\r\n\r\n"},
      {"no default content type", [](RequestHeader& h) { h.SetNoDefaultContentType(true); },
       "GET / HTTP/1.1\r\n\r\n"},
      {"post with headers, cookies and close",
       [](RequestHeader& h) {
         h.SetMethod("POST");
         h.SetRequestURI("/api");
         h.Set("CONTENT-TYPE", "text/plain");
         h.Set("x-request-ID", "7");
         h.Add("X-A", "1");
         h.Set("Cookie", " a = 1 ;; b=\"2\" ");
         h.Set("Connection", "close");
         h.SetContentLength(3);
       },
       "POST /api HTTP/1.1\r\ncontent-type: text/plain\r\nContent-Length: 3\r\n"
       "X-Request-Id: 7\r\nX-A: 1\r\nCookie: a=1; b=2\r\nConnection: close\r\n\r\n"},
      {"chunked with trailer",
       [](RequestHeader& h) {
         h.SetContentLength(-1);
         h.Set("X-Sum", "abc");
         ASSERT_THAT(h.SetTrailer("x-sum"), IsOk());
       },
       "GET / HTTP/1.1\r\ncontent-type: application/json\r\nTransfer-Encoding: chunked\r\n"
       "Trailer: X-Sum\r\n\r\n"},
      {"normalizing off keeps names",
       [](RequestHeader& h) {
         h.DisableNormalizing();
         h.Set("x-custom", "v");
         h.Set("CONTENT-TYPE", "a/b");
       },
       "GET / HTTP/1.1\r\ncontent-type: a/b\r\nx-custom: v\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHeader h;
    c.build(h);
    EXPECT_EQ(h.Header(), c.want);
    std::string buf = "prefix:";
    h.AppendBytes(buf);
    EXPECT_EQ(buf, std::string("prefix:") + std::string(c.want));
  }
}

TEST(RequestHeaderWriteTest, SettersNeverBreakTheBlock) {
  RequestHeader h;
  EXPECT_TRUE(h.Set("X-Custom-id", "a\r\nb"));
  EXPECT_TRUE(h.Add("X-Other", "c\nInjected: yes"));
  EXPECT_TRUE(h.SetCanonical("X-Third", "d\re"));
  EXPECT_FALSE(h.Set("Bad Name", "v"));
  EXPECT_FALSE(h.Set("X-Evil\r\nInjected", "v"));
  EXPECT_FALSE(h.Add("", "v"));
  EXPECT_FALSE(h.Add("X:Y", "v"));
  h.SetUserAgent("ua\r\nInjected: 1");
  h.SetRequestURI("/\r\nInjected: 2");
  h.SetCookie("c", "v\r\nInjected: 3");
  EXPECT_EQ(h.Peek("x-custom-id"), "a  b");
  std::string block(h.Header());
  EXPECT_EQ(block.find("\r\nInjected"), std::string::npos) << block;
  EXPECT_EQ(block.find("Bad Name"), std::string::npos);
  // Every line but the last two ends in CR LF and holds no stray CR or LF.
  size_t lines = 0;
  for (size_t pos = 0; pos < block.size(); ++lines) {
    size_t end = block.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(block.data() + pos, end - pos);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos);
    pos = end + 2;
  }
  EXPECT_EQ(lines, 8u);
}

// Every byte value against the token rule as RFC 7230 words it; and a name set through
// SetCanonical with NormalizedKey is the one Set writes.
TEST(RequestHeaderWriteTest, NameRulesForEveryByte) {
  const std::string_view specials = "!#$%&'*+-.^_`|~";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       specials.find(c) != std::string_view::npos;
    EXPECT_EQ(detail::IsValidHeaderName(std::string("X") + c + "Y"), token) << b;
  }
  EXPECT_FALSE(detail::IsValidHeaderName(""));
  RequestHeader by_set, by_canonical;
  by_set.Set("x-tRACE-id", "1");
  by_canonical.SetCanonical(RequestHeader::NormalizedKey("x-tRACE-id"), "1");
  std::string a, b;
  by_set.AppendBytes(a);
  by_canonical.AppendBytes(b);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("X-Trace-Id: 1\r\n"), std::string::npos) << a;
}

TEST(RequestHeaderWriteTest, SpecialHeaderRules) {
  RequestHeader h;
  h.Add("X-A", "1");
  h.Add("X-A", "2");
  h.Set("X-A", "3");
  std::vector<std::string> seen;
  h.VisitAll([&](std::string_view k, std::string_view v) {
    seen.push_back(std::string(k) + "=" + std::string(v));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"X-A=3", "X-A=2"}));

  h.SetContentLength(-1);
  h.Set("Content-Length", "12x");
  EXPECT_EQ(h.ContentLength(), -1);
  h.Set("Content-Length", "12");
  EXPECT_EQ(h.ContentLength(), 12);
  EXPECT_EQ(h.Peek("Transfer-Encoding"), "chunked");  // kept by Set
  h.SetContentLength(12);
  EXPECT_EQ(h.Peek("Transfer-Encoding"), "");
  h.Set("Transfer-Encoding", "chunked");
  EXPECT_EQ(h.Peek("Transfer-Encoding"), "");

  h.SetConnectionClose();
  h.Set("Connection", "keep-alive");
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.Peek("Connection"), "keep-alive");
  // A set value is the close token only byte for byte; any other is an ordinary value.
  h.Set("Connection", "Close");
  EXPECT_FALSE(h.ConnectionClose());
  EXPECT_EQ(h.Peek("Connection"), "Close");
  h.Set("Connection", "close");
  EXPECT_TRUE(h.ConnectionClose());
  EXPECT_EQ(h.Peek("Connection"), "close");

  h.SetByteRange(0, 99);
  EXPECT_EQ(h.Peek("Range"), "bytes=0-99");
  h.SetByteRange(10, -1);
  EXPECT_EQ(h.Peek("Range"), "bytes=10-");
  h.SetByteRange(-500, 0);
  EXPECT_EQ(h.Peek("Range"), "bytes=-500");

  h.Set("Accept-Encoding", "deflate, gzip");
  EXPECT_TRUE(h.HasAcceptEncoding("gzip"));
  h.Set("Accept-Encoding", "xgzip, gzip");
  EXPECT_FALSE(h.HasAcceptEncoding("gzip"));

  h.SetContentType("multipart/form-data; charset=utf-8; boundary=\"abc\"");
  EXPECT_EQ(h.MultipartFormBoundary(), "abc");
  h.SetContentType("multipart/form-data");
  EXPECT_EQ(h.MultipartFormBoundary(), "");
  h.SetMultipartFormBoundary("xyz");
  EXPECT_EQ(h.MultipartFormBoundary(), "xyz");

  h.Set("content-ENCODING", "br");
  h.SetContentEncoding("gzip");  // replaces every spelling, stored as Peek looks it up
  EXPECT_EQ(h.ContentEncoding(), "gzip");
  EXPECT_EQ(h.Peek("Content-Encoding"), "gzip");
  const std::string block(h.Header());
  EXPECT_NE(block.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << block;
  EXPECT_EQ(block.find("content-ENCODING"), std::string::npos) << block;
  h.Del("Content-Encoding");
  EXPECT_EQ(h.ContentEncoding(), "");
}

TEST(RequestHeaderWriteTest, Trailers) {
  RequestHeader h;
  EXPECT_EQ(h.AddTrailer("Content-Type, X-A"), kErrForbiddenTrailer);
  EXPECT_EQ(h.AddTrailer("Proxy-Connection, X-B"), kErrForbiddenTrailer);
  EXPECT_EQ(h.AddTrailer("x-c, , X-D"), kErrForbiddenTrailer);
  EXPECT_EQ(h.Peek("Trailer"), "X-A, X-B, X-C, X-D");
  h.Set("X-A", "1");
  EXPECT_EQ(h.TrailerHeader(), "X-A: 1\r\nX-B: \r\nX-C: \r\nX-D: \r\n\r\n");
}

// The Cookie line a header writes reads back to the same pairs, also when a pair at either
// end of the line holds a tab there (the header reader drops white space at a line's ends),
// and a Cookie named as a trailer reads back the same in the trailer block.
TEST(RequestHeaderWriteTest, CookiePairsReadBackFromTheWrittenLine) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view value;  // the Cookie line's value on the wire
    Pairs pairs;
  };
  const Case cases[] = {
      {"t\t;", {{"", "t\t"}}},
      {"a=1; b=2\t;", {{"a", "1"}, {"b", "2\t"}}},
      {"a=\t1; b=2", {{"a", "\t1"}, {"b", "2"}}},
      {"a=1\t; b=2", {{"a", "1\t"}, {"b", "2"}}},
      {"a= 1 ; b=\" 2 \"", {{"a", "1"}, {"b", " 2 "}}},
  };
  auto pairs_of = [](RequestHeader& h) {
    Pairs out;
    h.VisitAllCookie([&](std::string_view k, std::string_view v) { out.emplace_back(k, v); });
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RequestHeader h;
    const std::string wire =
        "GET / HTTP/1.1\r\nTrailer: Cookie\r\nCookie: " + std::string(c.value) + "\r\n\r\n";
    ASSERT_TRUE(h.Parse(wire).has_value());
    ASSERT_EQ(pairs_of(h), c.pairs);

    RequestHeader again;
    const std::string written(h.Header());
    ASSERT_TRUE(again.Parse(written).has_value()) << written;
    EXPECT_EQ(pairs_of(again), c.pairs) << written;

    const std::string trailer(h.TrailerHeader());
    RequestHeader from_trailer;
    ASSERT_TRUE(from_trailer.ParseTrailer(trailer).has_value()) << trailer;
    EXPECT_EQ(pairs_of(from_trailer), c.pairs) << trailer;
  }
}

// A Set-Cookie value with a tab at its end stands at the end of its line: it is quoted, so
// that a client reading the line gets it back.
TEST(ResponseHeaderWriteTest, SetCookieValueWithATabAtItsEnd) {
  ResponseHeader h;
  h.SetStatusCode(200);
  Cookie c;
  c.SetKey("k");
  c.SetValue("v\t");
  h.SetCookie(c);
  const std::string written(h.Header());
  ResponseHeader again;
  ASSERT_TRUE(again.Parse(written).has_value()) << written;
  Cookie back;
  back.SetKey("k");
  ASSERT_TRUE(again.GetCookie(back)) << written;
  EXPECT_EQ(back.Value(), "v\t") << written;
}

TEST(RequestHeaderWriteTest, CopyToAndReset) {
  RequestHeader h;
  h.SetNoDefaultContentType(true);
  h.SetMethod("PUT");
  h.Set("X-A", "1");
  RequestHeader c;
  h.CopyTo(c);
  EXPECT_EQ(c.Header(), "PUT / HTTP/1.1\r\ncontent-type: application/json\r\nX-A: 1\r\n\r\n");
  h.Reset();
  EXPECT_EQ(h.Header(), "GET / HTTP/1.1\r\ncontent-type: application/json\r\n\r\n");
}

TEST(ResponseHeaderWriteTest, ByteExactBlocks) {
  struct Case {
    const char* name;
    void (*build)(ResponseHeader&);
    std::string_view want;  // with "Date: *\r\n" standing for the Date line
  };
  const Case cases[] = {
      {"never set", [](ResponseHeader&) {}, "HTTP/1.1 0 Unknown Status Code\r\nDate: *\r\n\r\n"},
      {"teapot", [](ResponseHeader& h) { h.SetStatusCode(418); },
       "HTTP/1.1 418 I'm a teapot\r\nDate: *\r\n\r\n"},
      {"negative code and message",
       [](ResponseHeader& h) {
         h.SetStatusCode(-5);
         h.SetStatusMessage("Fine");
       },
       "HTTP/1.1 200 Fine\r\nDate: *\r\n\r\n"},
      {"length 0 without type",
       [](ResponseHeader& h) {
         h.SetStatusCode(200);
         h.SetContentLength(0);
       },
       "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
      {"length 5 gets default type",
       [](ResponseHeader& h) {
         h.SetStatusCode(200);
         h.SetContentLength(5);
       },
       "HTTP/1.1 200 OK\r\nDate: *\r\ncontent-type: text/plain; charset=utf-8\r\n"
       "Content-Length: 5\r\n\r\n"},
      {"everything",
       [](ResponseHeader& h) {
         h.SetStatusCode(200);
         h.SetServer("srv");
         h.Set("Content-Encoding", "gzip");
         h.Set("Date", "ignored");
         h.SetCanonical("Date", "ignored");
         h.Set("X-Sum", "1");
         h.Set("X-B", "2");
         ASSERT_THAT(h.SetTrailer("X-Sum"), IsOk());
         Cookie c;
         c.SetKey("a");
         c.SetValue("b");
         h.SetCookie(c);
         h.SetContentLength(-1);
         h.SetConnectionClose();
       },
       "HTTP/1.1 200 OK\r\nServer: srv\r\nDate: *\r\ncontent-type: text/plain; charset=utf-8\r\n"
       "content-encoding: gzip\r\nX-B: 2\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n"
       "Set-Cookie: a=b\r\nConnection: close\r\n\r\n"},
      {"no date",
       [](ResponseHeader& h) {
         h.SetNoDefaultDate(true);
         h.SetStatusCode(204);
         h.SetContentLength(10);  // nothing for 204
         h.SetCanonical("Date", "x");
       },
       "HTTP/1.1 204 No Content\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeader h;
    c.build(h);
    std::string got(h.Header());
    size_t d = got.find("\r\nDate: ");
    if (d != std::string::npos) {
      std::string_view date = std::string_view(got).substr(d + 8, 31);
      EXPECT_EQ(date.substr(26, 5), "GMT\r\n") << got;  // 29 bytes of HTTP date, then CR LF
      got.replace(d + 8, 29, "*");
    }
    EXPECT_EQ(got, c.want);
    std::string reused = "old content";
    h.AppendBytes(reused);
    EXPECT_EQ(reused.rfind("HTTP/1.1", 0), 0u);
  }
}

TEST(ResponseHeaderWriteTest, VisitAllReportsDefaultContentType) {
  ResponseHeader h;
  h.Set("X-A", "1");
  std::vector<std::string> seen;
  h.VisitAll([&](std::string_view k, std::string_view v) {
    seen.push_back(std::string(k) + "=" + std::string(v));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"content-type=text/plain; charset=utf-8", "X-A=1"}));
  EXPECT_EQ(h.Len(), 2u);
}

TEST(ResponseHeaderWriteTest, Cookies) {
  ResponseHeader h;
  Cookie c;
  c.SetKey("sid");
  c.SetValue("1\r\nX-Injected: 1");
  h.SetCookie(c);
  EXPECT_EQ(h.PeekCookie("sid"), "sid=1  X-Injected: 1");
  h.DelClientCookie("sid");
  EXPECT_EQ(h.PeekCookie("sid"), "sid=; expires=Tue, 10 Nov 2009 23:00:00 GMT");
  Cookie back;
  back.SetKey("sid");
  EXPECT_TRUE(h.GetCookie(back));
  EXPECT_EQ(back.Expire(), kCookieExpireDelete);
  h.Set("Set-Cookie", "x=1");
  h.Set("Set-Cookie", "x=2");  // each Set-Cookie is its own entry
  EXPECT_EQ(h.Peek("Set-Cookie"), "sid=; expires=Tue, 10 Nov 2009 23:00:00 GMT; x=1; x=2");
}

}  // namespace
}  // namespace qx::http
