// Logger: a line printer for the statsd client's own messages.
//
//   client.Logger->Println("dialed", addr);   // "[StatsdClient] 2026/01/02 15:04:05 dialed ..."
//
// - Println prints its values in their plain forms with a blank between two, on one line.
// - NewStdoutLogger's lines go to standard output, each starting with the prefix and the local
//   date and time ("2006/01/02 15:04:05 "); one line is one write, so lines from several
//   threads never mix.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/format/format.h"

namespace qx::statsd {

class Logger {
 public:
  virtual ~Logger() = default;
  template <class... A>
  void Println(const A&... values) {
    if constexpr (sizeof...(A) == 0) {
      PrintlnArgs({});
    } else {
      const format::Arg list[] = {format::Arg(values)...};
      PrintlnArgs(list);
    }
  }

 protected:
  virtual void PrintlnArgs(std::span<const format::Arg> values) = 0;
};

// A Logger printing to standard output, every line starting with `prefix`.
std::shared_ptr<Logger> NewStdoutLogger(std::string prefix);

}  // namespace qx::statsd
