// Byte writers for log receivers: the console and the discarding writer.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/io/io.h"

namespace qx::logging::logger {

// Writes to the standard output through stdio, so a report printed with stdio after a log
// flush follows the lines.
class ConsoleWriter final : public io::Writer {
 public:
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> data) override;
  // Pushes what stdio holds back to the terminal or pipe.
  Error Flush();
  std::string_view String() const { return "Console writer"; }
};

// The writer of the console receiver.
std::shared_ptr<ConsoleWriter> NewConsoleWriter();

// Discards every byte.
class EmptyLogger final : public io::Writer {
 public:
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char>) override { return size_t{0}; }
};

}  // namespace qx::logging::logger
