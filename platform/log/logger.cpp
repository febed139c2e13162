// The process-wide logger: a bounded queue served by one writer thread.
//
// The queue carries three kinds of entries in one order: records, flush markers and changes
// of the receivers or the formatter. Keeping the changes in the queue gives them an exact
// place among the lines: a line queued before SetReceivers goes to the earlier receivers.
// Everything the writer thread uses to write (the receivers, the formatter, the line buffer)
// belongs to it alone; callers share only the queue under `mu_`.
//
// Lines the writer thread logs itself (a receiver reporting its own trouble from Receive,
// Flush or Close) skip the queue: they are written right after the entry whose handling
// logged them, so a flush marker behind that entry waits for them too and nothing the writer
// logs is left behind when a flush returns.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/log/log.h"

namespace qx::log {

namespace detail {
constinit std::atomic<int> g_level{static_cast<int>(Level::kInfo)};
}  // namespace detail

namespace {

constinit std::atomic<bool> g_debug_switch{false};
// True on the writer thread, which must never wait for room or for its own flush.
thread_local bool t_is_writer = false;

using ReceiverList = std::vector<std::shared_ptr<Receiver>>;

struct Entry {
  enum class Kind { kRecord, kFlush, kSetReceivers, kSetFormatter };
  Kind kind = Kind::kRecord;
  Record record;
  uint64_t flush_id = 0;
  std::shared_ptr<const ReceiverList> receivers;
  std::shared_ptr<const Formatter> formatter;
};

class Logger {
 public:
  static Logger& Get() {
    // Never destroyed: lines may be logged from static destructors and at exit.
    static Logger* logger = new Logger();
    return *logger;
  }

  void Push(Entry entry) {
    if (t_is_writer) {
      own_.push_back(std::move(entry));
      return;
    }
    std::unique_lock lock(mu_);
    PushLocked(lock, std::move(entry));
  }

  void Flush() {
    if (t_is_writer) return;
    std::unique_lock lock(mu_);
    uint64_t id = ++next_flush_id_;
    Entry marker;
    marker.kind = Entry::Kind::kFlush;
    marker.flush_id = id;
    PushLocked(lock, std::move(marker));
    flushed_.wait(lock, [&] { return done_flush_id_ >= id; });
  }

  // Queues a new receiver list computed from the latest one requested.
  template <class Fn>
  void ChangeReceivers(Fn&& make_list) {
    std::lock_guard config_lock(config_mu_);
    auto list = std::make_shared<const ReceiverList>(make_list(*latest_receivers_));
    latest_receivers_ = list;
    Entry change;
    change.kind = Entry::Kind::kSetReceivers;
    change.receivers = std::move(list);
    Push(std::move(change));
  }

 private:
  Logger() {
    auto console = std::make_shared<ConsoleReceiver>();
    latest_receivers_ = std::make_shared<const ReceiverList>(ReceiverList{console});
    receivers_ = latest_receivers_;
    formatter_ = std::make_shared<DefaultFormatter>();
    std::thread([this] { Run(); }).detach();
    // Lines queued before a normal exit are written: stdio is flushed after this runs.
    std::atexit([] { Logger::Get().Flush(); });
  }

  // Called by every thread but the writer.
  void PushLocked(std::unique_lock<std::mutex>& lock, Entry entry) {
    not_full_.wait(lock, [&] { return queue_.size() < kQueueCapacity; });
    bool was_empty = queue_.empty();
    queue_.push_back(std::move(entry));
    if (was_empty) not_empty_.notify_one();
  }

  void Run() {
    t_is_writer = true;
    std::deque<Entry> batch;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        not_empty_.wait(lock, [&] { return !queue_.empty(); });
        batch.swap(queue_);
      }
      not_full_.notify_all();
      for (Entry& e : batch) {
        Handle(e);
        HandleOwn();
      }
      batch.clear();
      bool idle;
      {
        std::lock_guard lock(mu_);
        idle = queue_.empty();
      }
      // Lines reach the console promptly once the queue runs dry.
      if (idle) FlushAll();
    }
  }

  void Handle(Entry& e) {
    switch (e.kind) {
      case Entry::Kind::kRecord:
        Write(e.record);
        break;
      case Entry::Kind::kFlush: {
        FlushAll();
        std::lock_guard lock(mu_);
        done_flush_id_ = std::max(done_flush_id_, e.flush_id);
        flushed_.notify_all();
        break;
      }
      case Entry::Kind::kSetReceivers: {
        FlushReceivers();
        for (const auto& old : *receivers_) {
          if (std::find(e.receivers->begin(), e.receivers->end(), old) == e.receivers->end()) {
            try {
              (void)old->Close();
            } catch (...) {
            }
          }
        }
        receivers_ = std::move(e.receivers);
        break;
      }
      case Entry::Kind::kSetFormatter:
        formatter_ = e.formatter ? std::move(e.formatter) : std::make_shared<DefaultFormatter>();
        break;
    }
  }

  void Write(const Record& record) {
    line_.clear();
    try {
      formatter_->Format(record, line_);
    } catch (...) {
      return;  // a formatter that fails loses this line only
    }
    for (const auto& r : *receivers_) {
      try {
        (void)r->Receive(record, line_);
      } catch (...) {
      }
    }
  }

  // The entries the writer queued for itself while handling the last one, and what those
  // queue in turn.
  void HandleOwn() {
    while (!own_.empty()) {
      Entry e = std::move(own_.front());
      own_.pop_front();
      Handle(e);
    }
  }

  // Flushes the receivers until what they logged while flushing is written and flushed too.
  void FlushAll() {
    FlushReceivers();
    while (!own_.empty()) {
      HandleOwn();
      FlushReceivers();
    }
  }

  void FlushReceivers() {
    for (const auto& r : *receivers_) {
      try {
        (void)r->Flush();
      } catch (...) {
      }
    }
  }

  // Shared between callers and the writer.
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::condition_variable flushed_;
  std::deque<Entry> queue_;
  uint64_t next_flush_id_ = 0;
  uint64_t done_flush_id_ = 0;

  // The receiver list as it will be once every queued change is applied; orders changes.
  std::mutex config_mu_;
  std::shared_ptr<const ReceiverList> latest_receivers_;

  // The writer thread's own.
  std::shared_ptr<const ReceiverList> receivers_;
  std::shared_ptr<const Formatter> formatter_;
  std::string line_;
  std::deque<Entry> own_;  // entries the writer queued itself (see the top of this file)
};

void Enqueue(Level level, const std::source_location& loc, std::string message) {
  Entry e;
  e.record.time = std::chrono::system_clock::now();
  e.record.level = level;
  e.record.file = loc.file_name();
  e.record.line = loc.line();
  e.record.function = loc.function_name();
  e.record.message = std::move(message);
  Logger::Get().Push(std::move(e));
}

}  // namespace

namespace detail {

void Logf(Level level, const std::source_location& loc, std::string_view fmt,
          std::span<const format::Arg> args) {
  std::string message;
  format::AppendArgs(message, fmt, args);
  Enqueue(level, loc, std::move(message));
}

void LogPlain(Level level, const std::source_location& loc, std::span<const format::Arg> args) {
  std::string message;
  format::AppendPlainArgs(message, args);
  Enqueue(level, loc, std::move(message));
}

}  // namespace detail

void SetLevel(Level level) {
  detail::g_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level GetLevel() { return static_cast<Level>(detail::g_level.load(std::memory_order_relaxed)); }

void SetDebugSwitch(bool on) { g_debug_switch.store(on, std::memory_order_relaxed); }
bool DebugSwitch() { return g_debug_switch.load(std::memory_order_relaxed); }

void SetReceivers(std::vector<std::shared_ptr<Receiver>> receivers) {
  std::erase(receivers, nullptr);
  Logger::Get().ChangeReceivers([&](const ReceiverList&) { return std::move(receivers); });
  Logger::Get().Flush();
}

void AddReceiver(std::shared_ptr<Receiver> receiver) {
  if (receiver == nullptr) return;
  Logger::Get().ChangeReceivers([&](const ReceiverList& current) {
    ReceiverList list = current;
    list.push_back(std::move(receiver));
    return list;
  });
}

void ClearReceivers() { SetReceivers({}); }

void SetFormatter(std::shared_ptr<const Formatter> formatter) {
  Entry change;
  change.kind = Entry::Kind::kSetFormatter;
  change.formatter = std::move(formatter);
  Logger::Get().Push(std::move(change));
}

void Flush() { Logger::Get().Flush(); }

}  // namespace qx::log
