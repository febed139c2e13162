#include "platform/flag/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qx::flag {

namespace {

std::vector<std::string>& Saved() {
  static auto* args = new std::vector<std::string>();  // process lifetime, never destroyed
  return *args;
}

}  // namespace

FlagSet& CommandLine() {
  // Never destroyed: option values stay readable from static destructors and exit paths.
  static auto* set = new FlagSet("");
  return *set;
}

void SetProcessArgs(int argc, const char* const* argv) {
  std::vector<std::string>& args = Saved();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  if (argc > 0 && argv[0] != nullptr) {
    std::string_view prog = argv[0];
    if (size_t slash = prog.rfind('/'); slash != std::string_view::npos) {
      prog.remove_prefix(slash + 1);
    }
    if (!prog.empty()) CommandLine().set_name(std::string(prog));
  }
}

const std::vector<std::string>& ProcessArgs() { return Saved(); }

Error ParseCommandLine() { return CommandLine().Parse(Saved()); }

void ExitWithUsage(const FlagSet& set, const Error& err) {
  std::string text = set.ErrorText(err);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::exit(ExitStatus(err));
}

}  // namespace qx::flag
