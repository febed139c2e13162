// The state behind one PollFd, shared by poll.cpp and the netpoller backends. Internal to
// platform/runtime.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::runtime::detail {

class Poller;

// A poll slot holds 0 (nothing), kReady (readiness arrived that nobody consumed yet) or the
// Waiter* of the one parked task.
constexpr uintptr_t kReady = 1;

struct PollDesc {
  int fd = -1;
  Poller* home = nullptr;  // the poller of the processor that opened it
  std::atomic<uintptr_t> rg{0};
  std::atomic<uintptr_t> wg{0};
  // bit 0 is "closing"; the rest counts the open reference and the calls in progress.
  std::atomic<uint32_t> refs{0};
  std::atomic<bool> fd_closed{false};
  bool read_drained = false;  // the last read came back short: wait before reading again
  // The peer's end (or an error) was reported. It may have come with the same event as the
  // data of a short read, so reads no longer wait for another event: the next read returns
  // at once with the end of the stream.
  std::atomic<bool> peer_closed{false};
  // Backend bookkeeping per direction (0 read, 1 write), see the backend's source.
  std::atomic<uint32_t> arm_seq[2] = {0, 0};
  std::atomic<uint32_t> fired_seq[2] = {0, 0};
  // A receive handed to the kernel (backends whose Poller::Receives is true). rc is its wake
  // slot (as rg); recv_res holds the completion's byte count or -errno once recv_done is set.
  // recv_busy is held by the one Read in progress; recv_seq tells completions of successive
  // receives apart. no_recv: the descriptor is no socket, reads wait for readiness instead.
  std::atomic<uintptr_t> rc{0};
  std::atomic<bool> recv_done{false};
  std::atomic<bool> recv_busy{false};
  int32_t recv_res = 0;
  uint16_t recv_seq = 0;
  bool no_recv = false;
  PollDesc* free_next = nullptr;
};

}  // namespace qx::runtime::detail
