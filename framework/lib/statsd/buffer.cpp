#include "framework/lib/statsd/buffer.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::statsd {
namespace {

// Buffers are numbered, never identified by address, so that a cache entry of a destroyed
// buffer can never match a new one made at the same place.
std::atomic<uint64_t> g_next_buffer_id{1};

struct ShardCache {
  uint64_t buffer = 0;
  void* shard = nullptr;
};
// A task never moves between threads, so the shard found here stays the caller's own.
thread_local ShardCache t_shard_cache;

runtime::Duration CheckedInterval(runtime::Duration d) {
  if (d > runtime::Duration::zero()) return d;
  log::Warnf("statsd: flush interval %d ns is not positive: flushing every second instead",
             static_cast<int64_t>(d.count()));
  return std::chrono::seconds(1);
}

std::string UpperProtocol(Protocol p) { return p == Protocol::kTCP ? "TCP" : "UDP"; }

}  // namespace

StatsdBuffer::StatsdBuffer(runtime::Duration flush_interval, int64_t buffer_size,
                           std::shared_ptr<StatsdClient> client)
    : id_(g_next_buffer_id.fetch_add(1, std::memory_order_relaxed)),
      interval_(CheckedInterval(flush_interval)),
      room_(buffer_size > 0 ? static_cast<size_t>(buffer_size) : kDefaultBufferSize),
      client_(std::move(client)) {
  runtime::Spawn([this] { Collect(); });
}

StatsdBuffer::~StatsdBuffer() {
  (void)Close();
  if (runtime::Running()) done_.Wait();
}

StatsdBuffer::Shard& StatsdBuffer::LocalShard() {
  if (t_shard_cache.buffer == id_) return *static_cast<Shard*>(t_shard_cache.shard);
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(shards_mu_);
  Shard* found = nullptr;
  for (const std::unique_ptr<Shard>& s : shards_) {
    if (s->owner == self) found = s.get();
  }
  if (found == nullptr) {
    shards_.push_back(std::make_unique<Shard>());
    found = shards_.back().get();
    found->owner = self;
  }
  t_shard_cache = ShardCache{id_, found};
  return *found;
}

template <class E>
void StatsdBuffer::Record(std::string_view name, E&& sample, bool takes_room) {
  Shard& s = LocalShard();
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    full = RecordLocked(s, name, std::forward<E>(sample), takes_room);
  }
  // Woken outside the shard's lock: the collector takes that lock when it gathers.
  if (full) (void)wake_.TrySend(true);
}

void StatsdBuffer::SetAside(Shard& s) {
  for (auto& [key, entry] : s.events) {
    if (!entry.pending) continue;
    auto it = s.set_aside.find(key);
    if (it == s.set_aside.end()) {
      s.set_aside.emplace(key, Entry{entry.event->Clone(), true, entry.order});
    } else {
      (void)it->second.event->Update(*entry.event);  // same key, same kind: cannot conflict
      it->second.order = entry.order;
    }
    entry.pending = false;
  }
  s.used = 0;
}

template <class E>
bool StatsdBuffer::RecordLocked(Shard& s, std::string_view name, E&& sample, bool takes_room) {
  // Read under the shard's lock: the final collection takes every lock after Close set
  // the flag, so an event is either collected or counted as dropped, never lost unseen.
  if (closed_.load(std::memory_order_relaxed)) {
    ++s.dropped;
    return false;
  }
  // Taken under the shard's lock, so that one thread's readings are ordered as recorded.
  uint64_t order = 0;
  if constexpr (std::is_same_v<std::remove_cvref_t<E>, event::Gauge> ||
                std::is_same_v<std::remove_cvref_t<E>, event::FGauge>) {
    order = readings_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  s.key.assign(event::TypeName(sample.Type()));
  s.key.push_back('|');
  s.key.append(name);
  auto it = s.events.find(std::string_view(s.key));
  if (it != s.events.end() && it->second.pending && !takes_room) {
    static_cast<E&>(*it->second.event).Merge(sample);
    it->second.order = order;
    return false;
  }
  const bool full = s.used >= room_;
  if (full) SetAside(s);  // `it` stays valid: entries are only marked
  ++s.used;
  if (it == s.events.end()) {
    sample.Name.assign(name);
    s.events.emplace(
        s.key, Entry{std::make_unique<std::remove_cvref_t<E>>(std::move(sample)), true, order});
    return full;
  }
  it->second.order = order;
  E& stored = static_cast<E&>(*it->second.event);
  if (it->second.pending) {
    stored.Merge(sample);
    return full;
  }
  // A name back after its figures were collected: new figures in the old storage.
  sample.Name.swap(stored.Name);
  stored = std::move(sample);
  it->second.pending = true;
  return full;
}

void StatsdBuffer::Incr(std::string_view name, int64_t value) {
  if (value != 0) Record(name, event::Increment({}, value), false);
}
void StatsdBuffer::Decr(std::string_view name, int64_t value) {
  if (value != 0) Record(name, event::Increment({}, -value), false);
}
void StatsdBuffer::Timing(std::string_view name, int64_t value) {
  Record(name, event::NewTiming({}, value), false);
}
void StatsdBuffer::PrecisionTiming(std::string_view name, runtime::Duration span) {
  Record(name, event::NewPrecisionTiming({}, span), false);
}
void StatsdBuffer::Gauge(std::string_view name, int64_t value) {
  Record(name, event::Gauge({}, value), false);
}
void StatsdBuffer::GaugeDelta(std::string_view name, int64_t value) {
  Record(name, event::GaugeDelta({}, value), false);
}
void StatsdBuffer::FGauge(std::string_view name, double value) {
  Record(name, event::FGauge({}, value), false);
}
void StatsdBuffer::FGaugeDelta(std::string_view name, double value) {
  Record(name, event::FGaugeDelta({}, value), false);
}
void StatsdBuffer::Absolute(std::string_view name, int64_t value) {
  Record(name, event::Absolute({}, {value}), true);
}
void StatsdBuffer::FAbsolute(std::string_view name, double value) {
  Record(name, event::FAbsolute({}, {value}), true);
}
void StatsdBuffer::Total(std::string_view name, int64_t value) {
  Record(name, event::Total({}, value), false);
}

int64_t StatsdBuffer::Dropped() const {
  std::lock_guard<std::mutex> lock(shards_mu_);
  int64_t n = dropped_total_;
  for (const std::unique_ptr<Shard>& s : shards_) {
    std::lock_guard<std::mutex> shard_lock(s->mu);
    n += s->dropped;
  }
  return n;
}

void StatsdBuffer::GatherShards() {
  int64_t dropped = 0;
  struct Taken {
    std::string key;
    std::unique_ptr<event::Event> event;
    uint64_t order;
  };
  std::vector<Taken> taken;
  {
    std::lock_guard<std::mutex> lock(shards_mu_);
    for (const std::unique_ptr<Shard>& s : shards_) {
      std::lock_guard<std::mutex> shard_lock(s->mu);
      // What a full table set aside is older than what it holds now: it goes first.
      for (auto& [key, e] : s->set_aside) taken.push_back({key, std::move(e.event), e.order});
      s->set_aside.clear();
      for (auto it = s->events.begin(); it != s->events.end();) {
        if (!it->second.pending) {
          it = s->events.erase(it);  // idle for a whole interval
          continue;
        }
        taken.push_back({it->first, it->second.event->Clone(), it->second.order});
        it->second.pending = false;
        ++it;
      }
      s->used = 0;
      dropped += std::exchange(s->dropped, 0);
    }
    dropped_total_ += dropped;
  }
  // Gauges in the order their readings were taken, so the latest wins whichever thread took
  // it; the other kinds keep their places.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Taken& a, const Taken& b) { return a.order < b.order; });
  for (Taken& t : taken) {
    auto it = table_.find(t.key);
    if (it == table_.end()) {
      table_.emplace(std::move(t.key), std::move(t.event));
    } else {
      (void)it->second->Update(*t.event);  // same key, same kind: cannot conflict
    }
  }
  if (dropped > 0) {
    log::Warnf(
        "statsd: %d metric events dropped since the last flush: recorded after the buffer was "
        "closed",
        dropped);
  }
}

Error StatsdBuffer::Flush() {
  std::lock_guard<runtime::Mutex> lock(flush_mu_);
  return FlushLocked();
}

Error StatsdBuffer::FlushNow(bool disconnect) {
  if (closed_.load()) return Error();
  std::lock_guard<runtime::Mutex> lock(flush_mu_);
  Error err = FlushLocked();
  if (disconnect) (void)client_->Close();
  return err;
}

Error StatsdBuffer::FlushLocked() {
  GatherShards();
  if (table_.empty() && unsent_.empty()) return Error();
  if (Error err = client_->Connect()) {
    log::Errorf("Error establishing %s connection for sending statsd events:%s",
                UpperProtocol(client_->protocol()), err);
    return err;
  }
  // Packets left by an earlier failed write go first, then the events gathered since, so a
  // packet is never written twice and older readings never arrive after newer ones.
  for (int round = 0; round < 2; ++round) {
    if (unsent_.empty()) {
      if (table_.empty()) break;
      Packer packer = client_->NewPacker();
      packer.AddEvents(table_);
      table_.clear();
      unsent_ = packer.Take();
    }
    if (Error err = client_->WritePackets(unsent_)) {
      log::Errorf("%s", err);
      return err;
    }
  }
  return Error();
}

void StatsdBuffer::Collect() {
  struct DoneGuard {
    runtime::Event& done;
    ~DoneGuard() { done.Set(); }
  } guard{done_};
  runtime::Time next = runtime::Now() + interval_;
  try {
    for (;;) {
      // Woken early by a thread whose table is full, or by Close.
      const bool woken = wake_.Recv(next).has_value();
      if (stop_.IsSet()) break;
      if (!woken) {
        next += interval_;
        const runtime::Time now = runtime::Now();
        if (next <= now) next = now + interval_;  // a slow flush skips ticks, as a ticker does
      }
      (void)Flush();
    }
    if (Verbose) log::Errorf("Asked to terminate. Flushing stats before returning.");
    last_error_ = Flush();
  } catch (const Panic&) {
    log::Errorf("Caught panic, flushing stats before throwing the panic again");
    last_error_ = Flush();
    throw;
  }
}

Error StatsdBuffer::Close() {
  if (closed_.exchange(true)) return Error();
  // Outside a Run the collector has gone with the Run that started it (unwound, or never
  // begun), and so has the client's connection: there is nothing to send with or wait for.
  if (!runtime::Running()) return Error();
  stop_.Set();
  (void)wake_.TrySend(true);  // a wake-up already waiting ends the wait as well
  done_.Wait();
  Error close_err = client_->Close();
  return last_error_ ? last_error_ : close_err;
}

}  // namespace qx::statsd
