#include "framework/lib/statsd/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "framework/lib/statsd/event/kinds.h"
#include "framework/lib/statsd/host.h"
#include "framework/lib/statsd/packer.h"
#include "framework/lib/statsd/test_collectors.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/matchers.h"

namespace qx::statsd {
namespace {

using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TcpCollector;
using testing::UdpCollector;

struct LineCase {
  const char* prefix;
  std::function<Error(StatsdClient&)> call;
  std::vector<std::string> datagrams;
};

TEST(StatsdClientTest, SingleLineForms) {
  const std::string host = HostName();
  const LineCase cases[] = {
      {"app.",
       [](StatsdClient& c) { return c.Incr("request.total", 3); },
       {"app.request.total:3|c"}},
      {"app.", [](StatsdClient& c) { return c.Incr("x", 0); }, {}},
      {"app.", [](StatsdClient& c) { return c.Decr("x", 0); }, {}},
      {"app.", [](StatsdClient& c) { return c.Decr("x", 4); }, {"app.x:-4|c"}},
      {"app.", [](StatsdClient& c) { return c.Timing("t", 12); }, {"app.t:12|ms"}},
      {"app.",
       [](StatsdClient& c) { return c.PrecisionTiming("t", 1500us); },
       {"app.t:1.500000|ms"}},
      {"app.", [](StatsdClient& c) { return c.Gauge("g", -5); }, {"app.g:0|g", "app.g:-5|g"}},
      {"app.", [](StatsdClient& c) { return c.Gauge("g", 5); }, {"app.g:5|g"}},
      {"app.", [](StatsdClient& c) { return c.GaugeDelta("g", 5); }, {"app.g:+5|g"}},
      {"app.", [](StatsdClient& c) { return c.GaugeDelta("g", -5); }, {"app.g:-5|g"}},
      {"app.", [](StatsdClient& c) { return c.FGauge("g", 1e6); }, {"app.g:1e+06|g"}},
      {"app.", [](StatsdClient& c) { return c.FGauge("g", -0.5); }, {"app.g:0|g", "app.g:-0.5|g"}},
      {"app.", [](StatsdClient& c) { return c.FGaugeDelta("g", 2.5); }, {"app.g:+2.5|g"}},
      {"app.", [](StatsdClient& c) { return c.FGaugeDelta("g", -0.0001); }, {"app.g:-0.0001|g"}},
      {"app.", [](StatsdClient& c) { return c.Absolute("a", 7); }, {"app.a:7|a"}},
      {"app.", [](StatsdClient& c) { return c.FAbsolute("a", 123456.0); }, {"app.a:123456|a"}},
      {"app.", [](StatsdClient& c) { return c.Total("n", -2); }, {"app.n:-2|t"}},
      // Prefix and name are placed as they are, never read as formats.
      {"%d.%s.", [](StatsdClient& c) { return c.Incr("%v%%", 1); }, {"%d.%s.%v%%:1|c"}},
      {"%HOST%.%HOST%.",
       [](StatsdClient& c) { return c.Incr("n.%HOST%.%HOST%", 1); },
       {host + ".%HOST%." + "n." + host + ".%HOST%:1|c"}},
      {"",
       [](StatsdClient& c) { return c.SendEvent(event::Gauge("%HOST%.g", -1)); },
       {host + ".g:0|g", host + ".g:-1|g"}},
  };
  runtime::Run([&] {
    UdpCollector collector;
    for (const LineCase& c : cases) {
      StatsdClient client(collector.Address(), c.prefix);
      ASSERT_THAT(client.CreateSocket(), IsOk());
      EXPECT_THAT(c.call(client), IsOk()) << c.prefix;
      // A marker after the case's lines shows that nothing else was sent.
      ASSERT_THAT(client.Total("end", 0), IsOk());
      std::vector<std::string> got = collector.Datagrams(c.datagrams.size() + 1);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), client.prefix() + "end:0|t");
      got.pop_back();
      EXPECT_THAT(got, ElementsAreArray(c.datagrams)) << c.prefix << " " << c.datagrams.size();
    }
  });
}

// The client's Logger prints on standard output, each line with the client's prefix and the
// local date and time; the client's own operations print nothing.
TEST(StatsdClientTest, LoggerPrintsPrefixedLinesOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  runtime::Run([] {
    StatsdClient client("127.0.0.1:1", "app.");
    EXPECT_EQ(client.Incr("x", 1), kErrNotConnected);
    client.Logger->Println("sent", 3, 1.5, "lines");
    client.Logger->Println();
  });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::MatchesRegex("\\[StatsdClient\\] [0-9]{4}/[0-9]{2}/[0-9]{2} "
                                           "[0-9]{2}:[0-9]{2}:[0-9]{2} sent 3 1.5 lines\n"
                                           "\\[StatsdClient\\] [0-9/]{10} [0-9:]{8} \n"))
      << out;
}

TEST(StatsdClientTest, TcpLinesEndWithNewline) {
  runtime::Run([] {
    TcpCollector collector;
    StatsdClient client(collector.Address(), "app.");
    ASSERT_THAT(client.CreateTCPSocket(), IsOk());
    EXPECT_EQ(client.protocol(), Protocol::kTCP);
    ASSERT_THAT(client.Incr("request.total", 3), IsOk());
    ASSERT_THAT(client.SendEvent(event::NewTiming("t", 4)), IsOk());
    EXPECT_THAT(collector.Lines(5),
                ElementsAre("app.request.total:3|c", "app.t.count:1|c", "app.t.avg:4|ms",
                            "app.t.min:4|ms", "app.t.max:4|ms"));
  });
}

TEST(StatsdClientTest, WithoutOrAfterClosingTheConnection) {
  runtime::Run([] {
    UdpCollector collector;
    StatsdClient client(collector.Address(), "app.");
    EXPECT_EQ(client.String(), collector.Address());
    EXPECT_EQ(client.Incr("x", 1), kErrNotConnected);
    EXPECT_EQ(client.SendEvent(event::Increment("x", 1)), kErrNotConnected);
    EXPECT_EQ(kErrNotConnected.Message(), "cannot send stats, not connected to StatsD server");
    EXPECT_THAT(client.Close(), IsOk());  // nothing to close

    ASSERT_THAT(client.CreateSocket(), IsOk());
    EXPECT_THAT(client.Close(), IsOk());
    // After Close writes fail as on the closed connection.
    EXPECT_EQ(client.Incr("x", 1), net::kErrClosed);
    EXPECT_EQ(client.Close(), net::kErrClosed);
    // A new socket replaces it.
    ASSERT_THAT(client.CreateSocket(), IsOk());
    EXPECT_THAT(client.Incr("x", 2), IsOk());
    EXPECT_THAT(collector.Datagrams(1), ElementsAre("app.x:2|c"));
  });
}

TEST(StatsdClientTest, DialErrors) {
  runtime::Run([] {
    const char* bad[] = {"no-port", "127.0.0.1:notaport", "host.invalid:8125"};
    for (const char* addr : bad) {
      StatsdClient client(addr, "");
      Error err = client.CreateSocket();
      EXPECT_TRUE(err) << addr;
      EXPECT_EQ(client.Incr("x", 1), kErrNotConnected) << addr;
    }
    // TCP to a port nobody listens on is refused; UDP cannot tell and succeeds.
    std::string closed_port;
    {
      TcpCollector gone;
      closed_port = gone.Address();
    }
    StatsdClient client(closed_port, "");
    EXPECT_TRUE(client.CreateTCPSocket());
    EXPECT_THAT(client.CreateSocket(), IsOk());
  });
}

// Packs lines of the given lengths (each "x...x:1|c" padded to the length) and gives the
// sizes of the packets.
std::vector<size_t> PacketSizes(std::vector<size_t> line_lengths, std::string_view terminator) {
  Packer packer("", terminator);
  for (size_t n : line_lengths) packer.Add(std::string(n - 4, 'x') + ":1|c");
  std::vector<size_t> sizes;
  for (const std::string& p : packer.Take()) sizes.push_back(p.size());
  return sizes;
}

TEST(PackerTest, PacketLimits) {
  // 100-byte lines: five to a packet (5*100 + 4 line breaks).
  EXPECT_THAT(PacketSizes(std::vector<size_t>(12, 100), ""), ElementsAre(504, 504, 201));
  // The first packet holds at most 511 bytes, later ones 512.
  EXPECT_THAT(PacketSizes({255, 255, 256, 255}, ""), ElementsAre(511, 512));
  EXPECT_THAT(PacketSizes({508, 5}, ""), ElementsAre(508, 5));
  EXPECT_THAT(PacketSizes({511}, ""), ElementsAre(511));
  // A line longer than a packet travels alone.
  EXPECT_THAT(PacketSizes({10, 600, 10}, ""), ElementsAre(10, 600, 10));
  // Over TCP every packet also ends with a line break.
  EXPECT_THAT(PacketSizes({100, 100}, "\n"), ElementsAre(202));
  EXPECT_THAT(PacketSizes({}, ""), IsEmpty());
}

TEST(PackerTest, FullLinesCarryPrefixAndHost) {
  EventTable table;
  table.emplace("Increment|%HOST%.a", std::make_unique<event::Increment>("%HOST%.a", 2));
  table.emplace("Gauge|b", std::make_unique<event::Gauge>("b", -1));
  Packer packer("p.", "");
  packer.AddEvents(table);
  EXPECT_THAT(packer.Take(), ElementsAre("p.b:0|g\np.b:-1|g\np." + HostName() + ".a:2|c"));
}

}  // namespace
}  // namespace qx::statsd
