// Where log lines go.
#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/log/level.h"
#include "platform/log/record.h"

namespace qx::log {

// A destination of log lines. The logger's one writer thread calls a receiver's operations,
// so an implementation needs no locking of its own unless others touch its state too. Errors
// a receiver returns (and exceptions it throws) are dropped: the line is lost to that
// receiver and logging goes on.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // Takes one record; `line` is the record as the logger's formatter wrote it, line end
  // included. A receiver filters by its own level here when it has one.
  virtual qx::Error Receive(const Record& record, std::string_view line) = 0;
  // Pushes out whatever the receiver holds back. Called when the queue runs empty and by
  // log::Flush, which returns only after every receiver's Flush returned.
  virtual qx::Error Flush() { return qx::Error(); }
  // Ends the receiver; called once when it is removed from the logger by SetReceivers or
  // ClearReceivers (after a flush).
  virtual qx::Error Close() { return qx::Error(); }
};

// Writes lines of `min_level` and above to the standard output (through stdio, so a report
// printed with stdio after log::Flush follows the lines).
class ConsoleReceiver final : public Receiver {
 public:
  explicit ConsoleReceiver(Level min_level = Level::kTrace) : min_level_(min_level) {}
  qx::Error Receive(const Record& record, std::string_view line) override;
  qx::Error Flush() override;

 private:
  Level min_level_;
};

}  // namespace qx::log
