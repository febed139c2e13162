#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/pattern.h"
#include "tests/testing/matchers.h"

namespace qx::log {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

using namespace std::chrono_literals;

// Keeps every record and line it receives; optionally holds each Receive until opened.
class Capture : public Receiver {
 public:
  struct Got {
    Record record;
    std::string line;
  };

  qx::Error Receive(const Record& record, std::string_view line) override {
    {
      std::unique_lock lock(mu_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      got_.push_back({record, std::string(line)});
    }
    if (delay_ > 0us) std::this_thread::sleep_for(delay_);
    return qx::Error();
  }
  qx::Error Flush() override {
    flushes_.fetch_add(1);
    return qx::Error();
  }
  qx::Error Close() override {
    closed_.fetch_add(1);
    return qx::Error();
  }

  void Hold() {
    std::lock_guard lock(mu_);
    open_ = false;
    entered_ = false;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until a Receive call has begun (and is held, when held).
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void set_delay(std::chrono::microseconds d) { delay_ = d; }

  std::vector<Got> got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  int closed() const { return closed_.load(); }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  bool entered_ = false;
  std::vector<Got> got_;
  std::chrono::microseconds delay_{0};
  std::atomic<int> flushes_{0};
  std::atomic<int> closed_{0};
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = std::make_shared<Capture>();
    SetReceivers({capture_});
    SetLevel(Level::kTrace);
  }
  void TearDown() override {
    capture_->Open();
    SetReceivers({std::make_shared<ConsoleReceiver>()});
    SetLevel(Level::kInfo);
  }
  std::shared_ptr<Capture> capture_;
};

TEST(LevelTest, ParseAndNames) {
  struct {
    std::string_view text;
    Level want;
  } ok[] = {
      {"trace", Level::kTrace}, {"debug", Level::kDebug},       {"info", Level::kInfo},
      {"INFO", Level::kInfo},   {"warn", Level::kWarn},         {"Warning", Level::kWarn},
      {"error", Level::kError}, {"critical", Level::kCritical}, {"off", Level::kOff},
  };
  for (const auto& tc : ok) {
    Result<Level> got = ParseLevel(tc.text);
    ASSERT_TRUE(got.has_value()) << tc.text;
    EXPECT_EQ(*got, tc.want) << tc.text;
  }
  for (std::string_view bad : {"", "verbose", "inf", "warn "}) {
    Result<Level> got = ParseLevel(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_THAT(got.error(), ErrorIs(kErrUnknownLevel));
    EXPECT_EQ(got.error().Message(), "unknown log level \"" + std::string(bad) + "\"");
  }
  EXPECT_EQ(LevelTag(Level::kTrace), "TRC");
  EXPECT_EQ(LevelTag(Level::kDebug), "DBG");
  EXPECT_EQ(LevelTag(Level::kWarn), "WRN");
  EXPECT_EQ(LevelTag(Level::kError), "ERR");
  EXPECT_EQ(LevelTag(Level::kCritical), "CRT");
  EXPECT_EQ(LevelName(Level::kWarn), "warn");
}

Record FixedRecord() {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  Record r;
  r.time = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + 999ms;
  r.level = Level::kWarn;
  r.file = "/src/platform/log/main.cpp";
  r.line = 42;
  r.function = "void qx::app::App::Run(int)";
  r.message = "say \"hi\"";
  return r;
}

TEST(FormatterTest, DefaultLine) {
  Record r = FixedRecord();
  r.level = Level::kInfo;
  r.message = "hello world";
  std::string out = "keep:";
  DefaultFormatter().Format(r, out);
  EXPECT_EQ(out, "keep:[05-01 09:05:07] [INF] [main.cpp:42] hello world\n");
  r.file = "plain.cpp";
  r.level = Level::kError;
  r.line = 0;
  r.message = "";
  out.clear();
  DefaultFormatter().Format(r, out);
  EXPECT_EQ(out, "[05-01 09:05:07] [ERR] [plain.cpp:0] \n");
}

TEST(PatternTest, Verbs) {
  Record r = FixedRecord();
  std::time_t secs = std::chrono::system_clock::to_time_t(r.time);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char utc_time[16];
  std::strftime(utc_time, sizeof(utc_time), "%H:%M:%S", &utc);
  const PatternVerb quote_free{"EscapedMsg",
                               [](const Record& rec, std::string_view, std::string& out) {
                                 for (char c : rec.message)
                                   out += c == '"' ? "\u201d" : std::string(1, c);
                               }};
  struct {
    std::string_view pattern;
    std::string want;
  } cases[] = {
      {"%Msg", "say \"hi\""},
      {"%EscapedMsg", "say \u201dhi\u201d"},  // a verb of the caller's own
      {"%Level %LEVEL %Lev %LEV %l", "Warn WARN Wrn WRN w"},
      {"%Date|%Date(%m-%d)|%Time", "2024-05-01|05-01|09:05:07"},
      {"%UTCTime", utc_time},
      {"%Ns", std::to_string(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(r.time.time_since_epoch())
                      .count())},
      {"%File:%Line %FullPath", "main.cpp:42 /src/platform/log/main.cpp"},
      {"%Func|%FuncShort", "void qx::app::App::Run(int)|Run"},
      {"a%nb%tc%%d", "a\nb\tc%d"},
      {"%Msgs %Linex", "say \"hi\"s 42x"},  // the longest name, then literal letters
      {"%EscM(31)x%EscM", "\x1b[31mxWRONG_ESCAPE"},
      {"no verbs", "no verbs"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.pattern);
    auto f = ParsePattern(tc.pattern, std::span(&quote_free, 1));
    ASSERT_THAT(f, IsOk());
    std::string out;
    (*f)->Format(r, out);
    EXPECT_EQ(out, tc.want);
  }
  // The default pattern prints what the default formatter prints.
  auto def = ParsePattern(kDefaultPattern);
  ASSERT_TRUE(def.has_value());
  for (Level level : {Level::kTrace, Level::kInfo, Level::kCritical}) {
    r.level = level;
    std::string a, b;
    (*def)->Format(r, a);
    DefaultFormatter().Format(r, b);
    EXPECT_EQ(a, b);
  }
  r.level = Level::kOff;
  std::string off;
  (*ParsePattern("%Level %LEV %l"))->Format(r, off);
  EXPECT_EQ(off, "WRONG_LOGLEVEL WRONG_LOGLEVEL WRONG_LOGLEVEL");
}

TEST(PatternTest, Errors) {
  struct {
    std::string_view pattern;
    std::string_view want;
  } cases[] = {
      {"%Msg%", "bad log line pattern \"%Msg%\": a verb is missing after the last %"},
      {"%1", "bad log line pattern \"%1\": no verb name after % at 1"},
      {"[%Bogus]", "bad log line pattern \"[%Bogus]\": unknown verb \"Bogus\""},
      {"%Date(%m", "bad log line pattern \"%Date(%m\": a parameter without its \")\""},
  };
  for (const auto& tc : cases) {
    auto f = ParsePattern(tc.pattern);
    ASSERT_FALSE(f.has_value()) << tc.pattern;
    EXPECT_THAT(f.error(), ErrorIs(kErrBadPattern));
    EXPECT_EQ(f.error().Message(), tc.want);
  }
}

TEST_F(LogTest, CapturesCallerLocationAndFormatsMessages) {
  const uint32_t line = __LINE__ + 1;
  Infof("user %s has %d items", "ann", 3);
  Warn("plain ", 7);
  Flush();
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].record.level, Level::kInfo);
  EXPECT_EQ(BaseName(got[0].record.file), "log_test.cpp");
  EXPECT_EQ(got[0].record.line, line);
  EXPECT_NE(std::string_view(got[0].record.function).find("CapturesCallerLocation"),
            std::string_view::npos);
  EXPECT_EQ(got[0].record.message, "user ann has 3 items");
  std::string tail = "] [INF] [log_test.cpp:" + std::to_string(line) + "] user ann has 3 items\n";
  ASSERT_GE(got[0].line.size(), tail.size());
  EXPECT_EQ(got[0].line.substr(got[0].line.size() - tail.size()), tail);
  EXPECT_EQ(got[1].record.level, Level::kWarn);
  EXPECT_EQ(got[1].record.line, line + 1);
  EXPECT_EQ(got[1].record.message, "plain 7");
}

TEST_F(LogTest, EveryFormKeepsItsLevel) {
  Tracef("a");
  Debugf("b");
  Infof("c");
  Warnf("d");
  Errorf("e");
  Criticalf("f");
  Trace("g");
  Debug("h");
  Info("i");
  Warn("j");
  Error("k");
  Critical("l");
  Logf(Level::kWarn, "m");
  Flush();
  const Level want[] = {Level::kTrace, Level::kDebug, Level::kInfo,
                        Level::kWarn,  Level::kError, Level::kCritical};
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), 13u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(got[i].record.level, want[i % 6]) << i;
    EXPECT_EQ(got[i].record.message, std::string(1, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(got[12].record.level, Level::kWarn);
}

// Counts how often it is formatted.
struct Counted {
  std::atomic<int>* count;
};
void QxFormat(std::string& out, const Counted& c, const format::Spec&) {
  c.count->fetch_add(1);
  out += "counted";
}

TEST_F(LogTest, LevelFiltersBeforeFormatting) {
  std::atomic<int> formatted{0};
  Counted c{&formatted};
  SetLevel(Level::kWarn);
  EXPECT_EQ(GetLevel(), Level::kWarn);
  EXPECT_FALSE(Enabled(Level::kInfo));
  EXPECT_TRUE(Enabled(Level::kWarn));
  EXPECT_TRUE(Enabled(Level::kCritical));
  EXPECT_FALSE(Enabled(Level::kOff));
  Infof("%v", c);
  Info("x", c);
  Debugf("%v", c);
  EXPECT_EQ(formatted.load(), 0);
  Warnf("%v", c);
  Errorf("%v", c);
  EXPECT_EQ(formatted.load(), 2);
  SetLevel(Level::kOff);
  EXPECT_FALSE(Enabled(Level::kCritical));
  Criticalf("%v", c);
  Flush();
  EXPECT_EQ(formatted.load(), 2);
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].record.message, "counted");
  EXPECT_EQ(got[1].record.level, Level::kError);
}

TEST(DebugSwitchTest, SetAndGet) {
  EXPECT_FALSE(DebugSwitch());
  SetDebugSwitch(true);
  EXPECT_TRUE(DebugSwitch());
  SetDebugSwitch(false);
  EXPECT_FALSE(DebugSwitch());
}

TEST_F(LogTest, OrderIsKeptPerThreadAndNothingIsLost) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;  // 12000 lines: the queue fills, so callers must wait
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Infof("%d %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  Flush();
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  for (const auto& g : got) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(g.record.message.c_str(), "%d %d", &t, &i), 2) << g.record.message;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
}

TEST_F(LogTest, FlushWaitsUntilEveryQueuedLineIsWritten) {
  // A slow receiver: a flush must not return while lines are still on their way.
  capture_->set_delay(200us);
  for (int i = 0; i < 300; ++i) Infof("line %d", i);
  Flush();
  EXPECT_EQ(capture_->size(), 300u);

  // A receiver held inside Receive: Flush stays blocked until it is let go.
  capture_->set_delay(0us);
  capture_->Hold();
  Infof("held");
  capture_->WaitEntered();
  std::atomic<bool> returned{false};
  std::thread flusher([&] {
    Flush();
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  capture_->Open();
  flusher.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(capture_->got().back().record.message, "held");
}

TEST_F(LogTest, FullQueueMakesCallersWaitWithoutLosingLines) {
  capture_->Hold();
  Infof("first");
  capture_->WaitEntered();  // the writer is stuck on this line; the queue fills behind it
  constexpr size_t kMore = kQueueCapacity + 50;
  std::atomic<size_t> queued{0};
  std::thread producer([&] {
    for (size_t i = 0; i < kMore; ++i) {
      Infof("%d", i);
      queued.fetch_add(1);
    }
  });
  // Wait until the producer has filled the queue and is blocked on the next line.
  for (int i = 0; i < 2000 && queued.load() < kQueueCapacity; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(queued.load(), kQueueCapacity);
  capture_->Open();
  producer.join();
  Flush();
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), kMore + 1);
  EXPECT_EQ(got.back().record.message, std::to_string(kMore - 1));
}

TEST_F(LogTest, ReceiverChangesTakeTheirPlaceInTheQueue) {
  auto second = std::make_shared<Capture>();
  Infof("one");
  SetReceivers({second});  // "one" still goes to the first receiver, which is then closed
  EXPECT_EQ(capture_->closed(), 1);
  Infof("two");
  AddReceiver(capture_);
  Infof("three");
  Flush();
  ASSERT_EQ(capture_->size(), 2u);
  EXPECT_EQ(capture_->got()[0].record.message, "one");
  EXPECT_EQ(capture_->got()[1].record.message, "three");
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ(second->got()[0].record.message, "two");
  ClearReceivers();
  EXPECT_EQ(second->closed(), 1);
  EXPECT_EQ(capture_->closed(), 2);
  Infof("nowhere");
  Flush();
  EXPECT_EQ(capture_->size(), 2u);
}

// Prints only the message and the level.
class ShortFormatter : public Formatter {
 public:
  void Format(const Record& r, std::string& out) const override {
    out += LevelTag(r.level);
    out += ":" + r.message + "\n";
  }
};

TEST_F(LogTest, FormatterCanBeReplaced) {
  SetFormatter(std::make_shared<ShortFormatter>());
  Warnf("w %d", 1);
  SetFormatter(nullptr);
  Infof("default");
  Flush();
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, "WRN:w 1\n");
  EXPECT_NE(got[1].line.find("] [INF] [log_test.cpp:"), std::string::npos);
}

// Logs and flushes from inside Receive and Flush, as a receiver that reports its own trouble
// would.
class Chatty : public Receiver {
 public:
  qx::Error Receive(const Record& r, std::string_view) override {
    if (r.message == "outer") {
      Warnf("inner");
      log::Flush();  // returns at once on the writer thread
    }
    return qx::Error();
  }
  qx::Error Flush() override {
    if (report_flush_.exchange(false)) Warnf("from flush");
    return qx::Error();
  }
  void ReportNextFlush() { report_flush_ = true; }

 private:
  std::atomic<bool> report_flush_{false};
};

TEST_F(LogTest, ReceiverMayLogWithoutDeadlock) {
  AddReceiver(std::make_shared<Chatty>());
  Infof("outer");
  Flush();  // also waits for "inner", which the receiver logged while writing "outer"
  std::vector<Capture::Got> got = capture_->got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].record.message, "outer");
  EXPECT_EQ(got[1].record.message, "inner");
}

TEST_F(LogTest, FlushWaitsForLinesReceiversLogWhileFlushing) {
  auto chatty = std::make_shared<Chatty>();
  AddReceiver(chatty);
  for (int round = 0; round < 50; ++round) {
    Infof("line %d", round);
    chatty->ReportNextFlush();
    Flush();
    // The receivers' Flush runs when the queue runs dry or at the marker; either way the line
    // it logs is written before this Flush returns.
    std::vector<Capture::Got> got = capture_->got();
    ASSERT_EQ(got.size(), size_t(2 * (round + 1))) << "round " << round;
    EXPECT_TRUE(got[got.size() - 1].record.message == "from flush" ||
                got[got.size() - 2].record.message == "from flush")
        << "round " << round;
  }
}

}  // namespace
}  // namespace qx::log
