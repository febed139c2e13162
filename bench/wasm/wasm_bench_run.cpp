// wasm_bench_run: instantiates a module through the public API, calls its export `bench`
// (no parameters, one i32 result) and prints "bench() => i32:N" and the seconds it took
// (decoding and instantiation included) on stderr.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/wasm/wasm.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wasm_bench_run MODULE.wasm\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wasm_bench_run: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  auto start = std::chrono::steady_clock::now();
  qx::wasm::Runtime rt;
  auto inst = rt.Instantiate(bytes);
  if (!inst) {
    std::fprintf(stderr, "wasm_bench_run: %s\n", std::string(inst.error().Message()).c_str());
    return 1;
  }
  auto fn = inst->GetFunction("bench");
  if (!fn) {
    std::fprintf(stderr, "wasm_bench_run: %s\n", std::string(fn.error().Message()).c_str());
    return 1;
  }
  qx::wasm::Value out[1];
  if (qx::Error err = fn->Call({}, out)) {
    std::fprintf(stderr, "wasm_bench_run: %s\n", std::string(err.Message()).c_str());
    return 1;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bench() => i32:%u\n", out[0].i32());
  std::fprintf(stderr, "seconds %.3f\n", secs);
  return 0;
}
