// Line patterns: a formatter described by a text.
//
// A pattern is literal text with verbs. A verb is "%" followed by a verb name: the longest
// name below that begins the run of letters after "%" (the rest of the run is literal text:
// "%Msgs" is the message and "s"). A verb that takes a parameter reads it from parentheses
// right after its name ("%Date(%m-%d)"); "%%" prints "%".
//
//   Msg                 the message
//   Level, LEVEL        "Trace" ... "Critical", or in upper case
//   Lev, LEV            "Trc" ... "Crt", or in upper case
//   l                   "t", "d", "i", "w", "e", "c"
//   Date(layout)        the call's local date in a strftime layout; "%Y-%m-%d" without one
//   UTCDate(layout)     the same in UTC
//   Time, UTCTime       the time of day as "HH:MM:SS", local or UTC
//   Ns, UTCNs           the call time in nanoseconds since the Unix epoch
//   File                the source file's base name
//   RelFile             its path relative to the working directory (when below it)
//   FullPath            its path as the compiler named it
//   Func                the calling function's full name as the compiler writes it
//   FuncShort           its unqualified name ("Run" for "void qx::app::App::Run(int)")
//   Line                the source line
//   n, t                a line end, a tab
//   EscM(code)          the terminal escape ESC "[" code "m"; "WRONG_ESCAPE" without a code
// For a level outside the table the level verbs print "WRONG_LOGLEVEL".
//
// Extra verbs of the caller's own are passed to ParsePattern; they are matched like the
// built-in ones and take a parameter when one follows in parentheses.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/log/formatter.h"

namespace qx::log {

// The pattern of the default line (what DefaultFormatter prints).
inline constexpr std::string_view kDefaultPattern =
    "[%Date(%m-%d) %Time] [%LEV] [%File:%Line] %Msg%n";

// The cause of every pattern error.
extern const qx::Error kErrBadPattern;

struct PatternVerb {
  std::string name;  // letters only
  // Appends the verb's text for `record`; `param` is the text in parentheses, or empty.
  std::function<void(const Record& record, std::string_view param, std::string& out)> fn;
};

class PatternFormatter;

// Compiles `pattern`. Errors (cause kErrBadPattern): a "%" at the end, no letter after "%",
// a verb name that is not known, a parameter without its ")".
Result<std::shared_ptr<const PatternFormatter>> ParsePattern(
    std::string_view pattern, std::span<const PatternVerb> extra = {});

class PatternFormatter final : public Formatter {
 public:
  void Format(const Record& record, std::string& out) const override;

  struct Part;  // one literal or verb

  explicit PatternFormatter(std::vector<Part> parts, std::string cwd);
  ~PatternFormatter() override;

 private:
  std::vector<Part> parts_;
  std::string cwd_;  // the working directory when the pattern was parsed, for RelFile
};

}  // namespace qx::log
