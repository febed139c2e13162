#include "framework/core/stats/stats.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/util/time.h"

namespace qx::stats {
namespace {

// The provider list. Slots below g_count are written once, before the count that covers
// them is published, and never again, so readers need no lock.
std::array<StatsInterface*, kMaxProviders> g_providers{};
std::atomic<size_t> g_count{0};
// Owners of the registered providers (kept for the life of the process) and the lock that
// orders concurrent registrations among themselves.
std::mutex g_register_mu;
std::array<std::shared_ptr<StatsInterface>, kMaxProviders> g_owners;

std::mutex g_funcs_mu;
std::map<std::string, std::function<value::Value()>, std::less<>> g_funcs;

// The providers registered so far.
struct Providers {
  StatsInterface* const* begin() const { return g_providers.data(); }
  StatsInterface* const* end() const { return g_providers.data() + n; }
  size_t n;
};
inline Providers Current() { return Providers{g_count.load(std::memory_order_acquire)}; }

// The keys joined with "." in a buffer of the calling thread, so that steady-state counting
// allocates nothing. The view is valid until the thread's next call.
std::string_view JoinScratch(std::initializer_list<std::string_view> keys) {
  if (keys.size() == 1) return *keys.begin();
  thread_local std::string scratch;
  scratch.clear();
  bool first = true;
  for (std::string_view k : keys) {
    if (!first) scratch.push_back('.');
    scratch.append(k);
    first = false;
  }
  return scratch;
}

}  // namespace

void Register(std::shared_ptr<StatsInterface> provider) {
  if (!provider) return;
  std::lock_guard<std::mutex> lock(g_register_mu);
  const size_t n = g_count.load(std::memory_order_relaxed);
  if (n == kMaxProviders) throw Panic("BUG: too many metrics providers");
  g_providers[n] = provider.get();
  g_owners[n] = std::move(provider);
  g_count.store(n + 1, std::memory_order_release);
}

size_t ProviderCount() { return g_count.load(std::memory_order_acquire); }

void Increment(std::string_view category, std::initializer_list<std::string_view> keys) {
  const Providers ps = Current();
  if (ps.n == 0) return;
  const std::string_view key = JoinScratch(keys);
  for (StatsInterface* p : ps) p->IncrementBy(category, key, 1);
}

void IncrementBy(std::string_view category, std::string_view key, int64_t value) {
  for (StatsInterface* p : Current()) p->IncrementBy(category, key, value);
}

void Timing(std::string_view category, std::string_view key, int64_t value) {
  for (StatsInterface* p : Current()) p->Timing(category, key, value);
}

void Absolute(std::string_view category, std::string_view key, int64_t value) {
  for (StatsInterface* p : Current()) p->Absolute(category, key, value);
}

void Gauge(std::string_view category, std::string_view key, int64_t value) {
  for (StatsInterface* p : Current()) p->Gauge(category, key, value);
}

void DecrementBy(std::string_view category, std::string_view key, int64_t value) {
  for (StatsInterface* p : Current()) p->DecrementBy(category, key, value);
}

void TimestampNow(std::string_view category, std::initializer_list<std::string_view> keys) {
  const Providers ps = Current();
  if (ps.n == 0) return;
  const Time now = util::GetLowPrecisionCurrentTime();
  const std::string_view key = JoinScratch(keys);
  for (StatsInterface* p : ps) p->RecordTimestamp(category, key, now);
}

void Timestamp(std::string_view category, std::string_view key, Time time) {
  for (StatsInterface* p : Current()) p->RecordTimestamp(category, key, time);
}

std::optional<Time> GetTimestamp(std::string_view category,
                                 std::initializer_list<std::string_view> keys) {
  const Providers ps = Current();
  if (ps.n == 0) return std::nullopt;
  // A provider may call back into the facade; a copy keeps the key stable meanwhile.
  const std::string key(JoinScratch(keys));
  for (StatsInterface* p : ps) {
    Result<Time> t = p->GetTimestamp(category, key);
    if (t.has_value()) return *t;
  }
  return std::nullopt;
}

void RegisterStats(std::string name, std::function<value::Value()> fn) {
  std::lock_guard<std::mutex> lock(g_funcs_mu);
  g_funcs[std::move(name)] = std::move(fn);
}

Result<util::MapStr> StatsMap() {
  std::string text;
  for (StatsInterface* p : Current()) {
    text = p->StatsAll();
    if (!text.empty()) break;
  }
  if (text.empty()) return errors::New("invalid stats");
  Result<util::MapStr> doc = util::MapStr::FromJSON(text);
  if (!doc.has_value()) return doc.error();
  std::lock_guard<std::mutex> lock(g_funcs_mu);
  for (const auto& [name, fn] : g_funcs) doc->map().Put(name, fn());
  return doc;
}

}  // namespace qx::stats
