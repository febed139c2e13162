#include "framework/core/task/context.h"

namespace qx::task {

const Error kErrCanceled = NewError("context canceled");

void Context::Cancel() {
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard lock(mu_);
    if (done_.IsSet()) return;
    done_.Set();
    children.swap(children_);
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->Cancel();
  }
}

ContextPtr Background() {
  static const ContextPtr root = std::make_shared<Context>();
  return root;
}

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent_in) {
  const ContextPtr& parent = parent_in ? parent_in : Background();
  auto child = std::make_shared<Context>();
  bool cancelled_now = false;
  {
    std::lock_guard lock(parent->mu_);
    if (parent->done_.IsSet()) {
      cancelled_now = true;
    } else {
      // Drop entries of children that are gone, so a long-lived parent does not grow.
      std::erase_if(parent->children_, [](const std::weak_ptr<Context>& w) { return w.expired(); });
      parent->children_.push_back(child);
    }
  }
  if (cancelled_now) child->Cancel();
  std::weak_ptr<Context> weak = child;
  return {child, [weak] {
            if (auto c = weak.lock()) c->Cancel();
          }};
}

}  // namespace qx::task
