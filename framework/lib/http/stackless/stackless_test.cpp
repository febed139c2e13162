#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "framework/lib/http/stackless/func.h"
#include "framework/lib/http/stackless/writer.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::http::stackless {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

TEST(FuncTest, RunsOnWorkerAndRefusesWhenQueueIsFull) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  auto f = NewFunc(
      [&](void* ctx) {
        if (ctx != nullptr) {
          started.store(true);
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ran.fetch_add(1);
      },
      1, 1);
  int marker = 0;
  std::thread busy([&] { EXPECT_TRUE((*f)(&marker)); });  // occupies the only worker
  while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Two callers race for the one queue place: one waits in the queue, the other is refused at
  // once, whichever comes first.
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  auto call = [&] { ((*f)(nullptr) ? accepted : refused).fetch_add(1); };
  std::thread first(call);
  std::thread second(call);
  while (refused.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(accepted.load(), 0);  // the queued one still waits behind the busy worker
  release.store(true);
  busy.join();
  first.join();
  second.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_THROW(NewFunc(nullptr), Panic);
}

// A "compressor" that upper-cases what it is given and holds back the last byte of each write
// until Flush or Close, so that the test sees output handed over step by step.
class HoldBackWriter final : public Writer {
 public:
  explicit HoldBackWriter(io::Writer* w) : w_(w) {}
  using Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    std::string s = held_ + std::string(p.data(), p.size());
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    held_ = s.empty() ? "" : s.substr(s.size() - 1);
    if (s.size() > 1) (void)w_->Write(std::string_view(s).substr(0, s.size() - 1));
    return p.size();
  }
  Error Flush() override {
    if (!held_.empty()) (void)w_->Write(std::string_view(held_));
    held_.clear();
    return Error();
  }
  Error Close() override {
    (void)Flush();
    (void)w_->Write(std::string_view("|end"));
    return Error();
  }
  void Reset(io::Writer* w) override {
    w_ = w;
    held_.clear();
  }

 private:
  io::Writer* w_;
  std::string held_;
};

class Sink final : public io::Writer {
 public:
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    out.append(p.data(), p.size());
    ++writes;
    return p.size();
  }
  std::string out;
  int writes = 0;
};

TEST(WriterTest, EachStepHandsItsOutputToTheTarget) {
  Sink sink;
  auto w = NewWriter(&sink,
                     [](io::Writer* staging) { return std::make_unique<HoldBackWriter>(staging); });
  ASSERT_EQ(*w->Write(std::string_view("abc")), 3u);
  EXPECT_EQ(sink.out, "AB");
  ASSERT_EQ(*w->Write(std::string_view("d")), 1u);
  EXPECT_EQ(sink.out, "ABC");
  ASSERT_THAT(w->Flush(), IsOk());
  EXPECT_EQ(sink.out, "ABCD");
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(sink.out, "ABCD|end");

  Sink other;
  w->Reset(&other);
  ASSERT_EQ(*w->Write(std::string_view("xy")), 2u);
  ASSERT_THAT(w->Close(), IsOk());
  EXPECT_EQ(other.out, "XY|end");
  EXPECT_EQ(sink.out, "ABCD|end");
}

TEST(WriterTest, CallersOnTasksParkWhileWorkersRun) {
  // Many tasks on few processor threads compress at once; each gets its own output.
  runtime::SetProcessors(2);
  std::vector<std::string> outs(16);
  InRuntime([&] {
    runtime::WaitGroup wg;
    for (size_t i = 0; i < outs.size(); ++i) {
      wg.Add(1);
      runtime::Spawn([&, i] {
        Sink sink;
        auto w = NewWriter(
            &sink, [](io::Writer* staging) { return std::make_unique<HoldBackWriter>(staging); });
        std::string text = "task" + std::to_string(i);
        for (int k = 0; k < 20; ++k) EXPECT_TRUE(w->Write(std::string_view(text)).has_value());
        EXPECT_THAT(w->Close(), IsOk());
        outs[i] = sink.out;
        wg.Done();
      });
    }
    wg.Wait();
  });
  for (size_t i = 0; i < outs.size(); ++i) {
    std::string want;
    for (int k = 0; k < 20; ++k) want += "TASK" + std::to_string(i);
    EXPECT_EQ(outs[i], want + "|end");
  }
}

}  // namespace
}  // namespace qx::http::stackless
