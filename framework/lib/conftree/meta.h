// `Meta`: where the values of a tree came from. One Meta is shared by every value made under
// one `MetaData` option; error messages show its source.
//
// `MetaPtr` is the values' handle on it: a pointer with the share count beside the Meta, so
// that each of a tree's many values holds one word. Copies share one Meta; the count is atomic
// (several tasks may read, and so copy handles of, one tree at once). A null handle holds none.
//
//   MetaPtr meta = MetaPtr::Make(Meta{"quorlix.yml"});
//   MetaPtr other = meta;        // the same Meta, held twice
//   std::string_view source = meta->Source;
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace qx::conftree {

struct Meta {
  std::string Source;  // a file name, or empty
};

class MetaPtr {
 public:
  MetaPtr() = default;
  MetaPtr(std::nullptr_t) {}  // NOLINT: a null handle reads as nullptr
  // A handle on a copy of `*meta` (none for nullptr).
  MetaPtr(const std::shared_ptr<const Meta>& meta)  // NOLINT: both forms name one source
      : rep_(meta ? new Rep{{1}, *meta} : nullptr) {}
  static MetaPtr Make(Meta meta) {
    MetaPtr p;
    p.rep_ = new Rep{{1}, std::move(meta)};
    return p;
  }
  MetaPtr(const MetaPtr& other) noexcept : rep_(other.rep_) { Hold(); }
  MetaPtr(MetaPtr&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  MetaPtr& operator=(const MetaPtr& other) noexcept {
    other.Hold();
    Drop();
    rep_ = other.rep_;
    return *this;
  }
  MetaPtr& operator=(MetaPtr&& other) noexcept {
    if (this != &other) {
      Drop();
      rep_ = std::exchange(other.rep_, nullptr);
    }
    return *this;
  }
  ~MetaPtr() { Drop(); }

  const Meta* get() const { return rep_ ? &rep_->meta : nullptr; }
  const Meta& operator*() const { return rep_->meta; }
  const Meta* operator->() const { return &rep_->meta; }
  explicit operator bool() const { return rep_ != nullptr; }
  friend bool operator==(const MetaPtr& a, const MetaPtr& b) { return a.rep_ == b.rep_; }
  friend bool operator==(const MetaPtr& a, std::nullptr_t) { return a.rep_ == nullptr; }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    Meta meta;
  };
  void Hold() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Drop() noexcept {
    // The last holder frees the Meta; acquire pairs with the other holders' releases so that
    // their reads of it happen before the free.
    if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
    rep_ = nullptr;
  }

  Rep* rep_ = nullptr;
};

}  // namespace qx::conftree
