// The store of a pool's idle workers: a growable stack (the default) or a fixed ring of
// slots (pre-allocated pools). Both keep workers in the order they returned, so recycle
// times rise from the oldest to the newest and the expired ones are found by binary search.
// Not synchronised: the pool calls every operation under its spin lock.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "framework/core/pipeline/pool_task.h"
#include "platform/base/error.h"
#include "platform/runtime/time.h"

namespace qx::pipeline::detail {

class WorkerArray {
 public:
  virtual ~WorkerArray() = default;
  virtual size_t Len() const = 0;
  virtual bool IsEmpty() const = 0;
  // Stores an idle worker; errors: kErrQueueIsFull, kErrQueueLengthIsZero (loop queue only).
  virtual Error Insert(Worker* w) = 0;
  // Takes one idle worker, or null when there is none.
  virtual Worker* Detach() = 0;
  // Removes and returns the workers idle since now - duration or longer, oldest first. The
  // list is the array's own scratch space, valid until the next call.
  virtual const std::vector<Worker*>& RetrieveExpiry(runtime::Duration duration) = 0;
  // Tells every idle worker to stop and forgets them all.
  virtual void Reset() = 0;
};

class WorkerStack final : public WorkerArray {
 public:
  explicit WorkerStack(size_t size = 0) { items_.reserve(size); }
  size_t Len() const override { return items_.size(); }
  bool IsEmpty() const override { return items_.empty(); }
  Error Insert(Worker* w) override;
  Worker* Detach() override;
  const std::vector<Worker*>& RetrieveExpiry(runtime::Duration duration) override;
  void Reset() override;

 private:
  // The index of the last worker whose recycle time is not after `limit`, -1 when none.
  ptrdiff_t Search(runtime::Time limit) const;

  std::vector<Worker*> items_;
  std::vector<Worker*> expiry_;
};

class LoopQueue final : public WorkerArray {
 public:
  explicit LoopQueue(size_t size) : items_(size), size_(size) {}
  size_t Len() const override;
  bool IsEmpty() const override { return head_ == tail_ && !full_; }
  Error Insert(Worker* w) override;
  Worker* Detach() override;
  const std::vector<Worker*>& RetrieveExpiry(runtime::Duration duration) override;
  // Also drops the ring itself: later inserts fail with kErrQueueLengthIsZero.
  void Reset() override;

 private:
  ptrdiff_t Search(runtime::Time limit) const;

  std::vector<Worker*> items_;
  std::vector<Worker*> expiry_;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t size_;
  bool full_ = false;
};

}  // namespace qx::pipeline::detail
