// dsl_compile_run: compiles one request file, natively (the compiler's sources built with GCC)
// or through the embedded module in a WebAssembly runtime, as the program does (the module's
// build-time translation; any other module bytes would be interpreted), and prints the
// processor seconds of the compile alone and the output's size on stderr; with OUT, writes the
// output (the YAML or the error report) there, so that two builds can be compared byte for byte.
//
//   dsl_compile_run native|wasm FILE [OUT]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "compiler/src/lib/process.h"
#include "main/dsl_host.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const bool native = argc >= 3 && std::strcmp(argv[1], "native") == 0;
  if (argc < 3 || argc > 4 || (!native && std::strcmp(argv[1], "wasm") != 0)) {
    std::fprintf(stderr, "usage: dsl_compile_run native|wasm FILE [OUT]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dsl_compile_run: cannot read %s\n", argv[2]);
    return 1;
  }
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double start = CpuSeconds();
  std::string out;
  bool failed = false;
  if (native) {
    qx::compiler::ProcessResult result = qx::compiler::Process(file);
    out = std::move(result.text);
    failed = result.is_error;
  } else {
    qx::Result<std::string> result = qx::main::CompileDSL(file);
    failed = !result.has_value();
    out = failed ? std::string(result.error().Message()) : std::move(*result);
  }
  const double cpu = CpuSeconds() - start;
  std::fprintf(stderr, "%s: %.3f s CPU, %zu bytes in, %zu bytes out%s\n", argv[1], cpu, file.size(),
               out.size(), failed ? " (error)" : "");
  if (argc == 4) {
    std::ofstream(argv[3], std::ios::binary) << out;
  }
  return failed ? 1 : 0;
}
