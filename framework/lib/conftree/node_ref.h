// Counted handles to the nodes of a configuration tree (`ValuePtr`, `ConfigPtr`) and the
// links from a value to the tree that holds it.
//
// A node is one block: its counts (`NodeCounts`), then the node. A handle (`NodeRef`) is one
// pointer and keeps the node alive; a link (`NodeLink`) is one pointer and keeps only the
// block, so that it can tell whether the node still lives (`lock`, `expired`). The node goes
// with its last handle, the block with its last handle or link. Several tasks may copy and
// drop handles and links of one node at once.
//
// Handles convert as the pointers they hold do (a tree's handle is a value's handle), compare
// by address, and can be made from the address of a node that a handle holds:
// `NodeRef<T>(p)` shares it. A handle converts to a `std::shared_ptr` of the node (one that
// holds a handle), and one is made from such a `std::shared_ptr`, for the plain form's trees.
// Nodes are made by MakeNode only; a node may have room of its own after it in its block
// (`MakeNodeWithTail`), which it makes and destroys itself.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace qx::conftree {

class Value;

// What precedes a node in its block.
struct NodeCounts {
  std::atomic<uint32_t> holds{0};
  // The links to the node, plus one while handles hold it.
  std::atomic<uint32_t> links{1};
};

namespace node_detail {

template <class T>
NodeCounts& CountsOf(const T* p) noexcept {
  // Every node's type derives from Value alone, so the Value is where the node starts.
  const Value* v = p;
  return *reinterpret_cast<NodeCounts*>(reinterpret_cast<char*>(const_cast<Value*>(v)) -
                                        sizeof(NodeCounts));
}

inline void DropLink(NodeCounts& c) noexcept {
  if (c.links.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c.~NodeCounts();
    ::operator delete(static_cast<void*>(&c));
  }
}

// Destroys the node (its kind tells its layout) and drops the link its handles held
// (value.cpp).
void DestroyNode(Value* v) noexcept;

}  // namespace node_detail

template <class T>
class NodeLink;

template <class T>
class NodeRef {
 public:
  using element_type = T;

  constexpr NodeRef() noexcept = default;
  constexpr NodeRef(std::nullptr_t) noexcept {}  // NOLINT
  explicit NodeRef(T* p) noexcept : p_(p) {
    if (p_) node_detail::CountsOf(p_).holds.fetch_add(1, std::memory_order_relaxed);
  }
  NodeRef(const NodeRef& o) noexcept : NodeRef(o.p_) {}
  NodeRef(NodeRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeRef(const NodeRef<U>& o)
  noexcept  // NOLINT
      : NodeRef(static_cast<T*>(o.get())) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeRef(NodeRef<U>&& o)
  noexcept  // NOLINT
      : p_(o.release()) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeRef(const std::shared_ptr<U>& o)
  noexcept  // NOLINT
      : NodeRef(static_cast<T*>(o.get())) {}
  ~NodeRef() {
    if (p_ && node_detail::CountsOf(p_).holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      node_detail::DestroyNode(p_);
    }
  }

  NodeRef& operator=(const NodeRef& o) noexcept {
    NodeRef(o).swap(*this);
    return *this;
  }
  NodeRef& operator=(NodeRef&& o) noexcept {
    NodeRef(std::move(o)).swap(*this);
    return *this;
  }
  NodeRef& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // The number of handles (a snapshot when other tasks hold the node too).
  long use_count() const noexcept {  // NOLINT
    return p_ ? node_detail::CountsOf(p_).holds.load(std::memory_order_relaxed) : 0;
  }
  void reset() noexcept { NodeRef().swap(*this); }
  void swap(NodeRef& o) noexcept { std::swap(p_, o.p_); }
  // Gives up the handle without dropping it: the caller holds what it held.
  T* release() noexcept { return std::exchange(p_, nullptr); }

  // A shared_ptr that holds a handle of the node.
  template <class U>
  requires std::is_convertible_v<T*, U*>
  operator std::shared_ptr<U>() const {  // NOLINT
    if (!p_) return nullptr;
    return std::shared_ptr<U>(p_, [held = *this](U*) {});
  }

 private:
  template <class U>
  friend class NodeLink;
  template <class U, class... A>
  friend NodeRef<U> MakeNodeWithTail(size_t tail, A&&... args);
  struct Adopt {};
  // Takes over a handle already counted.
  NodeRef(T* p, Adopt) noexcept : p_(p) {}

  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const NodeRef<T>& a, const NodeRef<U>& b) noexcept {
  return a.get() == b.get();
}
template <class T>
bool operator==(const NodeRef<T>& a, std::nullptr_t) noexcept {
  return a.get() == nullptr;
}
template <class T, class U>
std::strong_ordering operator<=>(const NodeRef<T>& a, const NodeRef<U>& b) noexcept {
  return std::compare_three_way()(a.get(), b.get());
}

// A new node of type T made of `args`, in a block with its counts and `tail` bytes after the
// node (8-aligned when T's size is), which T's constructor may fill and its destructor clean.
template <class T, class... A>
NodeRef<T> MakeNodeWithTail(size_t tail, A&&... args) {
  static_assert(alignof(T) <= sizeof(NodeCounts) && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* block = ::operator new(sizeof(NodeCounts) + sizeof(T) + tail);
  auto* counts = new (block) NodeCounts;
  counts->holds.store(1, std::memory_order_relaxed);
  T* node;
  try {
    node = new (static_cast<char*>(block) + sizeof(NodeCounts)) T(std::forward<A>(args)...);
  } catch (...) {
    counts->~NodeCounts();
    ::operator delete(block);
    throw;
  }
  return NodeRef<T>(node, typename NodeRef<T>::Adopt{});
}

// A new node of type T made of `args`, in a block with its counts.
template <class T, class... A>
NodeRef<T> MakeNode(A&&... args) {
  return MakeNodeWithTail<T>(0, std::forward<A>(args)...);
}

template <class T>
class NodeLink {
 public:
  constexpr NodeLink() noexcept = default;
  NodeLink(T* p) noexcept : p_(p) {  // NOLINT
    if (p_) node_detail::CountsOf(p_).links.fetch_add(1, std::memory_order_relaxed);
  }
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeLink(const NodeRef<U>& r)
  noexcept  // NOLINT
      : NodeLink(static_cast<T*>(r.get())) {}
  NodeLink(const NodeLink& o) noexcept : NodeLink(o.p_) {}
  NodeLink(NodeLink&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  NodeLink& operator=(NodeLink o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~NodeLink() {
    if (p_) node_detail::DropLink(node_detail::CountsOf(p_));
  }

  // A handle of the node while one holds it, else nullptr.
  NodeRef<T> lock() const noexcept {
    if (!p_) return nullptr;
    std::atomic<uint32_t>& holds = node_detail::CountsOf(p_).holds;
    uint32_t n = holds.load(std::memory_order_relaxed);
    while (n != 0) {
      if (holds.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
        return NodeRef<T>(p_, typename NodeRef<T>::Adopt{});
      }
    }
    return nullptr;
  }
  bool expired() const noexcept {
    return !p_ || node_detail::CountsOf(p_).holds.load(std::memory_order_acquire) == 0;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qx::conftree

template <class T>
struct std::hash<qx::conftree::NodeRef<T>> {
  size_t operator()(const qx::conftree::NodeRef<T>& r) const noexcept {
    return std::hash<T*>()(r.get());
  }
};
