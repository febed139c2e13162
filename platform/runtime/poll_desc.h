// The state behind one PollFd, shared by poll.cpp and the netpoller backends. Internal to
// platform/runtime.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::runtime::detail {

class Poller;
struct Processor;

// A poll slot holds 0 (nothing), kReady (readiness arrived that nobody consumed yet) or the
// Waiter* of the one parked task.
constexpr uintptr_t kReady = 1;

// A read or write whose data the kernel moves itself. slot is its wake slot (as PollDesc::rg);
// res holds the completion's byte count or -errno once done is set; busy is held by the one
// call in progress; seq tells completions of successive transfers apart.
struct Transfer {
  std::atomic<uintptr_t> slot{0};
  std::atomic<bool> done{false};
  std::atomic<bool> busy{false};
  int32_t res = 0;
  uint16_t seq = 0;
};

struct PollDesc {
  int fd = -1;
  Poller* home = nullptr;  // the poller of the processor that opened it
  std::atomic<uintptr_t> rg{0};
  std::atomic<uintptr_t> wg{0};
  // bit 0 is "closing"; the rest counts the open reference and the calls in progress.
  std::atomic<uint32_t> refs{0};
  std::atomic<bool> fd_closed{false};
  bool read_drained = false;  // the last read came back short: wait before reading again
  // The processor (and its round, Processor::round) on whose thread the last read came back
  // short with some bytes; null when the last read did not, or ran on another thread.
  const Processor* drained_on = nullptr;
  uint64_t drained_round = 0;
  // The peer's end (or an error) was reported. It may have come with the same event as the
  // data of a short read, so reads no longer wait for another event: the next read returns
  // at once with the end of the stream.
  std::atomic<bool> peer_closed{false};
  // Backend bookkeeping per direction (0 read, 1 write), see the backend's source.
  std::atomic<uint32_t> arm_seq[2] = {0, 0};
  std::atomic<uint32_t> fired_seq[2] = {0, 0};
  // Transfers handed to the kernel per direction (0 read, 1 write), for backends whose
  // Poller::Transfers says so. no_transfer: the descriptor is no socket, calls wait for
  // readiness instead.
  Transfer io[2];
  std::atomic<bool> no_transfer{false};
  PollDesc* free_next = nullptr;
};

}  // namespace qx::runtime::detail
