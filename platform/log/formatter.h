// Turning records into lines.
#pragma once

#include <string>

#include "platform/log/record.h"

namespace qx::log {

// Appends one record as a line (line end included) to `out`. Shared by every receiver and
// called by the logger's writer thread; implementations must be safe to call from any thread.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual void Format(const Record& record, std::string& out) const = 0;
};

// The default line: three bracketed fields separated by blanks (the local month-day date and
// time of day, the three-letter level, the source file's base name and line joined by ':'),
// a blank, the message and a line end:
//   [05-01 10:20:30] [INF] [main.cpp:42] message
class DefaultFormatter final : public Formatter {
 public:
  void Format(const Record& record, std::string& out) const override;
};

}  // namespace qx::log
