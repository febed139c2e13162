#include "platform/runtime/poller.h"

namespace qx::runtime::detail {

Result<std::unique_ptr<Poller>> NewPoller(Netpoller which) {
  if (which == Netpoller::kEpoll) return NewEpollPoller();
  Result<std::unique_ptr<Poller>> ring = NewUringPoller();
  if (ring || which == Netpoller::kIoUring) return ring;
  // The kernel has no io_uring, or it is disabled (io_uring_disabled, a seccomp filter).
  return NewEpollPoller();
}

}  // namespace qx::runtime::detail
