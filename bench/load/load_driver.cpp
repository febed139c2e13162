// Load driver of bench/load_vs_wrk.sh: one load run through startLoader, with statistics and
// latency samples on, against one base URL:
//
//   quorlix_load BASE_URL CASE CONCURRENCY THREADS SECONDS [TOTAL] [RATE]
//   requests=N errors=E failed=F seconds=S rss_kb=K allocs_per_request=A
//
// CASE: get (GET /hello), assert (GET /json with a three-clause assertion: the status, a
// number range and a regular expression on a text field) or post (POST /post with a JSON
// body templated from a sequence and a uuid variable). TOTAL (-1) is the option l, RATE (-1)
// the option r. rss_kb is the resident memory at the end of the run; allocs_per_request the heap
// allocations of the run (start-up and report included) divided by the requests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/alloc/alloc_count.h"
#include "domain/config.h"
#include "framework/core/conditions/config.h"
#include "main/load_run.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace {

using namespace qx;

domain::LoaderConfig MakeSet(const std::string& base, const std::string& which) {
  domain::LoaderConfig set;
  set.runner.no_warm = true;
  domain::RequestItem item;
  item.request.emplace();
  item.request->method = "GET";
  if (which == "get") {
    item.request->url = base + "/hello";
  } else if (which == "assert") {
    item.request->url = base + "/json";
    value::Map status{{"_ctx.response.status", 200}};
    value::Map count{{"_ctx.response.body_json.count", value::Map{{"gte", 1}, {"lte", 100}}}};
    value::Map name{{"_ctx.response.body_json.name", "^qu[a-z]+$"}};
    value::List clauses{value::Value(value::Map{{"equals", status}}),
                        value::Value(value::Map{{"range", count}}),
                        value::Value(value::Map{{"regexp", name}})};
    Result<conditions::Config> c =
        conditions::Config::FromValue(value::Value(value::Map{{"and", clauses}}));
    if (!c.has_value()) {
      std::fprintf(stderr, "assertion: %s\n", std::string(c.error().Message()).c_str());
      std::exit(2);
    }
    item.assert_ = *c;
  } else if (which == "post") {
    item.request->method = "POST";
    item.request->url = base + "/post";
    item.request->body = R"({"id":$[[seq]],"uid":"$[[uid]]","kind":"bench"})";
    item.request->headers = {{{"Content-Type", "application/json"}}};
    domain::Variable seq;
    seq.type = "sequence";
    seq.name = "seq";
    domain::Variable uid;
    uid.type = "uuid";
    uid.name = "uid";
    set.variables = {seq, uid};
  } else {
    std::fprintf(stderr, "unknown case %s\n", which.c_str());
    std::exit(2);
  }
  set.requests = {item};
  return set;
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s BASE_URL CASE CONCURRENCY THREADS SECONDS [TOTAL] [RATE]\n",
                 argv[0]);
    return 2;
  }
  const std::string base = argv[1];
  const std::string which = argv[2];
  main::LoaderOptions o;
  o.c = std::atoll(argv[3]);
  const int threads = std::atoi(argv[4]);
  o.d = std::atoll(argv[5]);
  if (argc > 6) o.l = std::atoll(argv[6]);
  if (argc > 7) o.r = std::atoll(argv[7]);
  log::SetLevel(log::Level::kWarn);
  runtime::SetProcessors(threads);
  domain::LoaderConfig set = MakeSet(base, which);
  if (Error err = set.Init()) {
    std::fprintf(stderr, "init: %s\n", std::string(err.Message()).c_str());
    return 2;
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  main::RunEnv env;
  env.out = sink;
  std::optional<loader::LoadStats> totals;
  runtime::Duration wall{0};
  uint64_t allocs_before = 0;
  int code = runtime::Run([&] {
    allocs_before = bench::Allocations();
    const runtime::Time start = runtime::Now();
    Result<std::optional<loader::LoadStats>> r = main::startLoader(set, o, env);
    wall = runtime::Now() - start;
    allocs_before = bench::Allocations() - allocs_before;
    if (!r.has_value()) {
      std::fprintf(stderr, "run failure: %s\n", std::string(r.error().Message()).c_str());
      return 1;
    }
    totals = *r;
    return 0;
  });
  if (code != 0) return code;
  if (!totals) {
    std::fprintf(stderr, "no requests counted\n");
    return 1;
  }
  std::printf(
      "requests=%lld errors=%lld failed=%lld seconds=%.3f rss_kb=%ld allocs_per_request=%.2f\n",
      static_cast<long long>(totals->NumRequests), static_cast<long long>(totals->NumErrs),
      static_cast<long long>(totals->NumAssertInvalid), std::chrono::duration<double>(wall).count(),
      ResidentKb(), static_cast<double>(allocs_before) / static_cast<double>(totals->NumRequests));
  return 0;
}
