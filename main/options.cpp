#include "main/options.h"

#include "platform/flag/command_line.h"

namespace qx::main {
namespace {

// The option set stores the values here; declared once into flag::CommandLine().
LoaderOptions& Declared() {
  static LoaderOptions* s = [] {
    auto* st = new LoaderOptions();  // lives as long as the process-wide option set
    flag::FlagSet& f = flag::CommandLine();
    f.IntVar(&st->c, "c", 1, "Number of concurrent threads to use");
    f.IntVar(&st->d, "d", 5, "Duration of the test in seconds");
    f.IntVar(&st->r, "r", -1, "Maximum requests per second (fixed QPS), default: -1 (unlimited)");
    f.IntVar(&st->l, "l", -1, "Total number of requests to send, default: -1 (unlimited)");
    f.IntVar(&st->timeout, "timeout", 0, "Request timeout in seconds, default: 0 (no timeout)");
    f.IntVar(&st->read_timeout, "read-timeout", 0,
             "Connection read timeout in seconds, default: 0 (inherits -timeout)");
    f.IntVar(&st->write_timeout, "write-timeout", 0,
             "Connection write timeout in seconds, default: 0 (inherits -timeout)");
    f.IntVar(&st->dial_timeout, "dial-timeout", 3,
             "Connection dial timeout in seconds, default: 3");
    f.BoolVar(&st->compress, "compress", false, "Enable gzip compression for requests");
    f.BoolVar(&st->mixed, "mixed", false, "Enable mixed requests from YAML/DSL");
    f.IntVar(&st->total_rounds, "total-rounds", -1,
             "Number of rounds for each request configuration, default: -1 (unlimited)");
    f.StringVar(&st->run, "run", "", "Path to a DSL-based request file to execute");
    f.StringVar(&st->result_file, "result-file", "",
                "Write the final metrics report as JSON to this file");
    return st;
  }();
  return *s;
}

}  // namespace

void DeclareLoaderOptions() { Declared(); }

LoaderOptions CurrentLoaderOptions() { return Declared(); }

Result<LoaderOptions> ReparseLoaderOptions() {
  DeclareLoaderOptions();
  QX_RETURN_IF_ERROR(flag::ParseCommandLine());
  return CurrentLoaderOptions();
}

}  // namespace qx::main
