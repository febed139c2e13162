// Micro-benchmarks of the HTTP wire layer: writing a request header block, reading a response
// header block from a buffered reader, parsing a URI and parsing query arguments. Each reports
// the heap allocations and bytes allocated per operation; the steady state of every one of
// them is expected to allocate nothing.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/alloc/alloc_count.h"
#include "framework/lib/http/args.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/response_header.h"
#include "framework/lib/http/uri.h"
#include "platform/bufio/reader.h"
#include "platform/io/io.h"

namespace qx::http {
namespace {

using bench::AllocScope;

void BuildRequest(RequestHeader& h) {
  h.Reset();
  h.SetMethod("POST");
  h.SetRequestURI("/api/v1/items?id=42&sort=asc");
  h.SetHost("example.com:8080");
  h.SetUserAgent("quorlix");
  h.Set("Accept", "application/json");
  h.Set("Accept-Encoding", "gzip, deflate");
  h.Set("X-Request-Id", "6f1c2a9e-5b7d-4c1e-9a3f-2d8b7e6c5a41");
  h.Set("Authorization", "Bearer abcdefghijklmnopqrstuvwxyz0123456789");
  h.Set("Cache-Control", "no-cache");
  h.SetContentLength(128);
}

void BM_WriteRequestHeader(benchmark::State& state) {
  RequestHeader h;
  std::string buf;
  for (int i = 0; i < 16; ++i) {  // warm-up: grow every buffer once
    BuildRequest(h);
    buf.clear();
    h.AppendBytes(buf);
  }
  AllocScope scope;
  for (auto _ : state) {
    BuildRequest(h);
    buf.clear();
    h.AppendBytes(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  scope.Report(state, "allocs/op", "bytes/op");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_WriteRequestHeader);

constexpr std::string_view kResponse =
    "HTTP/1.1 200 OK\r\n"
    "Server: nginx/1.22.1\r\n"
    "Date: Tue, 10 Nov 2009 23:00:00 GMT\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 17\r\n"
    "Connection: keep-alive\r\n"
    "Cache-Control: no-cache\r\n"
    "X-Request-Id: 6f1c2a9e-5b7d-4c1e-9a3f-2d8b7e6c5a41\r\n"
    "Vary: Accept-Encoding\r\n"
    "\r\n"
    "{\"status\":\"ok\"}\r\n";

void BM_ParseResponseHeader(benchmark::State& state) {
  io::StringReader src(kResponse);
  bufio::Reader r(&src);
  ResponseHeader h;
  for (int i = 0; i < 16; ++i) {
    src.Reset(kResponse);
    r.Reset(&src);
    if (h.Read(r)) state.SkipWithError("parse failed");
  }
  AllocScope scope;
  for (auto _ : state) {
    src.Reset(kResponse);
    r.Reset(&src);
    Error err = h.Read(r);
    benchmark::DoNotOptimize(err);
  }
  scope.Report(state, "allocs/op", "bytes/op");
  if (h.StatusCode() != 200 || h.ContentLength() != 17) state.SkipWithError("wrong result");
}
BENCHMARK(BM_ParseResponseHeader);

void BM_URIParse(benchmark::State& state) {
  URI u;
  constexpr std::string_view kText =
      "http://example.com:8080/api/v1/../v2/items?id=42&sort=asc#top";
  for (int i = 0; i < 16; ++i) (void)u.Parse("", kText);
  AllocScope scope;
  for (auto _ : state) {
    Error err = u.Parse("", kText);
    benchmark::DoNotOptimize(err);
  }
  scope.Report(state, "allocs/op", "bytes/op");
  if (u.Path() != "/api/v2/items") state.SkipWithError("wrong result");
}
BENCHMARK(BM_URIParse);

void BM_ArgsParse(benchmark::State& state) {
  Args a;
  constexpr std::string_view kText =
      "id=42&name=John+Doe&tags=a%2Cb%2Cc&empty=&flag&page=3&per_page=50&q=load%20test";
  for (int i = 0; i < 16; ++i) a.Parse(kText);
  AllocScope scope;
  for (auto _ : state) {
    a.Parse(kText);
    benchmark::DoNotOptimize(a.Len());
  }
  scope.Report(state, "allocs/op", "bytes/op");
  if (a.Len() != 8) state.SkipWithError("wrong result");
}
BENCHMARK(BM_ArgsParse);

}  // namespace
}  // namespace qx::http
