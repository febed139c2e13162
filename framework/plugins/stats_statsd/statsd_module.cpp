#include "framework/plugins/stats_statsd/statsd_module.h"

#include <algorithm>
#include <chrono>

#include "framework/core/env/env.h"
#include "framework/core/errors/errors.h"
#include "platform/log/log.h"
#include "platform/net/addr.h"

namespace qx::stats_statsd {
namespace {

// The longest flush interval taken as given; longer ones would overflow the clock's
// nanosecond count.
constexpr int64_t kMaxIntervalSeconds = int64_t{365} * 24 * 3600;

// category "." key in the calling thread's scratch (valid until its next call), so that
// the metric path allocates nothing once the text has reached its size.
std::string_view MetricName(std::string_view category, std::string_view key) {
  thread_local std::string scratch;
  scratch.assign(category).push_back('.');
  scratch.append(key);
  return scratch;
}

}  // namespace

Error StatsDModule::Start() {
  StatsDConfig cfg;
  // A missing or unreadable section leaves the defaults.
  (void)env::ParseConfig("statsd", &cfg);
  return StartWith(cfg);
}

Error StatsDModule::StartWith(const StatsDConfig& cfg) {
  if (inited()) throw Panic("statsd not inited", errors::New("statsd not inited"));
  if (!cfg.enabled) return Error();
  const std::string address = net::JoinHostPort(cfg.host, std::to_string(cfg.port));
  client_ = std::make_shared<statsd::StatsdClient>(address, cfg.namespace_);
  log::Debugf("statsd connect to, %s,prefix:%s", address, cfg.namespace_);
  const Error err = cfg.protocol == "tcp" ? client_->CreateTCPSocket() : client_->CreateSocket();
  if (err) {
    log::Warnf("%s", err);
    return err;
  }
  const int64_t seconds = std::min(cfg.interval_in_seconds, kMaxIntervalSeconds);
  buffer_ = std::make_unique<statsd::StatsdBuffer>(std::chrono::seconds(seconds), cfg.buffer_size,
                                                   client_);
  inited_.store(true, std::memory_order_release);
  stats::Register(shared_from_this());
  return Error();
}

Error StatsDModule::Stop() {
  // The buffer stays open: a signal stops the modules while a load run is still ending its
  // requests, and the program's own end stops them once more and sends those too.
  if (buffer_) {
    if (Error err = buffer_->FlushNow(/*disconnect=*/true)) {
      log::Warnf("statsd: metrics not sent, kept for the next send: %s", err);
    }
  } else if (client_) {
    (void)client_->Close();
  }
  return Error();
}

void StatsDModule::Increment(std::string_view category, std::string_view key) {
  IncrementBy(category, key, 1);
}

void StatsDModule::IncrementBy(std::string_view category, std::string_view key, int64_t value) {
  if (statsd::StatsdBuffer* b = Active()) b->Incr(MetricName(category, key), value);
}

void StatsDModule::Decrement(std::string_view category, std::string_view key) {
  DecrementBy(category, key, 1);
}

void StatsDModule::DecrementBy(std::string_view category, std::string_view key, int64_t value) {
  if (statsd::StatsdBuffer* b = Active()) b->Decr(MetricName(category, key), value);
}

void StatsDModule::Timing(std::string_view category, std::string_view key, int64_t value) {
  if (statsd::StatsdBuffer* b = Active()) b->Timing(MetricName(category, key), value);
}

void StatsDModule::Gauge(std::string_view category, std::string_view key, int64_t value) {
  if (statsd::StatsdBuffer* b = Active()) b->Gauge(MetricName(category, key), value);
}

void StatsDModule::Absolute(std::string_view category, std::string_view key, int64_t value) {
  if (statsd::StatsdBuffer* b = Active()) b->Absolute(MetricName(category, key), value);
}

Result<stats::Time> StatsDModule::GetTimestamp(std::string_view, std::string_view) {
  return errors::New("not support");
}

void StatsDModule::RecordTimestamp(std::string_view, std::string_view, stats::Time) {}

int64_t StatsDModule::Stat(std::string_view, std::string_view) { return 0; }

std::string StatsDModule::StatsAll() { return std::string(); }

}  // namespace qx::stats_statsd
