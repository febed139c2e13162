#include "framework/plugins/stats_statsd/statsd_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/config/config.h"
#include "framework/core/env/env.h"
#include "framework/lib/statsd/test_collectors.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/matchers.h"

namespace qx::stats_statsd {
namespace {

using ::qx::testing::IsOk;
using statsd::testing::TcpCollector;
using statsd::testing::UdpCollector;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The collector's port as the section gives it.
int64_t PortOf(const std::string& address) {
  return std::stoll(address.substr(address.rfind(':') + 1));
}

StatsDConfig Enabled(const std::string& address) {
  StatsDConfig cfg;
  cfg.enabled = true;
  cfg.host = "127.0.0.1";
  cfg.port = PortOf(address);
  return cfg;
}

TEST(StatsDConfigTest, SectionOverDefaults) {
  StatsDConfig defaults;
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.host, "localhost");
  EXPECT_EQ(defaults.port, 8125);
  EXPECT_EQ(defaults.namespace_, "app.");
  EXPECT_EQ(defaults.protocol, "udp");
  EXPECT_EQ(defaults.interval_in_seconds, 1);
  EXPECT_EQ(defaults.buffer_size, 0);

  Result<config::Config> tree = config::NewConfigWithYAML(
      "statsd:\n  enabled: true\n  namespace: svc\n  protocol: TCP\n  buffer_size: -5\n"
      "  interval_in_seconds: 0\n",
      "test.yml");
  ASSERT_TRUE(tree) << tree.error().Message();
  StatsDConfig cfg;
  Result<bool> found = env::ParseConfigSection(*tree, "statsd", &cfg);
  ASSERT_TRUE(found && *found);
  EXPECT_TRUE(cfg.enabled);
  EXPECT_EQ(cfg.host, "localhost");  // not named: stays
  EXPECT_EQ(cfg.namespace_, "svc");
  EXPECT_EQ(cfg.protocol, "TCP");
  EXPECT_EQ(cfg.buffer_size, -5);
  EXPECT_EQ(cfg.interval_in_seconds, 0);

  StatsDConfig untouched;
  Result<bool> missing = env::ParseConfigSection(*tree, "nostatsd", &untouched);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(untouched.enabled);
}

TEST(StatsDModuleTest, DisabledOpensNothingAndRegistersNothing) {
  runtime::Run([] {
    const size_t providers = stats::ProviderCount();
    auto m = std::make_shared<StatsDModule>();
    EXPECT_EQ(m->Name(), "statsd");
    m->Setup();
    EXPECT_THAT(m->StartWith(StatsDConfig{}), IsOk());
    EXPECT_FALSE(m->inited());
    EXPECT_EQ(m->client(), nullptr);
    EXPECT_EQ(stats::ProviderCount(), providers);
    m->Timing("request", "duration", 5);  // no effect, no crash
    EXPECT_THAT(m->Stop(), IsOk());
  });
}

TEST(StatsDModuleTest, FacadeCallsReachTheCollectorAndStopSendsTheLastInterval) {
  runtime::Run([] {
    UdpCollector collector;
    auto m = std::make_shared<StatsDModule>();
    m->Timing("request", "duration", 99);  // before Start: no effect
    const size_t providers = stats::ProviderCount();
    ASSERT_THAT(m->StartWith(Enabled(collector.Address())), IsOk());
    EXPECT_TRUE(m->inited());
    EXPECT_EQ(stats::ProviderCount(), providers + 1);
    EXPECT_EQ(m->buffer()->buffer_size(), 100u);
    EXPECT_EQ(m->buffer()->flush_interval(), std::chrono::seconds(1));
    EXPECT_EQ(m->client()->protocol(), statsd::Protocol::kUDP);
    for (int64_t ms : {10, 20, 30}) {
      stats::Timing("request", "duration", ms);
      stats::Increment("request", {"total"});
      stats::Increment("request", {"200"});
    }
    stats::Increment("request", {"404"});
    EXPECT_THAT(m->Stop(), IsOk());
    EXPECT_THAT(collector.Lines(7),
                UnorderedElementsAre(
                    "app.request.duration.count:3|c", "app.request.duration.avg:20|ms",
                    "app.request.duration.min:10|ms", "app.request.duration.max:30|ms",
                    "app.request.total:3|c", "app.request.200:3|c", "app.request.404:1|c"));
  });
}

// The shell stops the modules when a signal comes, while a load run still ends the requests
// it has in flight; the program's end stops them once more. What was recorded between the two
// Stops is sent by the second, and nothing the first sent is sent again.
TEST(StatsDModuleTest, MetricsAfterAStopAreSentByTheNextStop) {
  runtime::Run([] {
    for (const char* protocol : {"udp", "tcp"}) {
      SCOPED_TRACE(protocol);
      UdpCollector udp;
      TcpCollector tcp;
      const bool over_tcp = std::string_view(protocol) == "tcp";
      StatsDConfig cfg = Enabled(over_tcp ? tcp.Address() : udp.Address());
      cfg.protocol = protocol;
      cfg.interval_in_seconds = 3600;  // no tick during the test
      auto m = std::make_shared<StatsDModule>();
      ASSERT_THAT(m->StartWith(cfg), IsOk());
      const auto lines = [&](size_t want) { return over_tcp ? tcp.Lines(want) : udp.Lines(want); };
      m->IncrementBy("request", "total", 3);
      EXPECT_THAT(m->Stop(), IsOk());
      EXPECT_THAT(lines(1), ElementsAre("app.request.total:3|c"));
      m->IncrementBy("request", "total", 2);
      m->Timing("request", "duration", 7);
      EXPECT_THAT(m->Stop(), IsOk());
      std::vector<std::string> all = lines(6);
      if (!over_tcp) all.insert(all.begin(), "app.request.total:3|c");  // read before
      EXPECT_THAT(all, UnorderedElementsAre(
                           "app.request.total:3|c", "app.request.total:2|c",
                           "app.request.duration.count:1|c", "app.request.duration.avg:7|ms",
                           "app.request.duration.min:7|ms", "app.request.duration.max:7|ms"));
      EXPECT_THAT(m->Stop(), IsOk());  // nothing new: nothing sent
      EXPECT_EQ(lines(0).size(), over_tcp ? 6u : 0u);
      EXPECT_EQ(m->buffer()->Dropped(), 0);
    }
  });
}

TEST(StatsDModuleTest, ProviderOperations) {
  runtime::Run([] {
    UdpCollector collector;
    auto m = std::make_shared<StatsDModule>();
    StatsDConfig cfg = Enabled(collector.Address());
    cfg.namespace_ = "svc";  // joined as it is, no "." added
    cfg.buffer_size = -5;
    ASSERT_THAT(m->StartWith(cfg), IsOk());
    EXPECT_EQ(m->buffer()->buffer_size(), 100u);
    m->IncrementBy("c", "k", 4);
    m->Decrement("c", "k");
    m->DecrementBy("c", "d", 2);
    m->Gauge("c", "g", -3);
    m->Absolute("c", "a", 8);
    Result<stats::Time> t = m->GetTimestamp("c", "k");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), "not support");
    m->RecordTimestamp("c", "k", stats::Time());
    EXPECT_EQ(m->Stat("c", "k"), 0);
    EXPECT_EQ(m->StatsAll(), "");
    EXPECT_THAT(m->Stop(), IsOk());
    EXPECT_THAT(collector.Lines(5), UnorderedElementsAre("svcc.k:3|c", "svcc.d:-2|c", "svcc.g:0|g",
                                                         "svcc.g:-3|g", "svcc.a:8|a"));
    // A second start of a started module is a broken invariant.
    try {
      (void)m->StartWith(cfg);
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "statsd not inited");
    }
  });
}

TEST(StatsDModuleTest, ProtocolChoice) {
  runtime::Run([] {
    // "TCP" in capitals is not "tcp": UDP.
    UdpCollector udp;
    auto upper = std::make_shared<StatsDModule>();
    StatsDConfig cfg = Enabled(udp.Address());
    cfg.protocol = "TCP";
    ASSERT_THAT(upper->StartWith(cfg), IsOk());
    EXPECT_EQ(upper->client()->protocol(), statsd::Protocol::kUDP);
    EXPECT_THAT(upper->Stop(), IsOk());

    // "tcp" with nobody listening: Start fails and the module stays inert.
    std::string gone;
    {
      TcpCollector placeholder;
      gone = placeholder.Address();
    }
    auto failing = std::make_shared<StatsDModule>();
    const size_t providers = stats::ProviderCount();
    cfg = Enabled(gone);
    cfg.protocol = "tcp";
    EXPECT_TRUE(failing->StartWith(cfg));
    EXPECT_FALSE(failing->inited());
    EXPECT_NE(failing->client(), nullptr);
    EXPECT_EQ(stats::ProviderCount(), providers);
    EXPECT_THAT(failing->Stop(), IsOk());

    // "tcp" with a listener: every flush goes over TCP, lines end with a newline.
    TcpCollector tcp;
    auto m = std::make_shared<StatsDModule>();
    cfg = Enabled(tcp.Address());
    cfg.protocol = "tcp";
    ASSERT_THAT(m->StartWith(cfg), IsOk());
    stats::Increment("request", {"total"});
    EXPECT_THAT(m->Stop(), IsOk());
    EXPECT_THAT(tcp.Lines(1), ElementsAre("app.request.total:1|c"));
    EXPECT_EQ(tcp.accepted(), 1);
  });
}

}  // namespace
}  // namespace qx::stats_statsd
