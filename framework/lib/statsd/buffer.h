// StatsdBuffer: metric events gathered per thread, merged by kind and name, and sent through
// a StatsdClient once per flush interval by one collector task.
//
//   auto client = std::make_shared<StatsdClient>("localhost:8125", "app.");
//   client->CreateSocket();
//   StatsdBuffer buffer(std::chrono::seconds(1), 100, client);   // on a task: starts the collector
//   buffer.Incr("request.total", 1);        // from any task: never waits, never allocates
//   buffer.Timing("request.duration", 12);  //   once the name has been seen on the thread
//   buffer.Close();                         // sends what is gathered, ends the collector
//
// - Recording: each thread has its own table of pending events (merge key: the kind's name,
//   "|" and the metric name), guarded by its own lock, which only that thread and the
//   collector (once per interval) take. An event of a name already pending merges in place;
//   a new name, or one more value of an Absolute list, takes one entry of room. Each
//   thread's table has room for `buffer_size` entries (0 means 100): an event that finds it
//   full sets the table's pending events aside for the collector (merged by name, kept in
//   order) and wakes the collector, which flushes at once instead of at the next tick. So
//   nothing is dropped and a caller never waits on metrics. Incr and Decr with 0 record
//   nothing.
// - Flushing, every interval on the collector task: the threads' tables are merged into the
//   collector's table; the number dropped since the last flush is logged once at warn level;
//   with nothing to send nothing happens (no socket is opened). Otherwise the client is
//   connected when it has no usable connection (Connect: the configured protocol, the
//   address looked up only at the first dial and after a failure); when that fails the events
//   stay and keep merging. The events are then packed and the packets written; when a write
//   fails, the failed packet (less the lines of it that went out whole) and the ones after it
//   are kept and written first at the next flush, so nothing is sent twice and nothing is
//   lost while the collector is away.
//   A gauge sends the latest reading taken on any thread.
// - Flushing early (a full table) leaves the interval's ticks where they were.
// - FlushNow: what every thread has gathered is sent at once, on the calling task, as a tick
//   would send it (one flush at a time: the collector's and FlushNow's never overlap, so
//   nothing is sent twice). The buffer goes on taking events; the ticks stay where they were.
// - Close: later events are dropped (counted); the collector takes what every thread has
//   gathered, flushes once more and ends; then the client is closed. It returns the last
//   flush's error, else that of closing the client. Close again returns no error.
// - A flush interval of zero or less is taken as one second (logged once, at warn level).
// - Process-wide state (buffer.cpp): the counter that numbers buffers, and each thread's
//   one-entry cache of its shard in the buffer it used last.
// - Lifetime: made on a task of a Run (the collector is a task). Close it on a task before the
//   Run ends to send what it holds; the destructor closes a buffer left open. Closed (or
//   destroyed) after its Run has ended, it only stops taking events: the collector and the
//   connection went with the Run.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/lib/statsd/client.h"
#include "framework/lib/statsd/event/kinds.h"
#include "framework/lib/statsd/packer.h"
#include "platform/base/text_hash.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/event.h"
#include "platform/runtime/mutex.h"
#include "platform/runtime/time.h"

namespace qx::statsd {

inline constexpr size_t kDefaultBufferSize = 100;

class StatsdBuffer {
 public:
  StatsdBuffer(runtime::Duration flush_interval, int64_t buffer_size,
               std::shared_ptr<StatsdClient> client);
  ~StatsdBuffer();
  StatsdBuffer(const StatsdBuffer&) = delete;
  StatsdBuffer& operator=(const StatsdBuffer&) = delete;

  void Incr(std::string_view name, int64_t value);
  void Decr(std::string_view name, int64_t value);
  void Timing(std::string_view name, int64_t value);
  void PrecisionTiming(std::string_view name, runtime::Duration span);
  void Gauge(std::string_view name, int64_t value);
  void GaugeDelta(std::string_view name, int64_t value);
  void FGauge(std::string_view name, double value);
  void FGaugeDelta(std::string_view name, double value);
  void Absolute(std::string_view name, int64_t value);
  void FAbsolute(std::string_view name, double value);
  void Total(std::string_view name, int64_t value);

  // The client's operations of the same names.
  Error CreateSocket() { return client_->CreateSocket(); }
  Error CreateTCPSocket() { return client_->CreateTCPSocket(); }
  // Sends what is gathered now (see above); the flush's error. With `disconnect`, the
  // client's connection is then closed before any other flush can begin, so that a flush
  // never finds the connection closed under it (the next one dials again). After Close: no
  // error, nothing sent.
  Error FlushNow(bool disconnect = false);
  Error Close();

  runtime::Duration flush_interval() const { return interval_; }
  size_t buffer_size() const { return room_; }
  const std::shared_ptr<StatsdClient>& client() const { return client_; }
  // Events dropped so far (after Close).
  int64_t Dropped() const;

  // When on, Close logs that the collector flushes before it ends.
  bool Verbose = false;

 private:
  // An event of a thread's table; entries stay between intervals so that a name seen
  // again reuses its storage, and one idle for a whole interval is removed.
  struct Entry {
    std::unique_ptr<event::Event> event;
    bool pending = false;  // holds figures not yet collected
    // For a gauge, where the latest reading wins: when that reading was recorded (among all
    // threads' readings of this buffer), so that gathering merges the threads' readings in
    // the order they were taken. 0 for the other kinds.
    uint64_t order = 0;
  };
  // One thread's pending events.
  struct alignas(64) Shard {
    std::mutex mu;
    TextHashMap<Entry> events;
    // Pending events of a full table, for the next collection.
    std::map<std::string, Entry, std::less<>> set_aside;
    size_t used = 0;      // entries of room taken since the last collection or setting aside
    int64_t dropped = 0;  // events dropped since the last collection
    std::string key;      // scratch for the merge key
    std::thread::id owner;
  };

  Shard& LocalShard();
  // Merges `sample` into the calling thread's pending event of its kind and `name`, or
  // stores a copy named `name`.
  template <class E>
  void Record(std::string_view name, E&& sample, bool takes_room);
  // Record under the shard's lock; true when the table was full.
  template <class E>
  bool RecordLocked(Shard& s, std::string_view name, E&& sample, bool takes_room);
  // Moves the shard's pending events into its set-aside table; the room is free again.
  static void SetAside(Shard& s);

  void Collect();  // collector task: the loop
  void GatherShards();
  Error Flush();        // takes flush_mu_
  Error FlushLocked();  // under flush_mu_

  const uint64_t id_;  // tells buffers apart in the threads' shard caches
  const runtime::Duration interval_;
  const size_t room_;
  const std::shared_ptr<StatsdClient> client_;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> readings_{0};  // gauge readings recorded: gives Entry::order

  mutable std::mutex shards_mu_;  // guards the list and dropped_total_, not the shards
  std::vector<std::unique_ptr<Shard>> shards_;
  int64_t dropped_total_ = 0;  // drops already collected

  // Held by whoever flushes (the collector task or FlushNow); guards table_ and unsent_.
  runtime::Mutex flush_mu_;
  EventTable table_;
  std::deque<std::string> unsent_;  // packets packed but not yet written

  runtime::Event stop_;
  runtime::Chan<bool> wake_{1};  // an early flush (a full table) or the stop
  runtime::Event done_;
  Error last_error_;  // the final flush's result, set before done_
};

}  // namespace qx::statsd
