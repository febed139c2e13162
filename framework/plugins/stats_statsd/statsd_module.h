// StatsDModule: the statsd user plugin, at once a module and the metrics provider that sends
// every counter and timing of the facade to a statsd collector.
//
//   auto m = std::make_shared<StatsDModule>();
//   module::RegisterUserPlugin(m);   // module start-up calls Setup, then Start
//   ...                              // stats::Increment("request", {"total"}) reaches it
//   m->Stop();                       // sends what is gathered so far
//
// - Start reads the `statsd` section (statsd_config.h) over its defaults. Disabled: nothing
//   happens. Enabled: the client is made for "host:port" with the namespace as prefix and
//   connected over the configured protocol (5 s dial timeout); a failure is logged at warn
//   level and returned, and the module stays inert. Then the buffer starts its collector and
//   the module registers with the metrics facade. Starting a started module raises
//   qx::Panic ("statsd not inited").
// - Metrics: the name is the category, "." and the key. IncrementBy, DecrementBy, Timing,
//   Gauge and Absolute go to the buffer; before Start has connected they do nothing. They
//   never wait and allocate nothing once a thread has seen the name. GetTimestamp always
//   fails with "not support"; RecordTimestamp does nothing; Stat is 0; StatsAll is empty.
// - Stop sends what is buffered at once and closes the connection; it returns no error (a
//   failed send is logged at warn level and its metrics kept). The module still takes
//   metrics after Stop: the next flush (its interval's tick, or the next Stop) dials again and
//   sends them, so a later Stop sends what was recorded since the one before, nothing twice.
// - Concurrency: Start and Stop run on one task each (start-up, signal handling); the metric
//   operations run on any number of tasks and threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/module/module.h"
#include "framework/core/stats/stats.h"
#include "framework/lib/statsd/buffer.h"
#include "framework/lib/statsd/client.h"
#include "framework/plugins/stats_statsd/statsd_config.h"

namespace qx::stats_statsd {

class StatsDModule final : public module::Module,
                           public stats::StatsInterface,
                           public std::enable_shared_from_this<StatsDModule> {
 public:
  // Module.
  std::string Name() const override { return "statsd"; }
  void Setup() override {}
  Error Start() override;
  Error Stop() override;
  // Start with a section already read (Start reads the main configuration's).
  Error StartWith(const StatsDConfig& cfg);

  // StatsInterface.
  void Absolute(std::string_view category, std::string_view key, int64_t value) override;
  void Decrement(std::string_view category, std::string_view key) override;
  void DecrementBy(std::string_view category, std::string_view key, int64_t value) override;
  void Gauge(std::string_view category, std::string_view key, int64_t value) override;
  Result<stats::Time> GetTimestamp(std::string_view category, std::string_view key) override;
  void Increment(std::string_view category, std::string_view key) override;
  void IncrementBy(std::string_view category, std::string_view key, int64_t value) override;
  void RecordTimestamp(std::string_view category, std::string_view key, stats::Time time) override;
  int64_t Stat(std::string_view category, std::string_view key) override;
  std::string StatsAll() override;
  void Timing(std::string_view category, std::string_view key, int64_t value) override;

  bool inited() const { return inited_.load(std::memory_order_acquire); }
  // The client (made by an enabled Start, also when connecting failed) and the buffer.
  const std::shared_ptr<statsd::StatsdClient>& client() const { return client_; }
  statsd::StatsdBuffer* buffer() const { return buffer_.get(); }

 private:
  // The buffer when started, else null.
  statsd::StatsdBuffer* Active() const {
    return inited_.load(std::memory_order_acquire) ? buffer_.get() : nullptr;
  }

  std::atomic<bool> inited_{false};
  std::shared_ptr<statsd::StatsdClient> client_;
  std::unique_ptr<statsd::StatsdBuffer> buffer_;
};

}  // namespace qx::stats_statsd
