// The load generator's command-line options.
//
//   DeclareLoaderOptions();                        // once, before the command line is parsed
//   QX_ASSIGN_OR_RETURN(LoaderOptions o, ReparseLoaderOptions());   // at the start of a run
//   o.c, o.d, o.r ...
//
// The options join the one process-wide option set (flag::CommandLine()), which the shell's
// options share; each takes one leading "-":
//   c 1, d 5, r -1, l -1, timeout 0, read-timeout 0, write-timeout 0, dial-timeout 3 (integers),
//   compress, mixed (switches), total-rounds -1 (integer), run, result-file (texts).
// The set is parsed once by the shell and again at the start of every load run, so each run
// starts from the values on the command line whatever changed them meanwhile.
//
// Process-wide state: the option values live in flag::CommandLine(); DeclareLoaderOptions
// declares them there once. Not synchronised: declare and parse while nothing reads them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::main {

// A snapshot of the option values, named as the options (dashes as underscores).
struct LoaderOptions {
  int64_t c = 1;              // workers
  int64_t d = 5;              // duration in seconds
  int64_t r = -1;             // requests per second; 0 or less: no limit
  int64_t l = -1;             // total requests; below 0: unlimited
  int64_t timeout = 0;        // request timeout in seconds; 0: none
  int64_t read_timeout = 0;   // 0: inherits timeout
  int64_t write_timeout = 0;  // 0: inherits timeout
  int64_t dial_timeout = 3;   // 0 or less: timeout
  bool compress = false;      // gzip request bodies
  bool mixed = false;
  int64_t total_rounds = -1;  // positive: replaces the runner's total_rounds
  std::string run;            // a DSL request file
  std::string result_file;    // write the final report as JSON
};

// Declares the options in flag::CommandLine(); later calls do nothing.
void DeclareLoaderOptions();

// The values of the last parse (declaring the options first when needed).
LoaderOptions CurrentLoaderOptions();

// Parses the process's saved command line again and gives the values; a bad command line is
// the parser's error.
Result<LoaderOptions> ReparseLoaderOptions();

}  // namespace qx::main
