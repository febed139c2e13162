#include "tests/testing/processes.h"

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace qx::testing {
namespace {

// Whether /proc says `pid` runs: its entry exists and its state, after the name in
// parentheses, is not "Z".
bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return false;
  return stat.compare(paren + 1, 2, " Z") != 0;
}

}  // namespace

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qx::testing
