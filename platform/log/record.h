// One log record: what a call to the logger captured, before it is turned into a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/log/level.h"

namespace qx::log {

struct Record {
  std::chrono::system_clock::time_point time;  // when the call was made
  Level level = Level::kInfo;
  const char* file = "";      // the caller's source file as the compiler named it
  uint32_t line = 0;          // the caller's line
  const char* function = "";  // the caller's function as the compiler names it
  std::string message;        // the formatted message, without a line end
};

// The part of `path` after its last '/'.
std::string_view BaseName(std::string_view path);
// The unqualified name of a function as the compiler writes it: "Run" for
// "void qx::app::App::Run(int)", "main" for "int main()".
std::string_view ShortFunctionName(std::string_view full);

}  // namespace qx::log
