// Micro-benchmarks of the core utilities: template rendering, the rate limiter's check,
// sequence counters and error construction, each with its allocations per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/alloc/alloc_count.h"
#include "framework/core/errors/errors.h"
#include "framework/core/rate/limiter.h"
#include "framework/core/rate/registry.h"
#include "framework/core/util/atomic_id.h"
#include "framework/core/util/xid.h"
#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/tagtemplate/template.h"

namespace {

using qx::io::Writer;
using qx::tagtemplate::Template;

void BM_TemplateRenderURL3Tags(benchmark::State& state) {
  auto t = qx::tagtemplate::NewTemplate(
      "http://$[[host]]:$[[port]]/api/v1/items?id=$[[id]]&debug=false", "$[[", "]]");
  if (!t) {
    state.SkipWithError("parse failed");
    return;
  }
  qx::bufferpool::ByteBuffer out;
  auto tag = [](Writer& w, std::string_view name) -> qx::Result<size_t> {
    std::string_view v = name == "host" ? "127.0.0.1" : name == "port" ? "8080" : "123456";
    return w.Write(v);
  };
  out.GrowTo(256);
  const qx::bench::AllocScope allocs;
  for (auto _ : state) {
    out.Reset();
    qx::tagtemplate::ExecResult r = t->ExecuteFunc(out, tag);
    benchmark::DoNotOptimize(r.written);
  }
  allocs.Report(state, "allocs/iter");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.Len()));
}
BENCHMARK(BM_TemplateRenderURL3Tags);

void BM_TemplateRenderToString(benchmark::State& state) {
  auto t = qx::tagtemplate::NewTemplate(
      "http://$[[host]]:$[[port]]/api/v1/items?id=$[[id]]&debug=false", "$[[", "]]");
  auto tag = [](Writer& w, std::string_view) -> qx::Result<size_t> {
    return w.Write(std::string_view("x"));
  };
  const qx::bench::AllocScope allocs;
  for (auto _ : state) benchmark::DoNotOptimize(t->ExecuteFuncString(tag));
  allocs.Report(state, "allocs/iter");
}
BENCHMARK(BM_TemplateRenderToString);

void BM_TemplateParse(benchmark::State& state) {
  Template t;
  for (auto _ : state) {
    qx::Error err = t.Reset(R"({"id": "$[[id]]", "m": [[1,2]], "name": "$[[name]]"})", "$[[", "]]");
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_TemplateParse);

void BM_RateAllowAdmitted(benchmark::State& state) {
  // A rate so high that every check is admitted: the successful compare-and-swap path.
  static qx::rate::Limiter& l = qx::rate::GetRateLimiter("bench", "admitted", 1000000000,
                                                         1000000000, std::chrono::seconds(1));
  const qx::bench::AllocScope allocs;
  for (auto _ : state) benchmark::DoNotOptimize(l.Allow());
  allocs.Report(state, "allocs/iter");
}
BENCHMARK(BM_RateAllowAdmitted)->Threads(1)->Threads(4);

void BM_RateAllowRefused(benchmark::State& state) {
  // An empty bucket: the refusal path (one load, no store).
  static qx::rate::Limiter& l =
      qx::rate::GetRateLimiter("bench", "refused", 1, 1, std::chrono::hours(1000));
  for (auto _ : state) benchmark::DoNotOptimize(l.Allow());
}
BENCHMARK(BM_RateAllowRefused)->Threads(1)->Threads(4);

void BM_SequenceIncrement(benchmark::State& state) {
  static auto id = qx::util::GetAutoIncrement64ID("bench", 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(id->Increment64());
}
BENCHMARK(BM_SequenceIncrement)->Threads(1)->Threads(4);

// A unique id as the uuid variable makes it: appended to a reused buffer.
void BM_AppendUUID(benchmark::State& state) {
  std::string out;
  out.reserve(64);
  const qx::bench::AllocScope allocs;
  for (auto _ : state) {
    out.clear();
    qx::util::AppendUUID(out);
    benchmark::DoNotOptimize(out.data());
  }
  allocs.Report(state, "allocs/iter");
}
BENCHMARK(BM_AppendUUID)->Threads(1)->Threads(4);

void BM_ErrorNew(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qx::errors::New("boom"));
}
BENCHMARK(BM_ErrorNew);

}  // namespace
