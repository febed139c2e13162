// The application shell's command-line options, declared in the process's one option set
// (flag::CommandLine) beside the program's own.
//
//   framework::ShellOptions opts = framework::DeclareShellOptions(flag::CommandLine(), "quorlix");
//   flag::ParseCommandLine();          // every "-e KEY=VALUE" sets the variable as it is read
//   if (opts.version) ...
//
// Options: -v, -log, -config (default "<name>.yml"), -debug, -cpu (-1), -mem (-1, megabytes),
// -service, -service-user, and the repeatable -e KEY=VALUE. "-e" refuses a text without "="
// or one starting with "=" ("-e expects KEY=VALUE, got %q"); "A=" sets A to the empty text.
// The values live in the option set; ShellOptions only points at them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/flag/flag_set.h"

namespace qx::framework {

struct ShellOptions {
  bool* version = nullptr;
  std::string* log_level = nullptr;
  std::string* config = nullptr;
  bool* debug = nullptr;
  int64_t* cpu = nullptr;
  int64_t* mem = nullptr;
  std::string* service = nullptr;
  std::string* service_user = nullptr;
};

// Declares the options in `set`; `name` is the application's name (lower case for -config).
ShellOptions DeclareShellOptions(flag::FlagSet& set, std::string_view name);

// One "-e" text: checked, then set in the process environment.
Error ApplyEnvOverride(std::string_view pair);

}  // namespace qx::framework
