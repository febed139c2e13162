#include "framework/lib/conftree/yaml/mark.h"

namespace qx::conftree::yaml {

std::string Problem::Message() const {
  if (problem.empty()) return "unknown problem parsing YAML content";
  if (kind == ErrorKind::kReader) return problem;
  int64_t line = problem_mark.line;
  if (line == 0) line = context_mark.line;
  if (line == 0) return problem;
  return "line " + std::to_string(line) + ": " + problem;
}

}  // namespace qx::conftree::yaml
