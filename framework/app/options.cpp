#include "framework/app/options.h"

#include <algorithm>

#include "platform/format/format.h"
#include "platform/process/environ.h"

namespace qx::framework {

Error ApplyEnvOverride(std::string_view pair) {
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return format::Errorf("-e expects KEY=VALUE, got %q", pair);
  }
  return process::Setenv(pair.substr(0, eq), pair.substr(eq + 1));
}

ShellOptions DeclareShellOptions(flag::FlagSet& set, std::string_view name) {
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
  set.Func("e", "environment override KEY=VALUE (repeatable, feeds $[[env.KEY]])",
           ApplyEnvOverride);
  return o;
}

}  // namespace qx::framework
