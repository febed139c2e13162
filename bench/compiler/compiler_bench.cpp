// Compiling a request file of 1,000 requests with assertions: through the embedded module in
// the WebAssembly interpreter (what the program does) and natively (the same sources built
// with GCC), so the interpreter's overhead shows as the ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/src/lib/process.h"
#include "main/dsl_host.h"

namespace {

std::string RequestFile(int requests) {
  std::string file = "# runner: {total_rounds: 1}\n";
  for (int i = 0; i < requests; ++i) {
    const std::string n = std::to_string(i);
    file += "POST /items/" + n + "\n{\"name\": \"item\", \"n\": " + n + "}\n\n";
    file += "# 201 {id: >= 1 and < 100000, name: 'item', tags: ['x', /^y/],\n";
    file += "#   meta: {ok: true, score: not 0.5}, size: length(3)}\n\n";
  }
  return file;
}

void BM_CompileThroughInterpreter(benchmark::State& state) {
  const std::string file = RequestFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto yaml = qx::main::CompileDSL(file);
    if (!yaml.has_value()) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(yaml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_CompileThroughInterpreter)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CompileNatively(benchmark::State& state) {
  const std::string file = RequestFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto yaml = qx::compiler::Process(file);
    if (yaml.is_error) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(yaml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_CompileNatively)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
