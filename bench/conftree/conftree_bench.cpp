// Building and unpacking a configuration of 1,000 leaf keys (250 servers of four keys each),
// with the framework's options (dotted paths, expansion, the echo resolver).
#include <benchmark/benchmark.h>

#include <string>

#include "framework/lib/conftree/unpack.h"

namespace qx::conftree {
namespace {

struct Server {
  std::string host;
  int64_t port = 80;
  Duration timeout{0};
  std::vector<std::string> tags;
  static const FieldTable<Server>& ConfigFields() {
    static const FieldTable<Server> kFields{
        QX_CONF_FIELD(Server, host, "", "required"),
        QX_CONF_FIELD(Server, port, "", "min=1"),
        QX_CONF_FIELD(Server, timeout),
        QX_CONF_FIELD(Server, tags, ",append"),
    };
    return kFields;
  }
};

struct Fleet {
  std::map<std::string, Server> servers;
  static const FieldTable<Fleet>& ConfigFields() {
    static const FieldTable<Fleet> kFields{QX_CONF_FIELD(Fleet, servers)};
    return kFields;
  }
};

OptionList FrameworkOptions() {
  return {PathSep("."), WithVarExp(), WithResolveNOOP(),
          DefaultParseConfig(parse::PlainParseConfig), WithArrayAppend()};
}

Any Document() {
  AnyMap servers;
  for (int i = 0; i < 250; ++i) {
    std::string n = std::to_string(i);
    std::string key = "s";
    key += n;
    std::string host = "host-";
    host += n;
    host += ".example";
    servers.Set(key, Any::Map({{"host", host},
                               {"port", 8000 + i},
                               {"timeout", "1.5s"},
                               {"tags", Any::List({"a", "$[[env.region]]"})}}));
  }
  return Any::Map({{"servers", Any(std::move(servers))}});
}

void BM_Build1000Keys(benchmark::State& state) {
  Any doc = Document();
  OptionList opts = FrameworkOptions();
  for (auto _ : state) {
    Result<ConfigPtr> c = NewFrom(doc, opts);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Build1000Keys)->Unit(benchmark::kMicrosecond);

void BM_Unpack1000Keys(benchmark::State& state) {
  OptionList opts = FrameworkOptions();
  ConfigPtr c = *NewFrom(Document(), opts);
  for (auto _ : state) {
    Fleet f;
    Error err = c->Unpack(&f, opts);
    if (err || f.servers.size() != 250) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Unpack1000Keys)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qx::conftree
