#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "framework/core/logging/logger/escaped_msg.h"
#include "framework/core/logging/logger/level.h"
#include "framework/core/logging/logger/receivers.h"
#include "framework/core/logging/logger/set_logging.h"
#include "framework/core/logging/logger/writers.h"
#include "framework/core/rotate/registry.h"
#include "framework/core/rotate/rotate_test_files.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::logging::logger {
namespace {

using ::qx::testing::IsOk;
using qx::testing::TempDir;
using rotate::test_files::ListDir;

// Keeps the messages of the lines it receives.
class Messages : public log::Receiver {
 public:
  Error Receive(const log::Record& r, std::string_view) override {
    std::lock_guard lock(mu_);
    got_.push_back(std::string(log::LevelTag(r.level)) + " " + r.message);
    return Error();
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> got_;
};

TEST(ResolveLevelTest, ListedWordsInAnyCaseAndUnknownWordsAdmitEverythingWithAWarning) {
  auto messages = std::make_shared<Messages>();
  log::SetReceivers({messages});
  log::SetLevel(log::Level::kInfo);
  struct Case {
    std::string_view text;
    log::Level want;
  } cases[] = {
      {"trace", log::Level::kTrace},   {"DEBUG", log::Level::kDebug},
      {"Info", log::Level::kInfo},     {"WARN", log::Level::kWarn},
      {"error", log::Level::kError},   {"critical", log::Level::kCritical},
      {"off", log::Level::kOff},       {"verbose", log::Level::kTrace},
      {"warning", log::Level::kTrace},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveLevel(c.text), c.want) << c.text;
  log::Flush();
  EXPECT_EQ(messages->got(),
            (std::vector<std::string>{
                "WRN unknown log level \"verbose\": every level from trace up is logged",
                "WRN unknown log level \"warning\": every level from trace up is logged"}));
}

TEST(EscapedMsgTest, QuotesBecomeRightDoubleQuotationMarks) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \xE2\x80\x9Dhi\xE2\x80\x9D"},
      {"\"", "\xE2\x80\x9D"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendEscapedMessage(c.in, out);
    EXPECT_EQ(out, "<" + std::string(c.want)) << c.in;
  }
}

TEST(LogFilePathTest, NameAndDirectoryFallBack) {
  EXPECT_EQ(LogFilePath("quorlix", "/var/log/q/nodes/n1"), "/var/log/q/nodes/n1/quorlix.log");
  EXPECT_EQ(LogFilePath("", "/l/"), "/l/app.log");
  EXPECT_EQ(LogFilePath("quorlix", ""), "./log/quorlix.log");
}

class SetLoggingTest : public ::testing::Test {
 protected:
  // Logs one line at each level, flushes, and returns what reached the console.
  std::string LogEachLevel() {
    ::testing::internal::CaptureStdout();
    log::Trace("a trace line");
    log::Debug("a debug line");
    log::Info("an info line");
    log::Warn("a warn line");
    log::Error("an error line");
    log::Critical("a critical line");
    Flush();
    return ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    config::LoggingConfig quiet;
    quiet.disable_file_output = true;
    SetLogging(&quiet, "test", "");
  }
  TempDir dir_;
};

// The text with every run of digits written as one "#".
std::string DigitsFolded(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    if (!digit) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '#') {
      out.push_back('#');
    }
  }
  return out;
}

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(SetLoggingTest, LevelKeepsItsLinesInTheDefaultFormatOnConsoleAndFile) {
  config::LoggingConfig cfg;
  cfg.level = "WARN";
  SetLogging(&cfg, "quorlix", dir_.path());
  EXPECT_EQ(cfg.push_log_level, "info");  // defaults are written into the record
  EXPECT_EQ(cfg.func_pattern, "*");
  // The logger itself drops what no receiver keeps, before any formatting.
  EXPECT_FALSE(log::Enabled(log::Level::kInfo));
  EXPECT_TRUE(log::Enabled(log::Level::kWarn));

  std::string console = LogEachLevel();
  std::string file = dir_.Read("quorlix.log");
  EXPECT_EQ(console, file);
  EXPECT_EQ(DigitsFolded(file),
            "[#-# #:#:#] [WRN] [logger_test.cpp:#] a warn line\n"
            "[#-# #:#:#] [ERR] [logger_test.cpp:#] an error line\n"
            "[#-# #:#:#] [CRT] [logger_test.cpp:#] a critical line\n");
}

TEST_F(SetLoggingTest, OffPrintsNothingAndUnknownPrintsEverything) {
  config::LoggingConfig off;
  off.level = "off";
  off.disable_file_output = true;
  SetLogging(&off, "quorlix", dir_.path());
  EXPECT_EQ(LogEachLevel(), "");

  config::LoggingConfig verbose;
  verbose.level = "verbose";
  verbose.disable_file_output = true;
  SetLogging(&verbose, "quorlix", dir_.path());
  Flush();  // the warning about the word goes out before the capture
  EXPECT_EQ(CountLines(LogEachLevel()), 6);
  EXPECT_TRUE(ListDir(dir_.path()).empty());  // no file written
}

TEST_F(SetLoggingTest, TheWarningAboutAnUnknownWordReachesTheLogFile) {
  config::LoggingConfig cfg;
  cfg.level = "warning";
  ::testing::internal::CaptureStdout();
  SetLogging(&cfg, "quorlix", dir_.path());
  Flush();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(DigitsFolded(dir_.Read("quorlix.log")),
            "[#-# #:#:#] [WRN] [level.cpp:#] unknown log level \"warning\": every level from "
            "trace up is logged\n");
}

// Replacing the logger must not end the log file's mill: backups are still compressed.
TEST_F(SetLoggingTest, ASecondSetLoggingKeepsTheFilesMill) {
  config::LoggingConfig cfg;
  ::testing::internal::CaptureStdout();
  SetLogging(&cfg, "quorlix", dir_.path());
  log::Info("first");
  SetLogging(&cfg, "quorlix", dir_.path());
  log::Info("second");
  Flush();
  (void)::testing::internal::GetCapturedStdout();
  auto writer = rotate::GetFileHandler(LogFilePath("quorlix", dir_.path()), true, 0, kMaxBackups,
                                       kMaxFileSizeMB);
  runtime::Run([&] {
    ASSERT_THAT(writer->Rotate(), IsOk());
    auto compressed = [&] {
      for (const auto& n : ListDir(dir_.path())) {
        if (n.ends_with(".log.gz")) return true;
      }
      return false;
    };
    for (int i = 0; i < 5000 && !compressed(); ++i) runtime::Sleep(std::chrono::milliseconds(1));
    EXPECT_TRUE(compressed()) << ::testing::PrintToString(ListDir(dir_.path()));
  });
}

TEST_F(SetLoggingTest, FormatPatternWithEscapedMsgAndABadPatternFallsBack) {
  config::LoggingConfig cfg;
  cfg.disable_file_output = true;
  cfg.format = "%LEV \"%EscapedMsg\"%n";
  SetLogging(&cfg, "quorlix", "");
  ::testing::internal::CaptureStdout();
  log::Info("say \"hi\"");
  Flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "INF \"say \xE2\x80\x9Dhi\xE2\x80\x9D\"\n");

  cfg.format = "%Bogus";
  ::testing::internal::CaptureStdout();
  SetLogging(&cfg, "quorlix", "");
  const int line = __LINE__ + 1;
  log::Info("still logged");
  Flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("bad log line pattern \"%Bogus\": unknown verb \"Bogus\"\n")) << out;
  EXPECT_TRUE(
      out.ends_with("] [INF] [logger_test.cpp:" + std::to_string(line) + "] still logged\n"))
      << out;
}

TEST_F(SetLoggingTest, WebsocketReceiverFiltersAndHandsOnlyToAHandler) {
  std::vector<std::string> pushed;
  SetPushHandler([&](std::string_view msg, log::Level level, const log::Record&) {
    pushed.push_back(std::string(log::LevelTag(level)) + " " + std::string(msg));
  });
  config::LoggingConfig cfg;
  cfg.level = "off";
  cfg.disable_file_output = true;
  cfg.realtime = true;
  cfg.push_log_level = "debug";
  cfg.message_pattern = "*keep*";
  SetLogging(&cfg, "quorlix", "");
  EXPECT_TRUE(log::Enabled(log::Level::kDebug));
  log::Trace("keep: below the push level");
  log::Debug("keep this");
  log::Info("drop this");
  log::Warnf("keep %s", std::string(400, 'x'));
  Flush();
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0], "DBG keep this");
  EXPECT_EQ(pushed[1], "WRN keep " + std::string(295, 'x') + "...");

  // Without a handler nothing is handed on.
  SetPushHandler(nullptr);
  SetLogging(&cfg, "quorlix", "");
  log::Debug("keep this too");
  Flush();
  EXPECT_EQ(pushed.size(), 2u);
}

TEST(ReceiversTest, ConsoleWriterAndWebsocketReceiver) {
  std::shared_ptr<ConsoleWriter> console = NewConsoleWriter();
  EXPECT_EQ(console->String(), "Console writer");
  ::testing::internal::CaptureStdout();
  Result<size_t> n = console->Write("a line\n");
  ASSERT_THAT(console->Flush(), IsOk());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a line\n");
  EXPECT_EQ(n.value_or(0), 7u);

  // The websocket receiver hands on what passes its level and its file pattern.
  config::LoggingConfig cfg;
  cfg.file_pattern = "keep_*.cpp";
  std::vector<std::string> got;
  WebsocketReceiver receiver(
      cfg, log::Level::kWarn,
      [&](std::string_view msg, log::Level, const log::Record&) { got.emplace_back(msg); });
  struct Case {
    log::Level level;
    const char* file;
    const char* message;
  } cases[] = {
      {log::Level::kWarn, "src/keep_me.cpp", "handed on"},
      {log::Level::kInfo, "src/keep_me.cpp", "below the level"},
      {log::Level::kError, "src/other.cpp", "another file"},
  };
  for (const Case& c : cases) {
    ASSERT_THAT(receiver.Receive({.level = c.level, .file = c.file, .message = c.message}, ""),
                IsOk());
  }
  EXPECT_EQ(got, std::vector<std::string>{"handed on"});
}

TEST(SetLoggingPanicTest, NoConfigRaises) {
  try {
    SetLogging(nullptr, "quorlix", "");
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "empty logging config");
  }
}

}  // namespace
}  // namespace qx::logging::logger
