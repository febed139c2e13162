#include "framework/lib/http/httputil/pipe_conns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"

namespace qx::http::httputil {
namespace {

using ::qx::testing::InRuntime;
using namespace std::chrono_literals;

std::string ReadSome(net::Conn& c, size_t room) {
  std::string buf(room, '\0');
  Result<size_t> n = c.Read(std::span<char>(buf.data(), buf.size()));
  if (!n) return "error: " + std::string(n.error().Message());
  buf.resize(*n);
  return buf;
}

TEST(PipeConns, SplitReadsAndWaitingRead) {
  InRuntime([] {
    PipeConns p;
    ASSERT_TRUE(p.Conn1().Write("abc"));
    EXPECT_EQ(ReadSome(p.Conn2(), 2), "ab");
    EXPECT_EQ(ReadSome(p.Conn2(), 2), "c");
    // Nothing queued: the read waits, here until its deadline.
    (void)p.Conn2().SetReadDeadline(runtime::Now() + 50ms);
    const runtime::Time start = runtime::Now();
    Result<size_t> n = p.Conn2().Read(std::span<char>(std::string(4, ' ').data(), 4));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), TimeoutError());
    EXPECT_TRUE(runtime::IsTimeout(n.error()));
    EXPECT_GE(runtime::Now() - start, 40ms);
  });
}

TEST(PipeConns, ReadGathersQueuedWritesAndWakesOnData) {
  InRuntime([] {
    PipeConns p;
    ASSERT_TRUE(p.Conn1().Write("ab"));
    ASSERT_TRUE(p.Conn1().Write("cd"));
    EXPECT_EQ(ReadSome(p.Conn2(), 10), "abcd");
    runtime::Spawn([&p] {
      runtime::Sleep(20ms);
      (void)p.Conn1().Write("late");
    });
    EXPECT_EQ(ReadSome(p.Conn2(), 10), "late");
  });
}

TEST(PipeConns, FifthWriteWaitsAndTimesOut) {
  InRuntime([] {
    PipeConns p;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.Conn1().Write("x"));
    (void)p.Conn1().SetWriteDeadline(runtime::Now() - 1ms);
    Result<size_t> n = p.Conn1().Write("y");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), TimeoutError());
    // A reader makes room; with the deadline removed the write goes through.
    (void)p.Conn1().SetWriteDeadline(runtime::kNoDeadline);
    runtime::Spawn([&p] {
      runtime::Sleep(20ms);
      (void)ReadSome(p.Conn2(), 1);
    });
    EXPECT_TRUE(p.Conn1().Write("z"));
  });
}

TEST(PipeConns, CloseDeliversQueuedDataThenEOF) {
  InRuntime([] {
    PipeConns p;
    ASSERT_TRUE(p.Conn1().Write("one"));
    ASSERT_TRUE(p.Conn1().Write("two"));
    p.Close();
    p.Close();
    EXPECT_EQ(ReadSome(p.Conn2(), 3), "one");
    EXPECT_EQ(ReadSome(p.Conn2(), 3), "two");
    Result<size_t> n = p.Conn2().Read(std::span<char>(std::string(4, ' ').data(), 4));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), io::kEOF);
    Result<size_t> w = p.Conn1().Write("late");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), kErrPipeClosed);
    EXPECT_EQ(w.error().Message(), "connection closed");
  });
}

TEST(PipeConns, DeadlineChangesReachAWaitingRead) {
  InRuntime([] {
    PipeConns p;
    // A deadline in the past makes a waiting read time out at once; the zero time removes it.
    (void)p.Conn2().SetReadDeadline(runtime::Now() - 1s);
    Result<size_t> n = p.Conn2().Read(std::span<char>(std::string(1, ' ').data(), 1));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), TimeoutError());
    (void)p.Conn2().SetReadDeadline(runtime::kNoDeadline);
    runtime::Spawn([&p] {
      runtime::Sleep(20ms);
      (void)p.Conn2().SetReadDeadline(runtime::Now() + 10ms);
    });
    const runtime::Time start = runtime::Now();
    n = p.Conn2().Read(std::span<char>(std::string(1, ' ').data(), 1));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), TimeoutError());
    EXPECT_LT(runtime::Now() - start, 2s);
  });
}

}  // namespace
}  // namespace qx::http::httputil
