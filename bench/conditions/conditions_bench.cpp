// Checking a response document against a condition, and reading the document from JSON.
//
// The document is a 1 KiB JSON response context; the condition is the three-clause `and` of
// equals, regexp and range that an assertion typically holds. Each benchmark also reports
// the heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/alloc/alloc_count.h"
#include "framework/core/conditions/build.h"
#include "framework/core/util/mapstr.h"
#include "platform/json/json.h"

namespace qx::conditions {
namespace {

std::string ResponseDocument() {
  std::string items;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) items += ',';
    items += R"({"id":)" + std::to_string(1000 + i) + R"(,"name":"item-)" + std::to_string(i) +
             R"(","price":)" + std::to_string(10 + i) + R"(.5,"tags":["a","b"]})";
  }
  std::string doc =
      R"({"_ctx":{"request":{"method":"GET","url":"http://127.0.0.1:8080/api/v1/items?page=2",)"
      R"("headers":{"Accept":"application/json","User-Agent":"quorlix/0.1.0"}},)"
      R"("response":{"status":200,"elapsed":12.5,"headers":{"Content-Type":"application/json",)"
      R"("Content-Length":"812","Date":"Tue, 15 Dec 2026 07:00:00 GMT","Server":"test"},)"
      R"("body_json":{"ok":true,"code":0,"message":"ok: 8 items","page":2,"items":[)" +
      items + R"(]}}}})";
  while (doc.size() < 1024) doc.insert(doc.size() - 1, R"(,"pad":"xxxxxxxxxxxxxxxxxxxxxxxx")");
  return doc;
}

ConditionPtr MustBuild(std::string_view json) {
  Result<value::Value> v = json::Read(json, {.exact_integers = true});
  Result<Config> c = Config::FromValue(*v);
  Result<ConditionPtr> cond = NewCondition(&*c);
  if (!cond) std::abort();
  return *cond;
}

void RunCheck(benchmark::State& state, std::string_view condition) {
  const std::string text = ResponseDocument();
  util::MapStr doc = *util::MapStr::FromJSON(text);
  ConditionPtr cond = MustBuild(condition);
  if (!cond->Check(doc)) std::abort();
  const bench::AllocScope allocs;
  for (auto _ : state) benchmark::DoNotOptimize(cond->Check(doc));
  allocs.Report(state, "allocs/check");
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}

// The regexp is a prefix shape: no regular-expression engine runs.
void BM_CheckAndFastRegexp(benchmark::State& state) {
  RunCheck(state, R"({"and":[{"equals":{"_ctx.response.status":200}},)"
                  R"({"regexp":{"_ctx.response.body_json.message":"^ok"}},)"
                  R"({"range":{"_ctx.response.elapsed":{"gte":0,"lt":1000}}}]})");
}
BENCHMARK(BM_CheckAndFastRegexp);

// The regexp needs RE2.
void BM_CheckAndFullRegexp(benchmark::State& state) {
  RunCheck(state, R"({"and":[{"equals":{"_ctx.response.status":200}},)"
                  R"({"regexp":{"_ctx.response.body_json.message":"o+k: \\d+ items?$"}},)"
                  R"({"range":{"_ctx.response.elapsed":{"gte":0,"lt":1000}}}]})");
}
BENCHMARK(BM_CheckAndFullRegexp);

// A path through a list element.
void BM_CheckEqualsListPath(benchmark::State& state) {
  RunCheck(state, R"({"equals":{"_ctx.response.body_json.items.3.name":"item-3"}})");
}
BENCHMARK(BM_CheckEqualsListPath);

void BM_ParseMapStr(benchmark::State& state) {
  const std::string text = ResponseDocument();
  const bench::AllocScope allocs;
  for (auto _ : state) {
    Result<util::MapStr> doc = util::MapStr::FromJSON(text);
    benchmark::DoNotOptimize(doc);
  }
  allocs.Report(state, "allocs/parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMapStr);

}  // namespace
}  // namespace qx::conditions
