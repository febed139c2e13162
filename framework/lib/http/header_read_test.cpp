#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/lib/http/conv.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/response_header.h"
#include "platform/bufio/reader.h"
#include "platform/io/io.h"
#include "tests/testing/matchers.h"
#include "tests/testing/piecewise_reader.h"

namespace qx::http {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

using ::qx::testing::PiecewiseReader;

std::string Rest(bufio::Reader& r) {
  std::string out;
  char buf[256];
  for (;;) {
    Result<size_t> n = r.Read(buf);
    if (!n) return out;
    out.append(buf, *n);
  }
}

std::string Summary(ResponseHeader& h) {
  std::string s = std::to_string(h.StatusCode()) + "|" + std::string(h.StatusMessage()) + "|" +
                  std::to_string(h.ContentLength()) + "|" +
                  (h.ConnectionClose() ? "close" : "keep") + "|" + (h.IsHTTP11() ? "1.1" : "old");
  h.VisitAll([&](std::string_view k, std::string_view v) {
    s += "|" + std::string(k) + "=" + std::string(v);
  });
  return s;
}

struct ResponseCase {
  const char* name;
  std::string_view wire;
  std::string_view summary;
  std::string_view rest;  // the bytes after the block, left in the reader
};

const ResponseCase kResponses[] = {
    {"typical",
     "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-type: text/html\r\nServer: s\r\n"
     "Set-Cookie: a=b; path=/\r\nX-A: 1\r\n\r\nhello",
     "200|OK|5|keep|1.1|Content-Length=5|content-type=text/html|Server=s|Set-Cookie=a=b; path=/"
     "|X-A=1",
     "hello"},
    {"empty lines first", "\r\n\nHTTP/1.1 204 No Content\r\n\r\n",
     "204|No Content|-2|keep|1.1|content-type=text/plain; charset=utf-8", ""},
    {"http/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
     "200|OK|0|close|old|Content-Length=0|content-type=text/plain; charset=utf-8"
     "|Connection=close",
     ""},
    {"http/1.0 keep-alive",
     "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n",
     "200|OK|0|keep|old|Content-Length=0|content-type=text/plain; charset=utf-8"
     "|Connection=Keep-Alive",
     ""},
    {"no phrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx",
     "200||1|keep|1.1|Content-Length=1|content-type=text/plain; charset=utf-8", "x"},
    {"blank no phrase", "HTTP/1.1 200 \r\nContent-Length: 1\r\n\r\n",
     "200||1|keep|1.1|Content-Length=1|content-type=text/plain; charset=utf-8", ""},
    {"gzip, chunked is chunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n"
     "Content-Length: 9\r\n\r\n5\r\n",
     "200|OK|-1|keep|1.1|content-type=text/plain; charset=utf-8|Transfer-Encoding=chunked",
     "5\r\n"},
    {"length before chunked is dropped",
     "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n"
     "Transfer-Encoding: chunked\r\n\r\n",
     "200|OK|-1|keep|1.1|content-type=text/plain; charset=utf-8|Transfer-Encoding=chunked", ""},
    {"chunked not last reads until close",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n"
     "Content-Length: 4\r\n\r\nbody",
     "200|OK|-2|close|1.1|content-type=text/plain; charset=utf-8|Transfer-Encoding=identity"
     "|Connection=close",
     "body"},
    {"no length is identity", "HTTP/1.1 200 OK\r\n\r\nbody",
     "200|OK|-2|close|1.1|content-type=text/plain; charset=utf-8|Transfer-Encoding=identity"
     "|Connection=close",
     "body"},
    {"upgrade is not identity", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n",
     "101|Switching Protocols|-2|keep|1.1|content-type=text/plain; charset=utf-8"
     "|Connection=Upgrade",
     ""},
    {"304 is not identity", "HTTP/1.1 304 Not Modified\r\n\r\n",
     "304|Not Modified|-2|keep|1.1|content-type=text/plain; charset=utf-8", ""},
    {"Close in capitals", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: Close\r\n\r\n",
     "200|OK|0|close|1.1|Content-Length=0|content-type=text/plain; charset=utf-8"
     "|Connection=close",
     ""},
    {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
     "200|OK|2|keep|1.1|Content-Length=2|content-type=text/plain; charset=utf-8", "ab"},
    {"folded value", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-F: a\r\n b\r\n\t\tc \r\n\r\nnext",
     "200|OK|0|keep|1.1|Content-Length=0|content-type=text/plain; charset=utf-8|X-F=a b  c",
     "next"},
    {"folded: blanks at the ends of the joined value",
     "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection:\r\n close\r\nX-F:\r\n\t a\r\n"
     "X-G: b \r\r\n \r\r  \r\n\r\n",
     "200|OK|0|close|1.1|Content-Length=0|content-type=text/plain; charset=utf-8|X-F=a|X-G=b"
     "|Connection=close",
     ""},
    {"continuation with colon",
     "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-A: 1\r\n X-B: 2\r\n\r\n"
     "next",
     "200|OK|0|keep|1.1|Content-Length=0|content-type=text/plain; charset=utf-8|X-A=1| x-B=2",
     "next"},
    {"blanks and tabs around values",
     "HTTP/1.1 200 OK\r\nContent-Length:\t 5\t\r\nX-T:  \tv \tw\t  \r\nX-E:\t\r\n"
     "X-F:\t\r\n\ta\t\r\n\r\nhello",
     "200|OK|5|keep|1.1|Content-Length=5|content-type=text/plain; charset=utf-8|X-T=v \tw|X-E="
     "|X-F=a",
     "hello"},
    {"tab between list pieces",
     "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: x,\tkeep-alive\r\n\r\n",
     "200|OK|0|keep|old|Content-Length=0|content-type=text/plain; charset=utf-8"
     "|Connection=x,\tkeep-alive",
     ""},
    {"codings on several lines: chunked then identity",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\nTransfer-Encoding: identity\r\n"
     "Content-Length: 4\r\n\r\nbody",
     "200|OK|-2|close|1.1|content-type=text/plain; charset=utf-8|X-A=1|Transfer-Encoding=identity"
     "|Connection=close",
     "body"},
    {"codings on several lines: gzip then chunked",
     "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: gzip\r\nX-A: 1\r\n"
     "Transfer-Encoding:\tidentity,\tchunked,\t\r\nTransfer-Encoding:\r\n\r\n5\r\n",
     "200|OK|-1|keep|1.1|content-type=text/plain; charset=utf-8|X-A=1|Transfer-Encoding=chunked",
     "5\r\n"},
    {"identity on every piece leaves the length",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, identity\r\nContent-Length: 2\r\n\r\nab",
     "200|OK|2|keep|1.1|Content-Length=2|content-type=text/plain; charset=utf-8", "ab"},
    {"lower-case names of stored and special lines",
     "HTTP/1.1 200 OK\r\ncontent-length: 0\r\nconnection: keep-alive\r\ncontent-TYPE: a\r\n b\r\n"
     "x-MIXED-case: v\r\n\r\n",
     "200|OK|0|keep|1.1|Content-Length=0|content-type=a b|Connection=keep-alive|X-Mixed-Case=v",
     ""},
    {"known names in any case beside names that only begin like them",
     "HTTP/1.1 200 OK\r\ndATE: d\r\ndates: x\r\nCONNECTION: keep-alive\r\nContent-Length: "
     "0\r\n\r\n",
     "200|OK|0|keep|1.1|Content-Length=0|content-type=text/plain; charset=utf-8|Date=d|Dates=x|"
     "Connection=keep-alive",
     ""},
    {"lone LF line ends", "HTTP/1.1 200 OK\nContent-Length: 1\nx-lower: v\n\nz",
     "200|OK|1|keep|1.1|Content-Length=1|content-type=text/plain; charset=utf-8|X-Lower=v", "z"},
};

TEST(ResponseHeaderReadTest, TableWholeAndSplitAtEveryByte) {
  for (const ResponseCase& c : kResponses) {
    SCOPED_TRACE(c.name);
    for (size_t split = 0; split <= c.wire.size(); ++split) {
      for (bool one_byte : {false, true}) {
        SCOPED_TRACE(split);
        PiecewiseReader src(c.wire, split, one_byte);
        bufio::Reader r(&src);
        ResponseHeader h;
        Error err = h.Read(r);
        ASSERT_THAT(err, IsOk());
        EXPECT_EQ(Summary(h), c.summary);
        EXPECT_EQ(Rest(r), c.rest);
        if (!one_byte && split > 2) break;  // the one-byte run covers the other splits
      }
    }
  }
}

// A header read again holds the new block alone: nothing of the one before shows through,
// in what is read or in the block it writes, whichever block came first.
TEST(ResponseHeaderReadTest, ReusedHeaderHoldsOnlyTheLastBlock) {
  for (const ResponseCase& first : kResponses) {
    ResponseHeader h;
    h.SetNoDefaultDate(true);  // the written blocks are compared, a clock's Date left out
    for (const ResponseCase& c : kResponses) {
      SCOPED_TRACE(std::string(first.name) + ", then " + c.name);
      for (const ResponseCase* read : {&first, &c}) {
        io::StringReader src(read->wire);
        bufio::Reader r(&src);
        ASSERT_THAT(h.Read(r), IsOk());
      }
      EXPECT_EQ(Summary(h), c.summary);
      io::StringReader src(c.wire);
      bufio::Reader r(&src);
      ResponseHeader fresh;
      fresh.SetNoDefaultDate(true);
      ASSERT_THAT(fresh.Read(r), IsOk());
      EXPECT_EQ(h.Header(), fresh.Header());
    }
  }
  // Set after a read and emptied by a reset, the texts read as empty and are written anew.
  ResponseHeader h;
  io::StringReader src(kResponses[0].wire);
  bufio::Reader r(&src);
  ASSERT_THAT(h.Read(r), IsOk());
  h.SetServer("other");
  h.SetStatusMessage("Fine");
  h.Reset();
  EXPECT_EQ(h.Server(), "");
  EXPECT_EQ(h.StatusMessage(), "");
  EXPECT_EQ(h.Peek("Content-Length"), "");
  h.SetServer("s");
  h.SetContentLength(5);
  EXPECT_EQ(h.Server(), "s");
  EXPECT_EQ(h.Peek("Content-Length"), "5");
}

TEST(ResponseHeaderReadTest, ProtocolIsNotStored) {
  io::StringReader src("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  bufio::Reader r(&src);
  ResponseHeader h;
  ASSERT_THAT(h.Read(r), IsOk());
  EXPECT_EQ(h.Protocol(), "HTTP/1.1");
  EXPECT_FALSE(h.IsHTTP11());
}

TEST(ResponseHeaderReadTest, StatusLineShapes) {
  // The common "HTTP/1.1 ddd" lines and their neighbours that take the general steps read
  // alike: code, phrase and protocol.
  struct Case {
    std::string_view line;
    int64_t code;
    std::string_view message;
    bool http11;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK", true},
      {"HTTP/1.1 404 Not Found", 404, "Not Found", true},
      {"HTTP/1.1 200", 200, "", true},
      {"HTTP/1.1 200 ", 200, "", true},
      {"HTTP/1.1 200  two blanks", 200, " two blanks", true},
      {"HTTP/1.1 099 Low", 99, "Low", true},
      {"HTTP/1.1 1000 Four digits", 1000, "Four digits", true},
      {"HTTP/1.1 20 Two", 20, "Two", true},
      {"HTTP/1.1 5", 5, "", true},
      {"HTTP/1.0 200 OK", 200, "OK", false},
      {"HTTP/1.10 200 OK", 200, "OK", false},
      {"http/1.1 200 OK", 200, "OK", false},
      {"HTTP/2 200 OK", 200, "OK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string wire = std::string(c.line) + "\r\nContent-Length: 0\r\n\r\n";
    io::StringReader src(wire);
    bufio::Reader r(&src);
    ResponseHeader h;
    ASSERT_THAT(h.Read(r), IsOk());
    EXPECT_EQ(h.StatusCode(), c.code);
    EXPECT_EQ(h.StatusMessage(), c.message);
    EXPECT_EQ(h.IsHTTP11(), c.http11);
  }
}

TEST(HeaderScannerTest, LinesValuesAndEnds) {
  // Every line as "key=value" ("~" after a folded one), then the error or "end@<consumed>".
  struct Case {
    std::string_view block;
    std::string_view lines;
  };
  const Case cases[] = {
      {"A: 1\r\nB:2\r\n\r\nrest", "A=1|B=2|end@13"},
      {"A: 1\nB: 2\n\nrest", "A=1|B=2|end@11"},
      {"A:  \t v w \t\r\n\r\n", "A=v w|end@15"},
      {"A:\r\nB: \r\n\r\n", "A=|B=|end@11"},
      {"A: x\r\r\n\r\n", "A=x\r|end@9"},  // one CR belongs to the line end
      {": v\r\n\r\n", "=v|end@7"},
      {"A: a\r\n b\r\n\tc\r\n\r\n", "A=a\r\n b\r\n\tc~|end@16"},
      {"A: a\r\n B: b\r\n\r\n", "A=a| B=b|end@15"},
      {"A: a\r\n b", "A=a|need more"},
      {"A: 1\r\nNoColon\r\n\r\nbody:x", "A=1|invalid name"},
      {"A: 1\r\nNoColon\r\n\r\n", "A=1|need more"},
      {"A: 1\r\nNoColon", "A=1|need more"},
      {"A: 1", "need more"},
      {"A: 1\r\n", "A=1|need more"},
      {"\rA: 1\r\n\r\n", "\rA=1|end@9"},  // a CR alone does not end the block
      {"", "need more"},
      {"\n", "end@1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    detail::HeaderScanner s(c.block);
    std::string got;
    while (s.Next()) {
      got += std::string(s.key()) + "=" + std::string(s.value()) + (s.folded() ? "~" : "") + "|";
    }
    if (s.err() == kErrNeedMore) {
      got += "need more";
    } else if (s.err() == kErrInvalidHeaderName) {
      got += "invalid name";
    } else {
      ASSERT_FALSE(s.err());
      got += "end@" + std::to_string(s.consumed());
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(ResponseHeaderReadTest, MalformedInput) {
  struct Case {
    const char* name;
    std::string_view wire;
    Error cause;            // found in the cause chain
    std::string_view text;  // found in the message
  };
  const Case cases[] = {
      {"no blank", "HTTP/1.1\r\n\r\n", {}, "cannot find whitespace in the first line of response"},
      {"two blanks", "HTTP/1.1  200 OK\r\n\r\n", kErrUnexpectedFirstChar,
       "cannot parse response status code: unexpected first char found. Expecting 0-9"},
      {"code and letter", "HTTP/1.1 200x\r\n\r\n", {}, "unexpected char at the end of status code"},
      {"huge code", "HTTP/1.1 99999999999999999999 OK\r\n\r\n", kErrTooLongInt, "too long int"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nContent-Length: 5\r\n\r\n",
       kErrUnexpectedFirstChar, "cannot parse Content-Length"},
      {"length with text", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", kErrNonNumericChars,
       "non-numeric chars found"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       kErrConflictingContentLength, "conflicting Content-Length values"},
      {"line without colon", "HTTP/1.1 200 OK\r\nNoColon\r\nX: 1\r\n\r\n", kErrInvalidHeaderName,
       "invalid header name"},
      {"forbidden trailer", "HTTP/1.1 200 OK\r\nTrailer: Host\r\n\r\n", kErrForbiddenTrailer,
       "contain forbidden trailer"},
      {"incomplete then end", "HTTP/1.1 200 OK\r\nX: 1\r\n", io::kEOF, "Buffer size=23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringReader src(c.wire);
    bufio::Reader r(&src);
    ResponseHeader h;
    h.Set("X-Before", "1");
    Error err = h.Read(r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind("error when reading response headers: ", 0), 0u) << err.Message();
    EXPECT_NE(err.Message().find(c.text), std::string_view::npos) << err.Message();
    if (c.cause) {
      EXPECT_THAT(err, ErrorIs(c.cause));
    }
    EXPECT_EQ(h.Len(), 1u);  // emptied: only the default content type is reported
    EXPECT_EQ(h.StatusCode(), 0);
  }
}

TEST(ResponseHeaderReadTest, ErrorExcerpts) {
  std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'a') + "\r\nBad\r\nY: 1\r\n\r\n";
  io::StringReader src(big);
  bufio::Reader r(&src, 4096);
  ResponseHeader h;
  Error err = h.Read(r);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("\"...\""), std::string_view::npos);
  EXPECT_NE(err.Message().find("Buffer size=1035, contents: \"HTTP/1.1 200 OK"),
            std::string_view::npos);

  io::StringReader src2(big);
  bufio::Reader r2(&src2, 4096);
  h.SetSecureErrorLogMessage(true);
  err = h.Read(r2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "error when reading response headers: invalid header name. Buffer size=1035");
}

TEST(ResponseHeaderReadTest, SmallBufferEndOfInputAndTimeout) {
  std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(100, 'a') + "\r\n\r\n";
  io::StringReader src(big);
  bufio::Reader r(&src, 64);
  ResponseHeader h;
  Error err = h.Read(r);
  ASSERT_TRUE(err);
  EXPECT_NE(As<SmallBufferError>(err), nullptr);
  EXPECT_THAT(err, ErrorIs(kErrSmallReadBuffer));
  EXPECT_NE(err.Message().find("Buffer size=64"), std::string_view::npos);

  for (std::string_view wire : {std::string_view(""), std::string_view("\r\n\r\n")}) {
    io::StringReader s(wire);
    bufio::Reader br(&s);
    EXPECT_EQ(h.Read(br), io::kEOF);
  }

  PiecewiseReader slow("", 0, false, kErrTimeout);
  bufio::Reader br(&slow);
  EXPECT_EQ(h.Read(br), kErrTimeout);

  static const Error kReset = NewError("connection reset by peer");
  PiecewiseReader reset("", 0, false, kReset);
  bufio::Reader br2(&reset);
  EXPECT_EQ(h.Read(br2), io::kEOF);  // nothing arrived: reads as the end of input
}

TEST(ResponseHeaderReadTest, HeaderWithoutColonWaitsForMore) {
  // A last line without a colon keeps the parse waiting until the input ends.
  PiecewiseReader src("HTTP/1.1 200 OK\r\nNoColonYet\r\n", 0, true);
  bufio::Reader r(&src);
  ResponseHeader h;
  Error err = h.Read(r);
  EXPECT_THAT(err, ErrorIs(io::kEOF));
}

TEST(ResponseHeaderReadTest, ReusedHeaderKeepsNormalizingChoice) {
  ResponseHeader h;
  h.DisableNormalizing();
  io::StringReader src(
      "HTTP/1.1 200 OK\r\nx-lower: v\r\nconnection: keep-alive\r\ndate: d\r\nContent-Length: "
      "0\r\n\r\n");
  bufio::Reader r(&src);
  ASSERT_THAT(h.Read(r), IsOk());
  EXPECT_EQ(h.Peek("x-lower"), "v");
  EXPECT_EQ(h.Peek("X-Lower"), "");
  // A known name is kept as written too.
  EXPECT_EQ(h.Peek("connection"), "keep-alive");
  EXPECT_EQ(h.Peek("Connection"), "");
  EXPECT_EQ(h.Peek("date"), "d");
}

TEST(HeaderNameMatchTest, FoldsCaseAcrossWordsAndTail) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Server", "SERVER", true},
      {"Server", "Serve", false},
      {"content-type", "Content-Type", true},   // one word and a tail
      {"content-typf", "Content-Type", false},  // differs in the tail
      {"contenu-type", "Content-Type", false},  // differs in the first word
      {"transfer", "TRANSFER", true},           // exactly one word
      {"transfes", "TRANSFER", false},
      {"transfer-encoding", "Transfer-Encoding", true},  // two words and a tail
      {"transfer-encodinh", "Transfer-Encoding", false},
      {"transfer_encoding", "Transfer-Encoding", false},  // in the second word
      {"content-length", "content-lengthx", false},
      {"te", "TE", true},  // shorter than four bytes
      {"tf", "TE", false},
      {"Sxrver", "Server", false},  // four to seven bytes: first and last four
      {"Servex", "Server", false},
      {"connectioN", "Connection", true},
      {"Connectiom", "Connection", false},  // only in the last block of eight
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldToken(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFoldToken(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  static_assert(EqualFoldToken("Content-Length", "CONTENT-LENGTH"));
  static_assert(!EqualFoldToken("Content-Length", "Content-Lengtx"));
}

TEST(HeaderContentLengthTest, WholeDecimalValues) {
  struct Case {
    std::string_view value;
    int64_t n;    // when cause is empty
    Error cause;  // found in the cause chain
  };
  const Case cases[] = {
      {"0", 0, {}},
      {"11", 11, {}},
      {"999999999999999999", 999999999999999999, {}},  // the longest read in one pass
      {"9223372036854775807", INT64_MAX, {}},          // longer: the general parse
      {"00000000000000000000042", 42, {}},             // leading zeros
      {"9223372036854775808", 0, kErrTooLongInt},
      {"", 0, kErrEmptyInt},
      {"5x", 0, kErrNonNumericChars},
      {"12345678901234567x", 0, kErrNonNumericChars},
      {"-1", 0, kErrUnexpectedFirstChar},
      {" 5", 0, kErrUnexpectedFirstChar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Result<int64_t> n = detail::ParseContentLength(c.value);
    if (!c.cause) {
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(*n, c.n);
      continue;
    }
    ASSERT_FALSE(n.has_value());
    EXPECT_THAT(n.error(), ErrorIs(c.cause));
    EXPECT_EQ(n.error().Message().rfind("cannot parse Content-Length: ", 0), 0u);
  }
}

TEST(ResponseHeaderReadTest, TrailerSplitAtEveryByte) {
  const std::string_view cases[] = {"X-Sum: 1\r\nX-Two: 2\r\n\r\nnext",
                                    "0\r\nX-Sum: 1\r\nX-Two: 2\r\n\r\nnext",
                                    "0;ext=1\r\nX-Sum: 1\r\nX-Two: 2\r\n\r\nnext"};
  for (std::string_view wire : cases) {
    for (size_t split = 0; split <= wire.size(); ++split) {
      SCOPED_TRACE(std::string(wire) + " split " + std::to_string(split));
      PiecewiseReader src(wire, split, true);
      bufio::Reader r(&src);
      ResponseHeader h;
      h.Set("X-Early", "e");
      ASSERT_THAT(h.ReadTrailer(r), IsOk());
      EXPECT_EQ(h.Peek("X-Sum"), "1");
      EXPECT_EQ(h.Peek("X-Two"), "2");
      EXPECT_EQ(h.headers().size(), 3u);  // nothing stored twice
      EXPECT_EQ(Rest(r), "next");
    }
  }
}

TEST(ResponseHeaderReadTest, TrailerErrorsAndNamesBeginningWithZero) {
  ResponseHeader h;
  // A trailer whose name begins with "0" is not a last-chunk line.
  Result<size_t> n = h.ParseTrailer("0-Name: v\r\n\r\n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 13u);
  EXPECT_EQ(h.Peek("0-Name"), "v");

  Result<size_t> bad = h.ParseTrailer("Content-Length: 5\r\n\r\n");
  EXPECT_EQ(bad.error().Message(), "forbidden trailer key \"Content-Length\"");
  bad = h.ParseTrailer("Bad Key: 5\r\n\r\n");
  EXPECT_EQ(bad.error().Message(), "invalid trailer key \"Bad Key\"");
  EXPECT_EQ(h.ParseTrailer("0").error(), kErrNeedMore);

  io::StringReader src("");
  bufio::Reader r(&src);
  EXPECT_EQ(h.ReadTrailer(r), io::kEOF);
}

TEST(RequestHeaderReadTest, ParseAndRawHeaders) {
  const std::string_view wire =
      "GET /x?y=1 HTTP/1.1\r\nHost: alpha\r\nx-a: 1\r\nUser-Agent: ua\r\nCookie: a=1; b=2\r\n"
      "Content-Length: 3\r\n\r\nabc";
  for (size_t split = 0; split <= wire.size(); ++split) {
    SCOPED_TRACE(split);
    PiecewiseReader src(wire, split, true);
    bufio::Reader r(&src);
    RequestHeader h;
    ASSERT_THAT(h.Read(r), IsOk());
    EXPECT_EQ(h.Method(), "GET");
    EXPECT_EQ(h.RequestURI(), "/x?y=1");
    EXPECT_EQ(h.Host(), "alpha");
    EXPECT_EQ(h.UserAgent(), "ua");
    EXPECT_EQ(h.ContentLength(), 3);
    EXPECT_TRUE(h.IsHTTP11());
    EXPECT_EQ(h.Peek("X-A"), "1");
    EXPECT_EQ(h.RawHeaders(),
              "Host: alpha\r\nx-a: 1\r\nUser-Agent: ua\r\nCookie: a=1; b=2\r\nContent-Length: "
              "3\r\n\r\n");
    EXPECT_EQ(h.Peek("Cookie"), "a=1; b=2");
    EXPECT_EQ(h.Cookie("b"), "2");
    EXPECT_EQ(Rest(r), "abc");
  }
  // Visiting in arrival order normalises names and includes the special headers.
  io::StringReader src(wire);
  bufio::Reader r(&src);
  RequestHeader h;
  ASSERT_THAT(h.Read(r), IsOk());
  std::string order;
  h.VisitAllInOrder([&](std::string_view k, std::string_view) { order += std::string(k) + ","; });
  EXPECT_EQ(order, "Host,X-A,User-Agent,Cookie,Content-Length,");
}

TEST(RequestHeaderReadTest, FirstLineAndLengthRules) {
  struct Case {
    std::string_view wire;
    std::string_view proto;
    int64_t length;
    bool close;
  };
  const Case cases[] = {
      {"GET /x\r\n\r\n", "HTTP/1.0", -2, true},
      {"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0", -2, false},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "HTTP/1.1", -1, false},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", "HTTP/1.1", -2, false},
      {"POST /x HTTP/1.1\r\nContent-Length: 7\r\nConnection: CLOSE\r\n\r\n", "HTTP/1.1", 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    io::StringReader src(c.wire);
    bufio::Reader r(&src);
    RequestHeader h;
    ASSERT_THAT(h.Read(r), IsOk());
    EXPECT_EQ(h.Protocol(), c.proto);
    EXPECT_EQ(h.ContentLength(), c.length);
    EXPECT_EQ(h.ConnectionClose(), c.close);
  }
}

TEST(RequestHeaderReadTest, MalformedInput) {
  struct Case {
    std::string_view wire;
    std::string_view text;
  };
  const Case cases[] = {
      {" /x HTTP/1.1\r\n\r\n", "cannot find http request method in"},
      {"GET\r\n\r\n", "cannot find http request method in"},
      {"GET  HTTP/1.1\r\n\r\n", "requestURI cannot be empty in"},
      {"GET / HTTP/1.1\r\nBad Key: v\r\n\r\n", "invalid header key \"Bad Key\""},
      {"GET / HTTP/1.1\r\nX: 1\r\n Y: 2\r\n\r\n", "invalid header key \" Y\""},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "conflicting Content-Length values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    io::StringReader src(c.wire);
    bufio::Reader r(&src);
    RequestHeader h;
    Error err = h.Read(r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind("error when reading request headers: ", 0), 0u);
    EXPECT_NE(err.Message().find(c.text), std::string_view::npos) << err.Message();
  }

  static const Error kBroken = NewError("broken pipe");
  PiecewiseReader failing("", 0, false, kBroken);
  bufio::Reader r(&failing);
  RequestHeader h;
  Error err = h.Read(r);
  ASSERT_NE(As<NothingReadError>(err), nullptr);
  EXPECT_THAT(err, ErrorIs(kBroken));

  std::string big = "GET / HTTP/1.1\r\nX: " + std::string(100, 'a') + "\r\n\r\n";
  io::StringReader src(big);
  bufio::Reader small(&src, 32);
  err = h.Read(small);
  ASSERT_NE(As<SmallBufferError>(err), nullptr);
}

}  // namespace
}  // namespace qx::http
