// The metrics facade: the one process-wide entry point for counters, gauges and timings.
//
//   stats::Register(provider);                      // during setup, before any worker starts
//   stats::Increment("request", {"total"});         // each provider gets IncrementBy(.., 1)
//   stats::Timing("request", "duration", elapsed_ms);
//
// Calls fan out to every registered provider in registration order; the facade knows nothing
// of where the figures go. With no provider every call returns at once, before any key is
// joined, so an unobserved hot path costs one atomic load.
//
// Process-wide state of this package, all of it here and in stats.cpp:
// - the provider list: append-only, at most kMaxProviders entries, never emptied. Register
//   publishes a provider with a release store of the count; the fan-out reads the count with
//   an acquire load and takes no lock. Providers must be registered during setup, before the
//   tasks that count start; a provider registered later is seen by calls made after it.
// - the stats-function table (RegisterStats, StatsMap), behind one mutex.
//
// Concurrency: every function may be called from any number of tasks at once; providers must
// accept concurrent calls. Providers live for the whole process once registered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/util/mapstr.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::stats {

using Time = std::chrono::system_clock::time_point;

// A metrics provider. Every category and key is a text, every value a signed 64-bit integer.
class StatsInterface {
 public:
  virtual ~StatsInterface() = default;
  virtual void Absolute(std::string_view category, std::string_view key, int64_t value) = 0;
  virtual void Decrement(std::string_view category, std::string_view key) = 0;
  virtual void DecrementBy(std::string_view category, std::string_view key, int64_t value) = 0;
  virtual void Gauge(std::string_view category, std::string_view key, int64_t value) = 0;
  // A point in time recorded earlier; an error when the provider keeps none.
  virtual Result<Time> GetTimestamp(std::string_view category, std::string_view key) = 0;
  virtual void Increment(std::string_view category, std::string_view key) = 0;
  virtual void IncrementBy(std::string_view category, std::string_view key, int64_t value) = 0;
  virtual void RecordTimestamp(std::string_view category, std::string_view key, Time time) = 0;
  virtual int64_t Stat(std::string_view category, std::string_view key) = 0;
  // All figures as one JSON text, or empty when the provider keeps none.
  virtual std::string StatsAll() = 0;
  // One duration, in the caller's unit.
  virtual void Timing(std::string_view category, std::string_view key, int64_t value) = 0;
};

inline constexpr size_t kMaxProviders = 16;

// Appends a provider (kept for the life of the process). More than kMaxProviders providers is
// a broken invariant and raises qx::Panic.
void Register(std::shared_ptr<StatsInterface> provider);
// The number of registered providers.
size_t ProviderCount();

// Joins the keys with "." (as util::JoinArray does) and adds 1 through each provider's IncrementBy
// (never its own Increment); no key at all gives the empty key.
void Increment(std::string_view category, std::initializer_list<std::string_view> keys);
void IncrementBy(std::string_view category, std::string_view key, int64_t value);
void Timing(std::string_view category, std::string_view key, int64_t value);
void Absolute(std::string_view category, std::string_view key, int64_t value);
void Gauge(std::string_view category, std::string_view key, int64_t value);
void DecrementBy(std::string_view category, std::string_view key, int64_t value);

// The time of the shared low-precision clock, recorded under the joined keys.
void TimestampNow(std::string_view category, std::initializer_list<std::string_view> keys);
void Timestamp(std::string_view category, std::string_view key, Time time);
// The time of the first provider that answers without error; nothing when none does.
std::optional<Time> GetTimestamp(std::string_view category,
                                 std::initializer_list<std::string_view> keys);

// Stores fn under name (a later registration under the same name replaces it).
void RegisterStats(std::string name, std::function<value::Value()> fn);
// The first non-empty StatsAll text of the providers, read as JSON, with the result of every
// stats function stored under its name (over a key of the same name). Errors: "invalid stats"
// when no provider has figures; the JSON reader's error for a text that is not a JSON object.
Result<util::MapStr> StatsMap();

}  // namespace qx::stats
