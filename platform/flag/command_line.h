// The process's command line and its one option set.
//
// Process-wide state of this package, all of it here:
//   - `CommandLine()`: the one option set of the process. Every part of the program declares
//     its options in it (static initialisers may do so: it is made on first use), and the
//     whole command line is parsed against it, as often as a part needs the values fresh.
//   - the process's arguments, saved once by the entry with `SetProcessArgs`.
// Neither is synchronised: the entry saves the arguments before any other thread starts, and
// parses happen while nothing reads the option values.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/flag/flag_set.h"

namespace qx::flag {

// The process-wide option set; named after the program once SetProcessArgs ran.
FlagSet& CommandLine();

// Saves argv[1..argc) as the process's arguments and names CommandLine() after the base name
// of argv[0].
void SetProcessArgs(int argc, const char* const* argv);
// The saved arguments, without the program name.
const std::vector<std::string>& ProcessArgs();

// Parses the saved arguments with CommandLine() (again: each call starts from the defaults).
Error ParseCommandLine();

// For callers that end the process on a bad command line: writes set.ErrorText(err) to the
// standard error stream and exits with ExitStatus(err) (2, or 0 for a help request).
[[noreturn]] void ExitWithUsage(const FlagSet& set, const Error& err);

}  // namespace qx::flag
