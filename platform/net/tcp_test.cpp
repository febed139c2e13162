#include "platform/net/tcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/bufio/reader.h"
#include "platform/net/dns.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::net {
namespace {

using ::qx::testing::InRuntime;
using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using runtime::Now;
using runtime::Spawn;

class TCPTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::SetProcessors(2); }

  static std::unique_ptr<Listener> Listen() {
    Result<std::unique_ptr<Listener>> l = Listener::Listen("127.0.0.1:0");
    EXPECT_THAT(l, IsOk());
    return std::move(*l);
  }
  static std::unique_ptr<TCPConn> Dial(const Listener& l) {
    DialOptions opts;
    opts.deadline = Now() + 5s;
    Result<std::unique_ptr<TCPConn>> c = DialTCP(l.LocalAddr().ToString(), opts);
    EXPECT_THAT(c, IsOk());
    return c ? std::move(*c) : nullptr;
  }
};

TEST_F(TCPTest, LoopbackEchoThroughBufferedReader) {
  InRuntime([] {
    auto l = Listen();
    Spawn([&l] {
      auto c = l->Accept(Now() + 5s);
      if (!c) return;
      char buf[64];
      for (;;) {
        Result<size_t> n = (*c)->Read(buf);
        if (!n || !(*c)->Write(std::span<const char>(buf, *n))) return;
      }
    });
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->RemoteAddr(), l->LocalAddr());
    EXPECT_EQ(c->LocalAddr().IP(), "127.0.0.1");
    EXPECT_FALSE(c->IsTLS());
    EXPECT_THAT(c->SetDeadline(Now() + 5s), IsOk());
    bufio::Reader r(c.get(), 64);
    // The line arrives in pieces; Peek waits until it is whole.
    ASSERT_TRUE(c->Write(std::string_view("hello, ")));
    ASSERT_TRUE(c->Write(std::string_view("world\n")));
    Result<std::string_view> line = r.Peek(13);
    ASSERT_THAT(line, IsOk());
    EXPECT_EQ(*line, "hello, world\n");
    EXPECT_THAT(c->CloseWrite(), IsOk());
    ASSERT_TRUE(r.Discard(13));
    EXPECT_EQ(r.Peek(1).error(), io::kEOF);
  });
}

TEST_F(TCPTest, BothEndsNameTheSameAddresses) {
  // The addresses a dial and an accept record, ports included, are the two ends of one
  // connection, and the descriptors they register are non-blocking.
  InRuntime([] {
    auto l = Listen();
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    Result<std::unique_ptr<TCPConn>> a = l->Accept(Now() + 5s);
    ASSERT_THAT(a, IsOk());
    EXPECT_EQ(c->RemoteAddr(), l->LocalAddr());
    EXPECT_EQ((*a)->LocalAddr(), l->LocalAddr());
    EXPECT_EQ((*a)->RemoteAddr(), c->LocalAddr());
    EXPECT_NE(c->LocalAddr().port(), 0);
    for (int fd : {c->fd(), (*a)->fd()}) EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  });
}

TEST_F(TCPTest, ReadAndWriteDeadlines) {
  InRuntime([] {
    auto l = Listen();
    runtime::Event done;
    Spawn([&] {
      auto c = l->Accept(Now() + 5s);  // accepts, then neither reads nor writes
      done.Wait(Now() + 10s);
    });
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    char buf[16];
    runtime::Time start = Now();
    EXPECT_THAT(c->SetReadDeadline(start + 50ms), IsOk());
    Result<size_t> n = c->Read(buf);
    EXPECT_TRUE(IsTimeout(n.error())) << n.error().Message();
    EXPECT_EQ(n.error(), kErrTimeout);
    EXPECT_GE(Now() - start, 50ms);
    EXPECT_LT(Now() - start, 3s);
    // Sticky: the passed deadline fails the next read at once.
    start = Now();
    EXPECT_TRUE(IsTimeout(c->Read(buf).error()));
    EXPECT_LT(Now() - start, 1s);

    // A peer that never reads: writes fill the buffers and then time out.
    EXPECT_THAT(c->SetWriteDeadline(Now() + 100ms), IsOk());
    std::string chunk(256 * 1024, 'x');
    Error err;
    for (int i = 0; i < 10000 && !err; ++i) err = c->Write(std::string_view(chunk)).error();
    EXPECT_TRUE(IsTimeout(err)) << err.Message();
    done.Set();
  });
}

// A write cut by its deadline says how much went out: exactly the bytes the peer then reads.
TEST_F(TCPTest, AWriteCutByItsDeadlineTellsWhatWentOut) {
  InRuntime([] {
    auto l = Listen();
    runtime::Event reading, done;
    std::string got;
    Spawn([&] {
      auto c = l->Accept(Now() + 5s);  // reads nothing until the write has timed out
      reading.Wait(Now() + 10s);
      if (c) {
        (void)(*c)->SetReadDeadline(Now() + 10s);
        char buf[65536];
        for (;;) {
          Result<size_t> n = (*c)->Read(buf);
          if (!n) break;
          got.append(buf, *n);
        }
      }
      done.Set();
    });
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    std::string data(16 << 20, '\0');  // far more than the two ends hold
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    EXPECT_THAT(c->SetWriteDeadline(Now() + 200ms), IsOk());
    size_t sent = 12345;
    Result<size_t> n = c->WriteCounted(data, sent);
    EXPECT_TRUE(IsTimeout(n.error())) << n.error().Message();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
    EXPECT_THAT(c->Close(), IsOk());
    reading.Set();
    done.Wait(Now() + 15s);
    EXPECT_EQ(got.size(), sent);
    EXPECT_TRUE(got == std::string_view(data).substr(0, got.size()));

    // A write that completes says all of it.
    auto d = Dial(*l);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->WriteCounted(std::string_view("abc"), sent), 3u);
    EXPECT_EQ(sent, 3u);
  });
}

TEST_F(TCPTest, DialFailuresAreClear) {
  InRuntime([] {
    auto l = Listen();
    std::string addr = l->LocalAddr().ToString();
    EXPECT_THAT(l->Close(), IsOk());
    DialOptions opts;
    opts.deadline = Now() + 5s;
    Result<std::unique_ptr<TCPConn>> c = DialTCP(addr, opts);
    ASSERT_FALSE(c);
    EXPECT_FALSE(IsTimeout(c.error()));
    EXPECT_EQ(c.error().Message(), "dial tcp " + addr + ": connect: Connection refused");

    opts.deadline = Now() - 1ms;
    EXPECT_TRUE(IsTimeout(DialTCP(addr, opts).error()));
    EXPECT_FALSE(DialTCP("127.0.0.1", {}));           // no port
    EXPECT_FALSE(DialTCP("127.0.0.1:http-ish", {}));  // not a number
  });
}

// InputPending tells what waits to be read without taking it: nothing, bytes (which a read
// then gets whole), the peer's end, and a connection closed here.
TEST_F(TCPTest, InputPendingTellsWithoutTaking) {
  InRuntime([] {
    auto l = Listen();
    runtime::Event send, sent, end;
    Spawn([&] {
      auto c = l->Accept(Now() + 5s);
      if (!c) return;
      send.Wait(Now() + 5s);
      EXPECT_TRUE((*c)->Write(std::string_view("ab")));
      sent.Set();
      end.Wait(Now() + 5s);
      EXPECT_THAT((*c)->Close(), IsOk());
    });
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    auto pending_soon = [&c] {
      for (auto until = Now() + 5s; Now() < until; runtime::Sleep(1ms)) {
        if (c->InputPending()) return true;
      }
      return false;
    };
    EXPECT_FALSE(c->InputPending());
    send.Set();
    sent.Wait(Now() + 5s);
    EXPECT_TRUE(pending_soon());
    EXPECT_TRUE(c->InputPending());  // asking took nothing
    EXPECT_THAT(c->SetReadDeadline(Now() + 5s), IsOk());
    char buf[4];
    Result<size_t> n = c->Read(buf);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(std::string_view(buf, *n), "ab");
    EXPECT_FALSE(c->InputPending());
    end.Set();
    EXPECT_TRUE(pending_soon());
    EXPECT_EQ(c->Read(buf).error(), io::kEOF);
    EXPECT_THAT(c->Close(), IsOk());
    EXPECT_TRUE(c->InputPending());
  });
}

TEST_F(TCPTest, PeerResetIsRecognised) {
  InRuntime([] {
    auto l = Listen();
    runtime::Event accepted;
    Spawn([&] {
      auto c = l->Accept(Now() + 5s);
      if (!c) return;
      linger lg{1, 0};  // close with a reset
      setsockopt((*c)->fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      char buf[4];
      (void)(*c)->Read(buf);
      EXPECT_THAT((*c)->Close(), IsOk());
      accepted.Set();
    });
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Write(std::string_view("x")));
    accepted.Wait(Now() + 5s);
    EXPECT_THAT(c->SetReadDeadline(Now() + 5s), IsOk());
    char buf[4];
    Result<size_t> n = c->Read(buf);
    ASSERT_FALSE(n);
    EXPECT_TRUE(IsConnectionReset(n.error())) << n.error().Message();
  });
}

TEST_F(TCPTest, CloseWakesAcceptAndReaders) {
  InRuntime([] {
    auto l = Listen();
    auto c = Dial(*l);
    ASSERT_TRUE(c);
    runtime::Event a_done, r_done;
    Error accept_err, read_err;
    Spawn([&] {
      auto first = l->Accept(Now() + 5s);  // the dialed one
      accept_err = l->Accept().error();    // nothing more: parks until Close
      a_done.Set();
    });
    TCPConn* raw = c.get();
    Spawn([&] {
      char buf[4];
      read_err = raw->Read(buf).error();
      r_done.Set();
    });
    runtime::Sleep(10ms);
    EXPECT_THAT(l->Close(), IsOk());
    EXPECT_THAT(c->Close(), IsOk());
    EXPECT_TRUE(a_done.Wait(Now() + 5s));
    EXPECT_TRUE(r_done.Wait(Now() + 5s));
    EXPECT_EQ(accept_err, kErrClosed);
    EXPECT_EQ(read_err, kErrClosed);
    EXPECT_EQ(c->SetReadDeadline(Now()), Error());  // setting is still allowed
  });
}

TEST_F(TCPTest, LookupIP) {
  InRuntime([] {
    Result<std::vector<Addr>> ip = LookupIP("127.0.0.1", Now() + 1s);
    ASSERT_TRUE(ip);
    ASSERT_EQ(ip->size(), 1u);
    EXPECT_EQ((*ip)[0].IP(), "127.0.0.1");
    EXPECT_FALSE(LookupIP("::1", Now() + 1s, /*ipv4_only=*/true));
    Result<std::vector<Addr>> local = LookupIP("localhost", Now() + 5s, true);
    ASSERT_THAT(local, IsOk());
    EXPECT_EQ((*local)[0].IP(), "127.0.0.1");
    EXPECT_EQ(LookupIP("localhost", Now() - 1ms).error(), kErrTimeout);
  });
}

}  // namespace
}  // namespace qx::net
