// Reading requests (the server side): interim answers, the GET-only read, streamed bodies and
// multipart forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "framework/lib/http/compress.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/multipart.h"
#include "framework/lib/http/request.h"
#include "platform/bufio/reader.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

// What a stream gives until its end.
std::string Drain(io::Reader& r) {
  std::string out;
  char buf[7];
  for (;;) {
    Result<size_t> n = r.Read(buf);
    if (!n) {
      EXPECT_EQ(n.error(), io::kEOF);
      return out;
    }
    out.append(buf, *n);
  }
}

TEST(ReadRequest, ExpectContinueLeavesTheBodyForContinueReadBody) {
  const std::string wire =
      "POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"
      "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
  io::StringReader src(wire);
  bufio::Reader r(&src);
  Request req;
  ASSERT_THAT(req.Read(r), IsOk());
  EXPECT_TRUE(req.MayContinue());
  EXPECT_EQ(r.Buffered() + 0, wire.size() - wire.find("hello"));  // nothing of the body read
  EXPECT_EQ(req.Body(), "");
  // The caller answers 100 Continue, then reads on.
  ASSERT_THAT(req.ContinueReadBody(r, 0), IsOk());
  EXPECT_EQ(req.Body(), "hello");
  Request next;
  ASSERT_THAT(next.Read(r), IsOk());
  EXPECT_FALSE(next.MayContinue());
  EXPECT_EQ(next.Header.RequestURI(), "/next");
  EXPECT_EQ(next.Header.ContentLength(), 0);  // no length, no body
}

TEST(ReadRequest, GetOnlyReadRefusesOtherMethods) {
  for (auto [wire, want] :
       {std::pair{"GET / HTTP/1.1\r\nHost: h\r\n\r\n", ""},
        std::pair{"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx",
                  "non-GET request received"},
        std::pair{"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", "non-GET request received"}}) {
    SCOPED_TRACE(wire);
    io::StringReader src(wire);
    bufio::Reader r(&src);
    Request req;
    Error err = req.ReadLimitBodyGetOnly(r, 0);
    EXPECT_EQ(err ? std::string(err.Message()) : "", want);
    if (err) {
      EXPECT_EQ(err, kErrNonGETRequest);
    }
  }
}

struct StreamCase {
  const char* name;
  std::string head;  // the header block, up to the empty line
  std::string body;  // the bytes after it
  int64_t limit;
  int64_t length_after;
  std::string streamed;  // what the body stream gives
};

TEST(ReadRequest, ContinueReadBodyStreamReadsAheadAndStreamsTheRest) {
  const std::string big(20000, 'b');
  const StreamCase cases[] = {
      {"fixed length within the limit", "Content-Length: 5", "abcde", 100, 5, "abcde"},
      {"fixed length over the limit", "Content-Length: 20000", big, 100, 20000, big},
      {"larger than the read-ahead", "Content-Length: 20000", big, 1 << 20, 20000, big},
      {"chunked", "Transfer-Encoding: chunked", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 100, -1,
       "abcde"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = "POST / HTTP/1.1\r\nHost: h\r\n" + c.head + "\r\n\r\n" + c.body;
    io::StringReader src(wire);
    bufio::Reader r(&src);
    Request req;
    ASSERT_THAT(req.Header.Read(r), IsOk());
    ASSERT_THAT(req.ContinueReadBodyStream(r, c.limit), IsOk());
    ASSERT_TRUE(req.IsBodyStream());
    EXPECT_EQ(req.Header.ContentLength(), c.length_after);
    EXPECT_EQ(Drain(*req.BodyStream()), c.streamed);
  }

  // No length and not chunked: no body at all.
  io::StringReader src("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  bufio::Reader r(&src);
  Request req;
  ASSERT_THAT(req.Header.Read(r), IsOk());
  ASSERT_THAT(req.ContinueReadBodyStream(r, 100), IsOk());
  EXPECT_FALSE(req.IsBodyStream());
  EXPECT_EQ(req.Header.ContentLength(), 0);

  // A body that ends early is an error, and the request is reset.
  io::StringReader cut("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  bufio::Reader rc(&cut);
  Request short_body;
  ASSERT_THAT(short_body.Header.Read(rc), IsOk());
  EXPECT_TRUE(short_body.ContinueReadBodyStream(rc, 100));
  EXPECT_FALSE(short_body.IsBodyStream());
  EXPECT_EQ(short_body.Header.RequestURI(), "/");  // reset: a fresh request's URI
}

// A form with one field and files of the given sizes, in the wire form.
std::string FormBody(const std::vector<size_t>& sizes) {
  MultipartForm form;
  form.AddValue("field", "value");
  for (size_t i = 0; i < sizes.size(); ++i) {
    FormFile f;
    f.filename = "f" + std::to_string(i);
    f.content.assign(sizes[i], static_cast<char>('a' + i));
    f.size = static_cast<int64_t>(sizes[i]);
    form.AddFile("file", std::move(f));
  }
  std::string out;
  ByteSliceWriter w(&out);
  EXPECT_THAT(WriteMultipartForm(w, form, "XyZ"), IsOk());
  return out;
}

std::string FileText(const FormFile& f) {
  if (f.tmpfile.empty()) return f.content;
  std::string out;
  FILE* in = std::fopen(f.tmpfile.c_str(), "rb");
  if (in == nullptr) return "no file";
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) out.append(buf, n);
  std::fclose(in);
  return out;
}

TEST(MultipartFormOfARequest, FromABodyAndFromAStream) {
  const std::vector<size_t> sizes = {5000, 5000, 100000};
  const std::string body = FormBody(sizes);
  std::string gzipped_body;
  ::qx::testing::InRuntime([&] { AppendGzipBytesLevel(gzipped_body, body, 6); });
  ASSERT_FALSE(gzipped_body.empty());
  for (bool streamed : {false, true}) {
    for (bool gzipped : {false, true}) {
      SCOPED_TRACE(std::string(streamed ? "stream" : "bytes") + (gzipped ? ", gzip" : ""));
      Request req;
      req.Header.SetMultipartFormBoundary("XyZ");
      const std::string wire = gzipped ? gzipped_body : body;
      if (gzipped) req.Header.Set("Content-Encoding", "gzip");
      if (streamed) {
        req.SetBodyStream(std::make_unique<io::StringReader>(wire),
                          static_cast<int64_t>(wire.size()));
      } else {
        req.SetBody(wire);
      }
      Result<MultipartForm*> form = req.MultipartForm();
      ASSERT_TRUE(form) << form.error().Message();
      ASSERT_EQ((*form)->value.size(), 1u);
      EXPECT_EQ((*form)->value[0].second, std::vector<std::string>{"value"});
      ASSERT_EQ((*form)->file.size(), 1u);
      const std::vector<FormFile>& files = (*form)->file[0].second;
      ASSERT_EQ(files.size(), 3u);
      int64_t in_memory = 0;
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].size, static_cast<int64_t>(sizes[i]));
        EXPECT_EQ(FileText(files[i]), std::string(sizes[i], static_cast<char>('a' + i)));
        in_memory += static_cast<int64_t>(files[i].content.size());
      }
      if (streamed) {
        // At most 8192 bytes of files in memory: the first file; the others went to files.
        EXPECT_EQ(in_memory, 5000);
        EXPECT_TRUE(files[0].tmpfile.empty());
        EXPECT_FALSE(files[1].tmpfile.empty());
        EXPECT_FALSE(files[2].tmpfile.empty());
      } else {
        EXPECT_EQ(in_memory, 110000);  // the bytes are in memory already
      }
      std::vector<std::string> tmp;
      for (const FormFile& f : files) {
        if (!f.tmpfile.empty()) tmp.push_back(f.tmpfile);
      }
      req.Reset();
      struct stat st;
      for (const std::string& path : tmp) EXPECT_NE(::stat(path.c_str(), &st), 0) << path;
    }
  }
}

TEST(MultipartFormOfARequest, Refusals) {
  Request none;
  EXPECT_EQ(none.MultipartForm().error(), kErrNoMultipartForm);

  Request br;
  br.Header.SetMultipartFormBoundary("XyZ");
  br.Header.Set("Content-Encoding", "br");
  const std::string small = FormBody({1});
  br.SetBodyStream(std::make_unique<io::StringReader>(small), -1);
  EXPECT_EQ(br.MultipartForm().error().Message(), "unsupported Content-Encoding: \"br\"");

  // A stream cut inside a large part: an error, and no temporary file is left behind.
  const std::string body = FormBody({50000}).substr(0, 30000);
  Request cut;
  cut.Header.SetMultipartFormBoundary("XyZ");
  cut.SetBodyStream(std::make_unique<io::StringReader>(body), -1);
  Result<MultipartForm*> form = cut.MultipartForm();
  ASSERT_FALSE(form);
  EXPECT_THAT(std::string(form.error().Message()),
              ::testing::StartsWith("cannot read multipart/form-data body: "));
}

TEST(ContinueReadBody, ReadsAMultipartFormStraightFromTheConnection) {
  const std::string body = FormBody({3, 20000});
  const std::string wire =
      "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; "
      "boundary=XyZ\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body + "GET /after HTTP/1.1\r\nHost: h\r\n\r\n";
  io::StringReader src(wire);
  bufio::Reader r(&src);
  Request req;
  ASSERT_THAT(req.Read(r), IsOk());
  Result<MultipartForm*> form = req.MultipartForm();
  ASSERT_TRUE(form) << form.error().Message();
  ASSERT_EQ((*form)->file.size(), 1u);
  EXPECT_EQ(FileText((*form)->file[0].second[1]), std::string(20000, 'b'));
  // Exactly the declared body was read: the next request follows.
  Request next;
  ASSERT_THAT(next.Read(r), IsOk());
  EXPECT_EQ(next.Header.RequestURI(), "/after");
}

}  // namespace
}  // namespace qx::http
