// The process environment, read and written through one lock.
//
//   qx::process::Setenv("A", "b");
//   std::optional<std::string> a = qx::process::Getenv("A");   // "b"
//
// glibc's setenv/unsetenv are not safe while another thread reads the environment, and
// this process runs many threads from start-up on. Every read and write of the environment
// in our code goes through these functions, which serialise on one process-wide lock (the
// only state of this file). Libraries that read the environment themselves (the resolver,
// OpenSSL) are not covered: write the variables they read before threads start.
//
// - Getenv copies the value out under the lock; an absent variable is nullopt, a variable set
//   to the empty text is "".
// - Setenv with an empty name or a name holding '=' fails with the error "invalid
//   environment variable name"; a value may be empty.
// - Environ returns "NAME=VALUE" for every variable, in the environment's own order.
// - SplitEnvEntry splits one such entry at its first '=': the name before it, the value after
//   it (which may itself hold '='; "A=b=c" is A with "b=c"). An entry without '=' names no
//   variable and gives nullopt; "=x" gives the empty name. The views point into `entry`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace qx::process {

std::optional<std::string> Getenv(std::string_view name);

// Getenv, with the empty text for an absent variable.
std::string GetenvOr(std::string_view name, std::string_view fallback = {});

[[nodiscard]] Error Setenv(std::string_view name, std::string_view value);
[[nodiscard]] Error Unsetenv(std::string_view name);

std::vector<std::string> Environ();

struct EnvEntry {
  std::string_view name;
  std::string_view value;
};
std::optional<EnvEntry> SplitEnvEntry(std::string_view entry);

}  // namespace qx::process
