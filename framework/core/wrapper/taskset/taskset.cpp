#include "framework/core/wrapper/taskset/taskset.h"

#include <unistd.h>

#include <string>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/process/child.h"

namespace qx::wrapper::taskset {

namespace {

// Reads one or more digits at `i`.
bool Digits(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

}  // namespace

bool ValidCPUList(std::string_view list) {
  size_t i = 0;
  for (;;) {
    if (!Digits(list, i)) return false;
    if (i < list.size() && list[i] == '-') {
      ++i;
      if (!Digits(list, i)) return false;
      if (i < list.size() && list[i] == ':') {
        ++i;
        if (!Digits(list, i)) return false;
      }
    }
    if (i == list.size()) return true;
    if (list[i] != ',') return false;
    ++i;
  }
}

Error SetCPUAffinityList(int pid, std::string_view list, std::string_view tool) {
  if (::access(std::string(tool).c_str(), X_OK) != 0) return {};
  if (!ValidCPUList(list)) return errors::Errorf("invalid cpu affinity list: %q", list);
  Result<process::Output> out = process::Run(
      {.argv = {std::string(tool), "-a", "-c", "-p", std::string(list), std::to_string(pid)}});
  if (!out) return out.error();
  if (!out->status.Success()) return errors::New("taskset failed: " + out->status.String());
  return {};
}

}  // namespace qx::wrapper::taskset
