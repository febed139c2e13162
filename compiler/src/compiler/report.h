// The diagnostic report: a text with a heading, and for each diagnostic an excerpt of the
// source with line numbers and the diagnostic's message at its range, drawn with Unicode
// box-drawing characters, without colour, within a fixed width (80 columns by default):
//
//   compile errors
//      ╭─ line 1, column 9
//    1 │  200 {a:
//      │         ┬
//      │         ╰─ expected expression
//
// A range that spans lines is marked by a bracket in a margin beside the lines it covers
// (long stretches elided). Tabs are drawn as spaces up to the next multiple of four, control
// characters as their control pictures (U+2400...), malformed UTF-8 and invisible or
// direction-changing characters as U+FFFD, wide characters in two columns; long lines are cut
// with "…" around the labelled part.
//
// A report shows the first kMaxShownDiagnostics diagnostics and ends, when there are more,
// with the line "… N more errors not shown (a report shows the first 50)". Each source line
// is laid out once, so the cost grows with the source and the shown labels, not with their
// product.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/src/token/token.h"

namespace qx::compiler {

inline constexpr size_t kMaxShownDiagnostics = 50;

struct ReportStyle {
  uint32_t width = 80;
};

// The process-wide renderer settings. Install succeeds once, before the first use of
// CurrentReportStyle (which installs the defaults when nothing was installed); it gives false
// when settings are already in place.
bool InstallReportStyle(const ReportStyle& style);
const ReportStyle& CurrentReportStyle();

// Adjusts each range to the text (a range starting at or past the end labels the last
// character; an empty range labels the character at its start) and renders the report.
std::string RenderReport(std::string_view heading, std::string_view source,
                         const std::vector<Diagnostic>& diagnostics, const ReportStyle& style);

}  // namespace qx::compiler
