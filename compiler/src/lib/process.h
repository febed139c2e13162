// Compiling a request file into the YAML of a request set: what the module's `process` runs.
//
// The output mapping holds the header entries in their order and then `requests`, one item
// per request in file order (a `requests` header entry is replaced in its place). An item is
// `request` alone (no assertion text), `assert` then `request` (status and body), or the
// compiled entries with the request mapping set under `request` (merged into a mapping that
// is there, replacing any other value, or appended). The request mapping is `method`, `url`,
// `body`.
//
// The first failure (a missing URL, a parse or compile error) ends the compilation: the
// result is then the rendered report headed "compile errors" over the text the error belongs
// to (the assertion or header text; the whole file for "missing URL"), and no YAML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/src/compiler/value.h"
#include "compiler/src/token/token.h"

namespace qx::compiler {

// Where a compilation stopped: the text the diagnostics' spans refer to, and the diagnostics.
struct CompileFailure {
  std::string source;
  std::vector<Diagnostic> diagnostics;
};

// The output mapping of `request_file`, or false with `failure` set.
bool CompileRequestFile(std::string_view request_file, Value* out, CompileFailure* failure);

struct ProcessResult {
  std::string text;
  bool is_error = false;
};

// CompileRequestFile written as YAML, or the failure rendered as the report.
ProcessResult Process(std::string_view request_file);

}  // namespace qx::compiler
