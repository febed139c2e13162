// JSON texts to and from dynamic values.
//
//   QX_ASSIGN_OR_RETURN(value::Value doc, json::Read(body));
//   QX_ASSIGN_OR_RETURN(std::string text, json::Write(doc));
//
// Reading accepts one JSON text (RFC 8259) with white space around it. Objects become maps
// (for a repeated name the last value wins), arrays lists, numbers 64-bit floats (or, with
// `exact_integers`, int64 / uint64 when the number has no fraction or exponent and fits).
// "-0" reads as the float -0.0 in both modes, so a negative zero keeps its sign from
// writing to reading. Integers beyond 64 bits read as the nearest float; numbers beyond the float
// range, lone surrogate escapes and every other malformed text give an error wrapping kErrSyntax.
// Bytes that are not UTF-8 inside strings read as U+FFFD. Nesting is limited to 1024 levels.
//
// Writing: map keys in ascending byte order; in texts ", \ and control characters escaped
// (\n \r \t, others as \u00XX), <, > and & as \u003c \u003e \u0026 (unless `escape_html` is
// off), U+2028 and U+2029 as \u2028 \u2029, and each byte that is not UTF-8 as \ufffd;
// integers in decimal; floats in the shortest text that reads back, in plain notation unless
// the magnitude is below 1e-6 or at least 1e21 (then 1e-7, 1.5e+21); bytes as Base64 texts.
// NaN and the infinities have no JSON form: writing fails with kErrUnsupportedValue and
// leaves the output as it was. The compact form has no blanks; the indented form puts each
// element on a line of its own, begun by `prefix` and one `indent` per level, with a blank
// after each colon (empty lists and maps stay "[]" and "{}"). No newline at the end.
//
// Thread safety: every function may be called from any number of threads at once.
// State of this package, all of it here: each thread that reads keeps one parser with its
// buffers from one call to the next (given back after a document of more than 1 MiB).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::json {

// The text is not valid JSON ("invalid JSON"); the error's text adds the reason.
extern const Error kErrSyntax;
// The value has no JSON form ("json: unsupported value"); the text names the value.
extern const Error kErrUnsupportedValue;

struct ReadOptions {
  // Numbers without fraction or exponent that fit 64 bits read as int64 (or uint64 above the
  // int64 range) instead of as floats.
  bool exact_integers = false;
};

Result<value::Value> Read(std::string_view text, const ReadOptions& options = {});

struct WriteOptions {
  std::string_view prefix;  // with `indent` empty and `prefix` empty: the compact form
  std::string_view indent;
  bool escape_html = true;
};

// Appends the JSON text of v to out. On failure out is unchanged.
Error Append(std::string& out, const value::Value& v, const WriteOptions& options = {});
Result<std::string> Write(const value::Value& v, const WriteOptions& options = {});
// The indented form, e.g. WriteIndent(v, "", "  ").
Result<std::string> WriteIndent(const value::Value& v, std::string_view prefix,
                                std::string_view indent);

// Appends s as a JSON string (with its quotes) under the escaping rules above.
void AppendString(std::string& out, std::string_view s, bool escape_html = true);

}  // namespace qx::json
