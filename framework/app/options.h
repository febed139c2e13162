// The application shell's command-line options, declared in the process's one option set
// (flag::CommandLine) beside the program's own.
//
//   framework::CliEnvOverrides overrides;     // outlives the option set
//   framework::ShellOptions opts =
//       framework::DeclareShellOptions(flag::CommandLine(), "quorlix", &overrides);
//   flag::ParseCommandLine();          // every "-e KEY=VALUE" sets the variable as it is read
//   if (opts.version) ...
//
// Options: -v, -log, -config (default "<name>.yml"), -debug, -cpu (-1), -mem (-1, megabytes),
// -service, -service-user, and the repeatable -e KEY=VALUE (CliEnvOverrides). The values live
// in the option set, the -e pairs in the caller's CliEnvOverrides; ShellOptions only points at
// them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The value behind "-e": every KEY=VALUE given, in command-line order.
// - Set refuses a text without "=" or one starting with "=" ("-e expects KEY=VALUE, got %q");
//   otherwise it keeps the text and sets the process environment variable KEY to VALUE (which
//   may be empty), returning the platform's error when that fails.
// - String gives the kept pairs joined by single blanks.
// - Each parse starts again with no pairs (variables already set stay set).
class CliEnvOverrides final : public flag::Value {
 public:
  Error Set(std::string_view text) override;
  std::string String() const override;
  void Reset() override { pairs_.clear(); }

  const std::vector<std::string>& pairs() const { return pairs_; }

 private:
  std::vector<std::string> pairs_;
};

// Refuses words left after the options (`rest`, the FlagSet's Args) unless the command line
// (`args`, without the program name) starts with "keystore", the one command that takes words
// of its own. Parsing stops at the first word that is not an option, so the options after such
// a word would otherwise go unread and the program would run without them. The error
// ("unexpected argument: WORD", WORD the first word left) is a bad command line: print it with
// the FlagSet's ErrorText and end with flag::ExitStatus.
Error CheckNoArguments(const std::vector<std::string>& rest, const std::vector<std::string>& args);

// Declares the options in `set`; `name` is the application's name (lower case for -config).
// "-e" feeds `env_overrides`, which must outlive the set.
ShellOptions DeclareShellOptions(flag::FlagSet& set, std::string_view name,
                                 CliEnvOverrides* env_overrides);

}  // namespace qx::framework
