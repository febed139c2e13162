// Positions in a YAML text and the problem record shared by the reader, scanner and event
// parser.
#pragma once

#include <cstdint>
#include <string>

namespace qx::conftree::yaml {

// A position in the decoded text. `index` counts characters from the start (a byte-order mark
// skipped at the very start is not counted), `line` and `column` count from 0. A CR LF pair
// counts two characters in `index` and one line.
struct Mark {
  int64_t index = 0;
  int64_t line = 0;
  int64_t column = 0;
};

// The input encoding, chosen by the byte-order mark.
enum class Encoding : uint8_t { kAny = 0, kUtf8 = 1, kUtf16Le = 2, kUtf16Be = 3 };

// Which layer refused the input.
enum class ErrorKind : uint8_t { kNone = 0, kReader = 2, kScanner = 3, kParser = 4 };

// A failure of the reader, scanner or event parser. Reader failures carry the byte offset and
// the offending octet or code point (-1 when there is none) and no marks; scanner and parser
// failures carry the problem's mark and the mark of the construct being read (`context`).
struct Problem {
  ErrorKind kind = ErrorKind::kNone;
  std::string problem;
  int64_t offset = 0;
  int64_t value = -1;
  Mark problem_mark;
  std::string context;
  Mark context_mark;

  bool failed() const { return kind != ErrorKind::kNone; }

  // The text a caller shows: "line N: " (the problem mark's line, or the context mark's when
  // that is 0; nothing when both are 0) followed by the problem. Reader failures show the bare
  // problem; an empty problem reads "unknown problem parsing YAML content".
  std::string Message() const;
};

}  // namespace qx::conftree::yaml
