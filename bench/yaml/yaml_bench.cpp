// Reading a configuration file of about 1 MiB: the event parser alone, the decoder into plain
// values, and the whole way into a configuration tree. Throughput is reported in bytes per
// second of YAML text.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/lib/conftree/yaml/decode.h"
#include "framework/lib/conftree/yaml/parser.h"
#include "framework/lib/conftree/yaml/yaml.h"

namespace {

// A configuration in the shapes users write: nested sections, lists of records, flow lists,
// quoted texts, numbers, booleans, comments, a literal block and an anchor with merges.
std::string MakeConfig(size_t target) {
  std::string out =
      "# Load test configuration\n"
      "defaults: &defaults\n"
      "  timeout: 30s\n"
      "  retries: 3\n"
      "  keepalive: yes\n";
  for (size_t i = 0; out.size() < target; ++i) {
    const std::string n = std::to_string(i);
    out += "scenario_" + n + ":\n";
    out += "  <<: *defaults\n";
    out += "  name: \"checkout flow " + n + "\"\n";
    out += "  description: 'Browses the catalogue, adds items and pays'\n";
    out += "  weight: " + std::to_string(i % 17) + "\n";
    out += "  ratio: 0." + std::to_string(i % 1000) + "\n";
    out += "  enabled: " + std::string(i % 2 ? "true" : "off") + "\n";
    out += "  tags: [web, checkout, \"region-" + std::to_string(i % 5) + "\"]\n";
    out += "  headers:\n";
    out += "    Accept: application/json\n";
    out += "    X-Request-Id: req-" + n + "  # traced\n";
    out += "  steps:\n";
    for (int s = 0; s < 3; ++s) {
      out += "    - url: http://127.0.0.1:8080/api/v1/items/" + std::to_string(s) + "\n";
      out += "      method: GET\n";
      out += "      expect: {status: 200, max_ms: 250}\n";
    }
    out += "  script: |\n";
    out += "    let total = 0\n";
    out += "    for item in items { total += item.price }\n";
  }
  return out;
}

// One flat mapping of about 1 MiB: tens of thousands of keys in one map.
std::string MakeFlat(size_t target) {
  std::string out;
  for (size_t i = 0; out.size() < target; ++i) {
    out += "key_";
    out += std::to_string(i);
    out += ": value\n";
  }
  return out;
}

// A request set of about 1 MiB, in the shape of bench/request_files.sh: a `requests:` list of
// items with a method, a URL, one header and an assertion.
std::string MakeRequests(size_t target) {
  std::string out = "runner:\n  no_warm: true\nrequests:\n";
  for (size_t i = 0; out.size() < target; ++i) {
    const std::string n = std::to_string(i);
    out += "  - request:\n      method: GET\n      url: http://127.0.0.1:8080/hello?i=" + n + "\n";
    out += "      headers:\n        - X-Item: item-" + n + "\n";
    out += "    assert:\n      equals: { _ctx.response.status: 200 }\n";
  }
  return out;
}

const std::string& Requests() {
  static const std::string text = MakeRequests(1 << 20);
  return text;
}

const std::string& Flat() {
  static const std::string text = MakeFlat(1 << 20);
  return text;
}

const std::string& Config() {
  static const std::string text = MakeConfig(1 << 20);
  return text;
}

void BM_Events(benchmark::State& state) {
  const std::string& text = Config();
  for (auto _ : state) {
    qx::conftree::yaml::Parser parser(text);
    qx::conftree::yaml::Event event;
    size_t n = 0;
    while (parser.Next(event) && event.type != qx::conftree::yaml::EventType::kStreamEnd) ++n;
    if (parser.problem().failed()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Events)->Unit(benchmark::kMillisecond);

// Argument 0: the realistic configuration; 1: the flat map of many keys; 2: the request set.
const std::string& Input(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0:
      return Config();
    case 1:
      return Flat();
    default:
      return Requests();
  }
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = Input(state);
  for (auto _ : state) {
    auto value = qx::conftree::yaml::Decode(text);
    if (!value) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode)->ArgName("input")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_NewConfig(benchmark::State& state) {
  const std::string& text = Input(state);
  const qx::conftree::OptionList opts = {qx::conftree::PathSep(".")};
  for (auto _ : state) {
    auto cfg = qx::conftree::yaml::NewConfig(text, opts);
    if (!cfg) state.SkipWithError("NewConfig failed");
    benchmark::DoNotOptimize(cfg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NewConfig)->ArgName("input")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
