#include "platform/process/environ.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace qx::process {
namespace {

// The one lock of the process environment.
std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> Getenv(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  std::string key(name);
  std::lock_guard lock(EnvMutex());
  const char* v = ::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetenvOr(std::string_view name, std::string_view fallback) {
  auto v = Getenv(name);
  return v ? *v : std::string(fallback);
}

Error Setenv(std::string_view name, std::string_view value) {
  if (!ValidName(name) || value.find('\0') != std::string_view::npos) {
    return NewError("invalid environment variable name");
  }
  std::string key(name), val(value);
  std::lock_guard lock(EnvMutex());
  if (::setenv(key.c_str(), val.c_str(), 1) != 0)
    return NewError(std::string("setenv: ") + std::strerror(errno));
  return Error();
}

Error Unsetenv(std::string_view name) {
  if (!ValidName(name)) return NewError("invalid environment variable name");
  std::string key(name);
  std::lock_guard lock(EnvMutex());
  if (::unsetenv(key.c_str()) != 0)
    return NewError(std::string("unsetenv: ") + std::strerror(errno));
  return Error();
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  std::lock_guard lock(EnvMutex());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<EnvEntry> SplitEnvEntry(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return EnvEntry{.name = entry.substr(0, eq), .value = entry.substr(eq + 1)};
}

}  // namespace qx::process
