#include "framework/lib/http/httputil/pipe_conns.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "framework/lib/bufferpool/free_list.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/mutex.h"

namespace qx::http::httputil {

const Error kErrPipeClosed = NewError("connection closed");
const Error& TimeoutError() {
  static const Error* e = new Error(NewError("timeout", runtime::kErrTimeout, ETIMEDOUT));
  return *e;
}

namespace {

constexpr size_t kQueueCap = 4;

// The process-wide pool of pipe buffers (1024 bytes of room when new); at most 4096 are kept.
bufferpool::FreeList<std::string>& Buffers() {
  static auto* list = new bufferpool::FreeList<std::string>(4096);
  return *list;
}

std::string TakeBuffer() {
  return Buffers().TakeOr([] {
    std::string s;
    s.reserve(1024);
    return s;
  });
}

void GiveBuffer(std::string s) {
  s.clear();
  Buffers().Give(std::move(s));
}

}  // namespace

namespace detail {

// One direction: buffers written by one end for the other.
struct Direction {
  std::deque<std::string> q;
  std::string cur;  // the buffer being read
  size_t cur_off = 0;
  runtime::CondVar readable;  // a buffer was queued, or a deadline or the state changed
  runtime::CondVar writable;  // room was made
};

struct PipeState {
  runtime::Mutex mu;
  bool closed = false;
  Direction dir[2];  // dir[i]: written by end i, read by end 1-i
  runtime::Time read_deadline[2]{};
  runtime::Time write_deadline[2]{};

  void WakeAll() {
    for (Direction& d : dir) {
      d.readable.Broadcast();
      d.writable.Broadcast();
    }
  }
};

}  // namespace detail

namespace {

bool Passed(runtime::Time d) { return d != runtime::kNoDeadline && d <= runtime::Now(); }

class PipeConn final : public net::Conn {
 public:
  PipeConn(std::shared_ptr<detail::PipeState> s, int end) : s_(std::move(s)), end_(end) {}
  ~PipeConn() override { (void)Close(); }

  Result<size_t> Read(std::span<char> buf) override {
    detail::PipeState& s = *s_;
    detail::Direction& d = s.dir[1 - end_];
    std::unique_lock<runtime::Mutex> lock(s.mu);
    if (buf.empty()) return size_t{0};
    // Wait for the first piece only.
    while (d.cur_off >= d.cur.size() && d.q.empty()) {
      if (s.closed) return io::kEOF;
      runtime::Time deadline = s.read_deadline[end_];
      if (Passed(deadline)) return TimeoutError();
      if (deadline == runtime::kNoDeadline) {
        d.readable.Wait(s.mu);
      } else {
        (void)d.readable.Wait(s.mu, deadline);
      }
    }
    size_t n = 0;
    while (n < buf.size()) {
      if (d.cur_off >= d.cur.size()) {
        if (d.q.empty()) break;
        GiveBuffer(std::move(d.cur));
        d.cur = std::move(d.q.front());
        d.q.pop_front();
        d.cur_off = 0;
        d.writable.Signal();
      }
      size_t take = std::min(buf.size() - n, d.cur.size() - d.cur_off);
      std::memcpy(buf.data() + n, d.cur.data() + d.cur_off, take);
      d.cur_off += take;
      n += take;
    }
    return n;
  }

  using net::Conn::Write;
  Result<size_t> Write(std::span<const char> data) override {
    std::string b = TakeBuffer();
    b.assign(data.data(), data.size());
    detail::PipeState& s = *s_;
    detail::Direction& d = s.dir[end_];
    std::unique_lock<runtime::Mutex> lock(s.mu);
    while (!s.closed && d.q.size() >= kQueueCap) {
      runtime::Time deadline = s.write_deadline[end_];
      if (Passed(deadline)) {
        lock.unlock();
        GiveBuffer(std::move(b));
        return TimeoutError();
      }
      if (deadline == runtime::kNoDeadline) {
        d.writable.Wait(s.mu);
      } else {
        (void)d.writable.Wait(s.mu, deadline);
      }
    }
    if (s.closed) {
      lock.unlock();
      GiveBuffer(std::move(b));
      return kErrPipeClosed;
    }
    d.q.push_back(std::move(b));
    d.readable.Signal();
    return data.size();
  }

  Error Close() override {
    std::lock_guard<runtime::Mutex> lock(s_->mu);
    if (!s_->closed) {
      s_->closed = true;
      s_->WakeAll();
    }
    return Error();
  }

  Error SetReadDeadline(runtime::Time t) override {
    std::lock_guard<runtime::Mutex> lock(s_->mu);
    s_->read_deadline[end_] = t;
    s_->dir[1 - end_].readable.Broadcast();
    return Error();
  }
  Error SetWriteDeadline(runtime::Time t) override {
    std::lock_guard<runtime::Mutex> lock(s_->mu);
    s_->write_deadline[end_] = t;
    s_->dir[end_].writable.Broadcast();
    return Error();
  }
  net::Addr LocalAddr() const override { return {}; }
  net::Addr RemoteAddr() const override { return {}; }

 private:
  std::shared_ptr<detail::PipeState> s_;
  int end_;
};

}  // namespace

PipeConns::PipeConns()
    : s_(std::make_shared<detail::PipeState>()),
      c1_(std::make_unique<PipeConn>(s_, 0)),
      c2_(std::make_unique<PipeConn>(s_, 1)) {}

PipeConns::~PipeConns() = default;

void PipeConns::Close() {
  std::lock_guard<runtime::Mutex> lock(s_->mu);
  if (!s_->closed) {
    s_->closed = true;
    s_->WakeAll();
  }
}

std::unique_ptr<PipeConns> NewPipeConns() { return std::make_unique<PipeConns>(); }

}  // namespace qx::http::httputil
