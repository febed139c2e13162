// Collects the log lines of a test.
//
//   qx::testing::LogCapture logs(qx::log::Level::kDebug);   // logger level lowered meanwhile
//   Run();
//   EXPECT_THAT(logs.Messages(), Contains("gateway is started, listening on [127.0.0.1:80]"));
//
// - While the object lives it is one more receiver of the process's logger and the logger's
//   level is `level`; the earlier level is restored and the receiver removed afterwards.
// - Messages() flushes the logger first, so every line logged before the call is in it; the
//   messages are the formatted texts without the line prefix, in logging order.
// - Messages(level) keeps the lines of one level; Lines() gives the lines as the logger's
//   pattern wrote them (prefix and line end included).
// - Safe from any thread (the logger's writer thread fills it).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/level.h"

namespace qx::testing {

class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::kTrace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Messages() const;
  // The messages of the lines logged at `level`.
  std::vector<std::string> Messages(log::Level level) const;
  // The lines whole, as the logger formatted them.
  std::vector<std::string> Lines() const;
  // The lines, each as its level tag, a space and the message ("ERR disk full"), whose text
  // so written contains `part`.
  std::vector<std::string> Matching(std::string_view part) const;
  // The messages joined, each followed by "\n".
  std::string Text() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  log::Level previous_;
};

}  // namespace qx::testing
