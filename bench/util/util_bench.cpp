// Micro-benchmarks of the core utilities: template rendering, the rate limiter's check,
// sequence counters and error construction. Allocations per iteration are counted through
// the global operator new of this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "framework/core/errors/errors.h"
#include "framework/core/rate/limiter.h"
#include "framework/core/rate/registry.h"
#include "framework/core/util/atomic_id.h"
#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/tagtemplate/template.h"

namespace {
std::atomic<int64_t> g_allocs{0};
}  // namespace

// The replaced global operators below pair malloc with free; GCC cannot see that they are the
// replacements and warns at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using qx::io::Writer;
using qx::tagtemplate::Template;

void ReportAllocs(benchmark::State& state, int64_t before) {
  state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before) /
                                                     static_cast<double>(state.iterations()));
}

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
  int64_t before = g_allocs.load();
  for (auto _ : state) {
    out.Reset();
    qx::tagtemplate::ExecResult r = t->ExecuteFunc(out, tag);
    benchmark::DoNotOptimize(r.written);
  }
  ReportAllocs(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.Len()));
}
BENCHMARK(BM_TemplateRenderURL3Tags);

void BM_TemplateRenderToString(benchmark::State& state) {
  auto t = qx::tagtemplate::NewTemplate(
      "http://$[[host]]:$[[port]]/api/v1/items?id=$[[id]]&debug=false", "$[[", "]]");
  auto tag = [](Writer& w, std::string_view) -> qx::Result<size_t> {
    return w.Write(std::string_view("x"));
  };
  int64_t before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(t->ExecuteFuncString(tag));
  ReportAllocs(state, before);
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
  int64_t before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(l.Allow());
  ReportAllocs(state, before);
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

void BM_ErrorNew(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qx::errors::New("boom"));
}
BENCHMARK(BM_ErrorNew);

}  // namespace
