// Requests and responses: bodies, reading and writing on the wire, streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/lib/http/compress.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "framework/lib/http/stream.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/piecewise_reader.h"

namespace qx::http {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

// Reads a response from fixed bytes.
Error ReadResponse(std::string_view wire, Response& resp, int64_t limit = 0,
                   size_t* left = nullptr) {
  io::StringReader sr(wire);
  bufio::Reader r(&sr);
  Error err = resp.ReadLimitBody(r, limit);
  if (left != nullptr) {
    size_t rest = 0;
    char c;
    while (r.Read(std::span<char>(&c, 1))) ++rest;
    *left = rest;
  }
  return err;
}

TEST(Body, LengthIsCachedUntilResetBodyAndTheBufferIsKept) {
  Request req;
  EXPECT_EQ(req.GetBodyLength(), 0);
  EXPECT_EQ(req.GetRawBody(), "");
  req.SetBody("0123456789");
  EXPECT_EQ(req.GetBodyLength(), 10);
  req.AppendBody("abcde");
  EXPECT_EQ(req.GetBodyLength(), 10);
  EXPECT_EQ(req.Body(), "0123456789abcde");
  bufferpool::ByteBuffer* before = &req.BodyBuffer();
  req.ResetBody();
  EXPECT_EQ(req.GetBodyLength(), 0);
  // The body storage stays with the request across resets: no allocation per exchange.
  EXPECT_EQ(&req.BodyBuffer(), before);
  EXPECT_EQ(req.BodyBuffer().Len(), 0u);
  req.BodyBuffer().Append(std::string(1000, 'x'));
  const size_t room = req.BodyBuffer().Cap();
  req.Reset();
  EXPECT_EQ(&req.BodyBuffer(), before);
  EXPECT_EQ(req.BodyBuffer().Cap(), room);
}

TEST(Body, StreamsAreReadIntoTheBufferByAccessors) {
  Request req;
  req.SetBodyStream(std::make_unique<io::StringReader>("streamed body"), -1);
  EXPECT_TRUE(req.IsBodyStream());
  EXPECT_EQ(req.GetRequestLength(), 13);
  EXPECT_FALSE(req.IsBodyStream());
  // Written from the buffer with a fixed length afterwards.
  bufferpool::ByteBuffer out;
  bufio::Writer w(&out);
  req.SetRequestURI("http://h/p");
  ASSERT_THAT(req.Write(w), IsOk());
  ASSERT_THAT(w.Flush(), IsOk());
  EXPECT_NE(out.Bytes().find("Content-Length: 13\r\n"), std::string_view::npos);
  EXPECT_EQ(out.Bytes().substr(out.Len() - 13), "streamed body");

  // A response stream counts as nothing until read.
  Response resp;
  resp.SetBodyStream(std::make_unique<io::StringReader>("abc"), 3);
  EXPECT_EQ(resp.GetBodyLength(), 0);
  EXPECT_EQ(resp.Body(), "abc");
}

TEST(Body, DecodedBodies) {
  std::string text(500, 'z');
  std::string gz;
  AppendGzipBytesLevel(gz, text, 6);
  Response resp;
  resp.Header.SetContentEncoding("gzip");
  resp.SetBody(gz);
  EXPECT_EQ(resp.GetRawBody(), text);
  resp.SetBody("not gzip at all");
  Result<std::string> g = resp.BodyGunzip();
  ASSERT_FALSE(g);
  EXPECT_EQ(resp.GetRawBody(), g.error().Message());
  Result<std::string> u = resp.BodyUncompressed();
  EXPECT_EQ(u.error().Message(), g.error().Message());
  // A request's coding set through its accessor is found by every reader, with normalising
  // on and off.
  for (bool normalize : {true, false}) {
    SCOPED_TRACE(normalize);
    Request gz_req;
    if (!normalize) gz_req.Header.DisableNormalizing();
    gz_req.Header.SetContentEncoding("gzip");
    gz_req.SetBody(gz);
    EXPECT_TRUE(gz_req.IsGzipped());
    EXPECT_EQ(gz_req.GetRawBody(), text);
    EXPECT_EQ(gz_req.BodyUncompressed().value_or(""), text);
    EXPECT_EQ(gz_req.Header.Peek(normalize ? "Content-Encoding" : "content-encoding"), "gzip");
  }
  // "br" is not decoded by GetRawBody but by BodyUncompressed; any other coding is refused.
  Request req;
  req.Header.Set("Content-Encoding", "GZIP");
  req.SetBody("raw");
  EXPECT_EQ(req.GetRawBody(), "raw");
  EXPECT_EQ(req.BodyUncompressed().error(), kErrUnsupportedContentEncoding);
  // SetRawBody drops the coding.
  resp.Header.SetContentEncoding("gzip");
  resp.SetRawBody("plain");
  EXPECT_EQ(resp.GetRawBody(), "plain");
  EXPECT_FALSE(resp.IsCompressed().first);
  req.Header.Set("Accept-Encoding", "gzip, deflate");
  EXPECT_FALSE(req.AcceptGzippedResponse());
  req.Header.Set("Accept-Encoding", "gzip");
  EXPECT_TRUE(req.AcceptGzippedResponse());
}

TEST(Body, CopyToAndTag) {
  Request a, b;
  b.SetBody("old body");
  a.SetRequestURI("http://h/x?y=1");
  a.CopyTo(b);
  EXPECT_EQ(b.Body(), "");
  EXPECT_EQ(b.Host(), "h");
  a.SetBody("new");
  a.CopyTo(b);
  EXPECT_EQ(b.Body(), "new");
  b.Tag = "t";
  b.Reset();
  EXPECT_EQ(b.Tag, "t");
}

// The parts few messages have (post arguments, cookies, trailer names, query arguments) are
// written when set, follow a copy, and are gone after a reset or a copy from a message
// without them, as a pooled message reused for another exchange needs.
TEST(Body, RarePartsFollowCopiesAndResets) {
  Request full;
  full.Header.SetMethod("POST");
  full.SetRequestURI("http://h/p?q=1");
  full.Header.SetContentType("application/x-www-form-urlencoded");
  full.PostArgs().Add("k", "v");  // an empty body: the arguments are the body
  full.Header.SetCookie("c", "2");
  ASSERT_THAT(full.Header.SetTrailer("X-T"), IsOk());
  full.PhantomURI().QueryArgs().Add("r", "3");
  const std::string want =
      "POST /p?q=1&r=3 HTTP/1.1\r\nHost: h\r\ncontent-type: application/x-www-form-urlencoded"
      "\r\nContent-Length: 3\r\nTrailer: X-T\r\nCookie: c=2\r\n\r\nk=v";
  Request copy;
  full.CopyTo(copy);
  EXPECT_EQ(full.String(), want);
  EXPECT_EQ(copy.String(), want);

  Request bare;
  bare.SetRequestURI("http://h/p");
  bare.CopyTo(copy);
  full.Reset();
  full.SetRequestURI("http://h/p");
  const std::string plain =
      "GET /p HTTP/1.1\r\nHost: h\r\ncontent-type: application/json\r\nContent-Length: 0\r\n\r\n";
  for (Request* r : {&copy, &full}) {
    EXPECT_EQ(r->String(), plain);
    EXPECT_EQ(r->PostArgs().Len(), 0u);
    EXPECT_EQ(r->Header.Cookie("c"), "");
    EXPECT_EQ(r->PhantomURI().QueryArgs().Len(), 0u);
  }

  Response resp;
  ASSERT_THAT(ReadResponse("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n", resp),
              IsOk());
  EXPECT_EQ(resp.Header.PeekCookie("s"), "s=1");
  Response resp_copy;
  resp.CopyTo(resp_copy);
  EXPECT_EQ(resp_copy.Header.PeekCookie("s"), "s=1");
  ASSERT_THAT(ReadResponse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", resp), IsOk());
  EXPECT_EQ(resp.Header.PeekCookie("s"), "");
  Response().CopyTo(resp_copy);
  EXPECT_EQ(resp_copy.Header.PeekCookie("s"), "");
}

TEST(WriteRequest, HostAuthorizationAndLengths) {
  struct Case {
    const char* name;
    const char* method;
    const char* uri;
    const char* body;
    std::string want;
  };
  const Case cases[] = {
      {"get", "GET", "http://example.com/a?b=c", "",
       "GET /a?b=c HTTP/1.1\r\nHost: example.com\r\ncontent-type: application/json\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"head", "HEAD", "http://example.com/", "", "HEAD / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      // The zone of an IPv6 literal is of no use to the server.
      {"zone", "HEAD", "http://[fe80::1%25eth0]:8080/", "",
       "HEAD / HTTP/1.1\r\nHost: [fe80::1]:8080\r\n\r\n"},
      {"no zone", "HEAD", "http://[::1]/", "", "HEAD / HTTP/1.1\r\nHost: [::1]\r\n\r\n"},
      // A blank in the query would end the request target early.
      {"blank in query", "HEAD", "http://example.com/s?q=a b&r=%20c", "",
       "HEAD /s?q=a%20b&r=%20c HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"user info", "POST", "http://us%20er:@example.com/p", "xy",
       "POST /p HTTP/1.1\r\nHost: example.com\r\ncontent-type: application/json\r\n"
       "Content-Length: 2\r\nAuthorization: Basic " +
           EncodeBase64("us er:") + "\r\n\r\nxy"},
  };
  for (const Case& tc : cases) {
    Request req;
    req.Header.SetMethod(tc.method);
    req.SetRequestURI(tc.uri);
    req.SetBody(tc.body);
    EXPECT_EQ(req.String(), tc.want) << tc.name;
    // The bytes of a request held in memory, as the client writes them without a writer.
    Request again;
    again.Header.SetMethod(tc.method);
    again.SetRequestURI(tc.uri);
    again.SetBody(tc.body);
    std::string_view head, body;
    ASSERT_TRUE(again.WireBytes(head, body).value_or(false)) << tc.name;
    EXPECT_EQ(std::string(head) + std::string(body), tc.want) << tc.name;
  }
  // A body stream is written by Write alone, and nothing is done to the request first.
  Request streamed;
  streamed.SetRequestURI("http://h/s");
  streamed.SetBodyStream(std::make_unique<io::StringReader>("data"), 4);
  std::string_view head, body;
  EXPECT_EQ(streamed.WireBytes(head, body).value_or(true), false);
  EXPECT_TRUE(head.empty());
  EXPECT_EQ(streamed.Header.Host(), "");
  Request no_host;
  no_host.SetRequestURI("/only/path");
  bufferpool::ByteBuffer out;
  bufio::Writer w(&out);
  EXPECT_EQ(no_host.Write(w), kErrMissingHost);
  (void)w.Flush();
  EXPECT_EQ(out.Len(), 0u);
}

TEST(WriteRequest, RebuiltRequestsGetTheParseOfTheirOwnURI) {
  // A request reset and given a URI again, as the load generator builds one per exchange,
  // must be written from that URI alone: not from changes made through the parsed URI of an
  // earlier build, nor from another URI given in between.
  Request req;
  auto build = [&](std::string_view uri, std::string_view host = {}) {
    req.Reset();
    req.SetRequestURI(uri);
    if (!host.empty()) req.Header.SetHost(host);
    return req.String();
  };
  const std::string tail = "\r\ncontent-type: application/json\r\nContent-Length: 0\r\n\r\n";
  const std::string a = "GET /a/b?x=1 HTTP/1.1\r\nHost: h.example" + tail;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(build("http://h.example/a/./b?x=1"), a);
    req.Reset();
    req.SetRequestURI("http://h.example/a/./b?x=1");
    req.PhantomURI().SetHost("other.example");
    req.PhantomURI().QueryArgs().Set("y", "2");
    EXPECT_EQ(req.String(), "GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: other.example" + tail);
    EXPECT_EQ(build("http://h.example/a/./b?x=1"), a);
    // Nor the path-normalizing switch of the earlier build.
    req.Reset();
    req.SetRequestURI("http://h.example/a/./b?x=1");
    req.PhantomURI().SetDisablePathNormalizing(true);
    EXPECT_EQ(req.String(), "GET /a/./b?x=1 HTTP/1.1\r\nHost: h.example" + tail);
    EXPECT_EQ(build("http://h.example/a/./b?x=1"), a);
    EXPECT_EQ(build("/rel", "r.example"), "GET /rel HTTP/1.1\r\nHost: r.example" + tail);
  }
  // The scheme of the parse follows the request's TLS switch for the same text.
  for (bool tls : {false, false, true, true, false}) {
    req.Reset();
    req.SetIsTLS(tls);
    req.SetRequestURI("//h.example/s");
    EXPECT_EQ(req.PhantomURI().IsHTTPS(), tls);
  }
}

TEST(WriteRequest, KeptRequestsSendTheBlockOfTheirFirstWriteUntilChanged) {
  int owner = 0, other = 0;  // two owners, told apart by their addresses
  const std::string get = "GET /k HTTP/1.1\r\nHost: h\r\ncontent-type: application/json\r\n";
  const std::string open = get + "Content-Length: 0\r\n\r\n";
  const std::string closing = get + "Content-Length: 0\r\nConnection: close\r\n\r\n";
  // What the client writes: the header block and the body from WireBytes.
  auto wire = [](Request& r) {
    std::string_view head, body;
    EXPECT_TRUE(r.WireBytes(head, body).value_or(false));
    return std::string(head) + std::string(body);
  };
  Request req;
  req.SetRequestURI("http://h/k");
  EXPECT_FALSE(req.KeptBy(&owner));
  req.Keep(&owner);
  EXPECT_TRUE(req.KeptBy(&owner));
  EXPECT_FALSE(req.KeptBy(&other));
  EXPECT_FALSE(req.KeptBy(nullptr));
  // The first write builds the block, the next ones send it; a write with the close flag set
  // builds its own, and so does one after it. String builds every time, to the same bytes.
  for (const std::string& want : {open, open, closing, open, open}) {
    if (want == closing) req.SetConnectionClose();
    EXPECT_EQ(wire(req), want);
    EXPECT_EQ(req.String(), want);
    req.Header.ResetConnectionClose();
  }
  // A body of another length builds the block; so does every setter that drops the mark.
  req.BodyBuffer().Set("xyz");
  EXPECT_EQ(wire(req), get + "Content-Length: 3\r\n\r\nxyz");
  struct Change {
    const char* name;
    std::function<void(Request&)> apply;
    std::string_view shows;
  };
  const Change changes[] = {
      {"uri", [](Request& r) { r.SetRequestURI("http://h/other"); }, "/other HTTP/1.1\r\n"},
      {"host", [](Request& r) { r.SetHost("h2"); }, "Host: h2\r\n"},
      {"body", [](Request& r) { r.SetBody("ab"); }, "Content-Length: 2\r\n\r\nab"},
      {"appended", [](Request& r) { r.AppendBody("ab"); }, "Content-Length: 5\r\n\r\nxyzab"},
      {"no body", [](Request& r) { r.ResetBody(); }, "Content-Length: 0\r\n"},
      {"credentials", [](Request& r) { r.SetBasicAuth("u", "p"); }, "Authorization: Basic dTpw"},
      {"reset",
       [](Request& r) {
         r.Reset();
         r.Header.SetMethod("HEAD");
         r.SetRequestURI("http://h/k");
       },
       "HEAD /k "},
  };
  for (const Change& c : changes) {
    req.Reset();
    req.SetRequestURI("http://h/k");
    req.SetBody("xyz");
    req.Keep(&owner);
    ASSERT_EQ(wire(req), get + "Content-Length: 3\r\n\r\nxyz") << c.name;
    c.apply(req);
    EXPECT_FALSE(req.KeptBy(&owner)) << c.name;
    const std::string sent = wire(req);
    EXPECT_NE(sent.find(c.shows), std::string::npos) << c.name << ": " << sent;
  }
}

TEST(WriteRequest, BodyStreams) {
  InRuntime([] {
    // Unknown size: chunked, ending with the last chunk and the trailer block.
    Request req;
    req.SetRequestURI("http://h/");
    req.Header.SetMethod("POST");
    req.SetBodyStreamWriter([](bufio::Writer& w) {
      (void)w.WriteString("hello ");
      (void)w.Flush();
      (void)w.WriteString("world");
    });
    std::string s = req.String();
    EXPECT_NE(s.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 5), "0\r\n\r\n");
    // Read back by the server side of the library.
    io::StringReader sr(s);
    bufio::Reader r(&sr);
    Request back;
    ASSERT_THAT(back.Read(r), IsOk());
    EXPECT_EQ(back.Body(), "hello world");
    EXPECT_FALSE(req.IsBodyStream());

    // Declared longer than given: an error naming both counts.
    req.SetBodyStream(std::make_unique<io::StringReader>("12345678"), 10);
    bufferpool::ByteBuffer out;
    bufio::Writer w(&out);
    Error err = req.Write(w);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "copied 8 bytes from body stream instead of 10 bytes");

    // Declared shorter than given: only the declared bytes reach the wire.
    req.SetBodyStream(std::make_unique<io::StringReader>("0123456789"), 4);
    out.Reset();
    w.Reset(&out);
    err = req.Write(w);
    (void)w.Flush();
    EXPECT_EQ(err, kErrBodyStreamTooLong);
    EXPECT_EQ(out.Bytes().substr(out.Bytes().find("\r\n\r\n") + 4), "0123");

    // A length-limited reader gives its size.
    req.SetBodyStream(
        std::make_unique<LimitedReader>(std::make_unique<io::StringReader>("abcdefgh"), 3), -1);
    std::string lim = req.String();
    EXPECT_NE(lim.find("Content-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(lim.substr(lim.size() - 3), "abc");
  });
}

TEST(ReadResponse, Framings) {
  struct Case {
    const char* name;
    std::string wire;
    int64_t limit;
    std::string body;
    std::string err;  // empty: success
    size_t left;      // bytes left unread after the response
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const Case cases[] = {
      {"fixed", ok + "Content-Length: 3\r\n\r\nabcNEXT", 0, "abc", "", 4},
      {"chunked with extension and trailer",
       ok + "Transfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n1\r\nd\r\n0\r\nT: 1\r\n\r\nN", 0,
       "abcd", "", 1},
      {"until close", ok + "\r\neverything to the end", 0, "everything to the end", "", 0},
      {"codings on two lines, chunked not last",
       ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n3\r\nabc", 0,
       "3\r\nabc", "", 0},
      {"204 with length", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\nX", 0, "", "", 1},
      {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", 0, "", "", 0},
      {"two interim",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\n\r\n" + ok +
           "Content-Length: 1\r\n\r\nz",
       0, "z", "", 0},
      {"fixed over limit", ok + "Content-Length: 100\r\n\r\n" + std::string(100, 'a'), 50, "",
       "body size exceeds the given limit", 100},
      {"chunked over limit",
       ok + "Transfer-Encoding: chunked\r\n\r\n30\r\n" + std::string(48, 'a') + "\r\n0\r\n\r\n", 40,
       "", "body size exceeds the given limit", 0},
      {"until close over limit", ok + "\r\n" + std::string(3000, 'a'), 1000, "",
       "body size exceeds the given limit", 0},
      {"truncated fixed", ok + "Content-Length: 10\r\n\r\nabcde", 0, "abcde", "unexpected EOF", 0},
      {"chunk without crlf", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY", 0, "",
       "cannot find crlf at the end of chunk", 0},
      {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n", 0, "", "hex", 0},
      {"bad status line", "HTTP/1.1 2x0 OK\r\n\r\n", 0, "", "status code", 0},
  };
  for (const Case& tc : cases) {
    Response resp;
    size_t left = 0;
    Error err = ReadResponse(tc.wire, resp, tc.limit, &left);
    if (tc.err.empty()) {
      EXPECT_THAT(err, IsOk()) << tc.name;
      EXPECT_EQ(resp.Body(), tc.body) << tc.name;
    } else {
      ASSERT_TRUE(err) << tc.name;
      EXPECT_NE(std::string(err.Message()).find(tc.err), std::string::npos)
          << tc.name << ": " << err.Message();
      if (!tc.body.empty()) {
        EXPECT_EQ(resp.Body(), tc.body) << tc.name;
      }
    }
    if (tc.left != 0 || tc.err.empty()) {
      EXPECT_EQ(left, tc.left) << tc.name;
    }
  }
  // After an until-close body, the length is what was read.
  Response resp;
  ASSERT_THAT(ReadResponse(ok + "\r\n12345", resp), IsOk());
  EXPECT_EQ(resp.Header.ContentLength(), 5);
}

// A body read through and not kept ends as a kept one: the same error, its length, and the
// bytes after it left for the next read, however the bytes arrive (all at once, the header
// alone first, part of the body held with the header).
TEST(ReadResponse, DiscardedBodiesEndAsKeptOnes) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string large(10000, 'x');
  struct Case {
    const char* name;
    std::string wire;
    size_t header;   // the bytes of the header block
    int64_t length;  // of the body; -1 when the read fails
  };
  const Case cases[] = {
      {"fixed", ok + "Content-Length: 3\r\n\r\nabcNEXT", 38, 3},
      {"fixed, larger than the buffer", ok + "Content-Length: 10000\r\n\r\n" + large + "N", 42,
       10000},
      {"fixed, cut short", ok + "Content-Length: 10\r\n\r\nabcde", 39, -1},
      {"chunked", chunked + "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\nN", chunked.size(), 4},
      {"chunked, cut short in a chunk", chunked + "5\r\nab", chunked.size(), -1},
      {"until close", ok + "\r\nto the end", 19, 10},
  };
  for (const Case& tc : cases) {
    for (size_t split : {tc.wire.size(), tc.header, tc.header + 2}) {
      for (bool one_byte : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << tc.name << ", split " << split << ", one byte " << one_byte);
        auto read = [&](bool discard, std::string* left) {
          qx::testing::PiecewiseReader src(tc.wire, split, one_byte);
          bufio::Reader r(&src);
          Response resp;
          resp.DiscardBody = discard;
          Error err = resp.ReadLimitBody(r, 0);
          const int64_t length = resp.GetBodyLength();
          EXPECT_EQ(resp.Body().empty(), discard || length == 0);
          char c;
          while (r.Read(std::span<char>(&c, 1))) left->push_back(c);
          return std::make_pair(err ? std::string(err.Message()) : std::string(), length);
        };
        std::string kept_left;
        std::string discarded_left;
        const auto kept = read(false, &kept_left);
        const auto discarded = read(true, &discarded_left);
        EXPECT_EQ(discarded, kept);
        EXPECT_EQ(discarded_left, kept_left);
        if (tc.length >= 0) {
          EXPECT_EQ(kept.first, "");
          EXPECT_EQ(kept.second, tc.length);
        } else {
          EXPECT_NE(kept.first, "");
        }
      }
    }
  }
}

TEST(ReadResponse, HostileSizesDoNotReserveAhead) {
  // A declared length of 1 TiB, and a chunk of 2^56 bytes, with only a few bytes behind them:
  // the read fails at the end of the input without reserving the declared room.
  Response resp;
  Error err = ReadResponse("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc", resp);
  EXPECT_EQ(err, io::kErrUnexpectedEOF);
  EXPECT_LE(resp.BodyBuffer().Cap(), detail::kMaxReserveAhead + 16);
  Response chunked;
  err = ReadResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000000000\r\nabc",
                     chunked);
  EXPECT_EQ(err, io::kErrUnexpectedEOF);
  EXPECT_LE(chunked.BodyBuffer().Cap(), detail::kMaxReserveAhead + 16);
  // With a limit, an oversized chunk fails before reading.
  err = ReadResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\nabc",
                     chunked, 10);
  EXPECT_EQ(err, kErrBodyTooLarge);
}

TEST(ReadResponse, StreamedBodies) {
  const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
  io::StringReader sr(wire);
  bufio::Reader r(&sr);
  Response resp;
  resp.StreamBody = true;
  // Over the limit: no error, the body becomes a stream over the unread bytes.
  ASSERT_THAT(resp.ReadLimitBody(r, 5), IsOk());
  ASSERT_TRUE(resp.IsBodyStream());
  EXPECT_EQ(resp.Body(), "0123456789");

  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\nX-T: "
      "v\r\n\r\n";
  io::StringReader sr2(chunked);
  bufio::Reader r2(&sr2);
  Response c;
  c.StreamBody = true;
  ASSERT_THAT(c.ReadLimitBody(r2, 0), IsOk());
  std::string got;
  char buf[3];
  for (;;) {
    Result<size_t> n = c.BodyStream()->Read(buf);
    if (!n) {
      EXPECT_EQ(n.error(), io::kEOF);
      break;
    }
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "abcdef");
  EXPECT_EQ(c.Header.Peek("X-T"), "v");
}

TEST(RequestStream, PrefetchedBytesComeFirst) {
  ResponseHeader h;
  h.SetStatusCode(200);
  h.SetContentLength(10);
  io::StringReader rest("456789TAIL");
  bufio::Reader r(&rest);
  RequestStream s("0123", &r, &h);
  char buf[16];
  Result<size_t> n = s.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "0123");
  n = s.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "456789");
  n = s.Read(buf);
  EXPECT_EQ(n.error(), io::kEOF);
  EXPECT_EQ(r.Buffered(), 4u);  // the bytes after the body stay unread
}

TEST(StreamReader, YieldsWhatTheCallbackWritesThenEOF) {
  InRuntime([] {
    std::unique_ptr<ReadCloser> empty = NewStreamReader([](bufio::Writer&) {});
    char buf[8];
    EXPECT_EQ(empty->Read(buf).error(), io::kEOF);
    std::unique_ptr<ReadCloser> s = NewStreamReader([](bufio::Writer& w) {
      for (int i = 0; i < 1000; ++i) (void)w.WriteString("0123456789");
    });
    bufferpool::ByteBuffer all;
    ASSERT_TRUE(all.ReadFrom(*s));
    EXPECT_EQ(all.Len(), 10000u);
  });
}

TEST(WriteResponse, FixedStreamsAndCompression) {
  InRuntime([] {
    Response resp;
    resp.SetStatusCode(200);
    resp.SetBody("hi");
    std::string s = resp.String();
    EXPECT_EQ(s.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(s.find("Content-Length: 2\r\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), "hi");

    Response big;
    big.SetStatusCode(200);
    big.SetBody(std::string(1000, 'a'));
    bufferpool::ByteBuffer out;
    bufio::Writer w(&out);
    ASSERT_THAT(big.WriteGzip(w), IsOk());
    ASSERT_THAT(w.Flush(), IsOk());
    io::StringReader sr(out.Bytes());
    bufio::Reader r(&sr);
    Response back;
    ASSERT_THAT(back.Read(r), IsOk());
    EXPECT_EQ(back.Header.ContentEncoding(), "gzip");
    EXPECT_EQ(back.GetRawBody(), std::string(1000, 'a'));
  });
}

}  // namespace
}  // namespace qx::http
