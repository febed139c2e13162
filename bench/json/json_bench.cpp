// Reading, looking up and writing a response-sized JSON document, and formatting messages.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/format/format.h"
#include "platform/json/json.h"

namespace {

using qx::value::Value;

// About 1 KiB, shaped like an API response.
std::string Document() {
  std::string s = R"({"code":0,"msg":"ok","request_id":"3f2a9c1e-77b0-4d1e-9a51-0c6f2e8b1d44",)";
  s += R"("data":{"total":3,"page":1,"items":[)";
  for (int i = 0; i < 3; ++i) {
    if (i) s += ",";
    s += R"({"id":)" + std::to_string(1000 + i) + R"(,"name":"item-name-)" + std::to_string(i) +
         R"(","price":19.99,"tags":["red","large","sale"],"in_stock":true,)"
         R"("owner":{"user":"someone@example.com","region":"eu-west-1"},)"
         R"("description":"a longer text field that does not fit inline in a value"})";
  }
  s += R"(]},"meta":{"elapsed_ms":12.5,"server":"backend-07","cached":false}})";
  return s;
}

void BM_JsonRead1K(benchmark::State& state) {
  std::string doc = Document();
  for (auto _ : state) {
    auto v = qx::json::Read(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * doc.size());
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_JsonRead1K);

void BM_JsonWrite1K(benchmark::State& state) {
  Value v = *qx::json::Read(Document());
  std::string out;
  for (auto _ : state) {
    out.clear();
    qx::Error err = qx::json::Append(out, v);
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_JsonWrite1K);

void BM_MapFind(benchmark::State& state) {
  Value v = *qx::json::Read(Document());
  for (auto _ : state) {
    const Value* data = v.Find("data");
    const Value* total = data->Find("total");
    const Value* msg = v.Find("msg");
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_MapFind);

void BM_SprintfShort(benchmark::State& state) {
  qx::Error err = qx::NewError("connection refused");
  std::string host = "backend-07.internal:8080";
  for (auto _ : state) {
    std::string s = qx::format::Sprintf("dial %q failed after %v: %w", host, 1.5, err);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SprintfShort);

void BM_AppendfInts(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    qx::format::Appendf(out, "%d requests, %d errors, %.2f ms", 123456, 7, 12.3456);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AppendfInts);

}  // namespace
