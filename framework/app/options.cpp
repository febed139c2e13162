#include "framework/app/options.h"

#include <algorithm>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/process/environ.h"

namespace qx::framework {

Error CliEnvOverrides::Set(std::string_view text) {
  std::optional<process::EnvEntry> e = process::SplitEnvEntry(text);
  if (!e || e->name.empty()) return errors::Errorf("-e expects KEY=VALUE, got %q", text);
  pairs_.emplace_back(text);
  return process::Setenv(e->name, e->value);
}

std::string CliEnvOverrides::String() const {
  std::string out;
  for (const std::string& pair : pairs_) {
    if (!out.empty()) out.push_back(' ');
    out += pair;
  }
  return out;
}

Error CheckNoArguments(const std::vector<std::string>& rest, const std::vector<std::string>& args) {
  if (rest.empty() || (!args.empty() && args[0] == "keystore")) return Error();
  return errors::Errorf("unexpected argument: %s", rest[0]);
}

ShellOptions DeclareShellOptions(flag::FlagSet& set, std::string_view name,
                                 CliEnvOverrides* env_overrides) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  ShellOptions o;
  o.version = set.Bool("v", false, "version");
  o.log_level = set.String("log", "", "the log level, options: trace,debug,info,warn,error,off");
  o.config = set.String("config", lower + ".yml", "the location of config file");
  o.debug = set.Bool("debug", false,
                     "run in debug mode, " + std::string(name) +
                         " will quit on panic immediately with full stack trace");
  o.cpu = set.Int("cpu", -1, "the number of CPUs to use");
  o.mem = set.Int("mem", -1, "the max size of Memory to use, soft limit in megabyte");
  o.service =
      set.String("service", "", "service management, options: install,uninstall,start,stop");
  o.service_user = set.String("service-user", "", "OS user account used to run the service");
  set.Var(env_overrides, "e", "environment override KEY=VALUE (repeatable, feeds $[[env.KEY]])");
  return o;
}

}  // namespace qx::framework
