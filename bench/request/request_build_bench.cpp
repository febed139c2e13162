// Request building on a worker's pooled request: time and heap allocations per build, for a
// plain GET, a templated JSON POST (sequence and unique-id variables, a templated header) and
// the same POST compressed.
#include <benchmark/benchmark.h>

#include <string_view>

#include "bench/alloc/alloc_count.h"
#include "domain/tables.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "loader/request_build.h"

namespace {

constexpr std::string_view kSet = R"(
variables:
  - {type: sequence, name: seq}
  - {type: uuid, name: id}
  - {type: list, name: who, data: [alice, bob, carol]}
requests:
  - request: {method: GET, url: "http://127.0.0.1:8080/hello"}
  - request:
      method: POST
      url: "http://127.0.0.1:8080/items/$[[seq]]"
      headers: [{Content-Type: application/json, X-User: "$[[who]]"}]
      body: '{"seq": $[[seq]], "id": "$[[id]]", "user": "$[[who]]", "note": "fixed text"}'
  - request:
      method: POST
      url: "http://127.0.0.1:8080/items/$[[seq]]"
      headers: [{Content-Type: application/json, X-User: "$[[who]]"}]
      body: '{"seq": $[[seq]], "user": "$[[who]]", "note": "fixed text"}'
)";

qx::domain::LoaderConfig& Set() {
  static qx::domain::LoaderConfig* set = [] {
    auto* s = new qx::domain::LoaderConfig();
    auto tree = qx::conftree::yaml::NewConfig(kSet);
    if (!tree || (*tree)->Unpack(s) || s->Init()) std::abort();
    return s;
  }();
  return *set;
}

void Build(benchmark::State& state, size_t item, bool compress) {
  qx::domain::LoaderConfig& set = Set();
  auto req = qx::domain::LoaderPool().AcquireRequest();
  qx::loader::RequestBuilder builder(compress);
  qx::util::MapStr ctx;
  for (int i = 0; i < 100; ++i) (void)builder.Prepare(set.requests[item], set.runner, ctx, *req);
  qx::bench::AllocScope allocs;
  for (auto _ : state) {
    qx::Error err = builder.Prepare(set.requests[item], set.runner, ctx, *req);
    benchmark::DoNotOptimize(err);
  }
  allocs.Report(state, "allocs/build", "bytes/build");
  qx::domain::LoaderPool().ReleaseRequest(std::move(req));
}

void BM_BuildGet(benchmark::State& state) { Build(state, 0, false); }
void BM_BuildTemplatedPost(benchmark::State& state) { Build(state, 1, false); }
void BM_BuildTemplatedPostGzip(benchmark::State& state) { Build(state, 1, true); }
// The same without the unique id, whose generator costs a system call per id.
void BM_BuildTemplatedPostNoID(benchmark::State& state) { Build(state, 2, false); }

BENCHMARK(BM_BuildGet);
BENCHMARK(BM_BuildTemplatedPost);
BENCHMARK(BM_BuildTemplatedPostGzip);
BENCHMARK(BM_BuildTemplatedPostNoID);

}  // namespace
