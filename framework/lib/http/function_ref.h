// FunctionRef: a non-owning reference to a callable, for visitor callbacks that must not
// allocate. The callable must outlive the call that receives the reference.
#pragma once

#include <type_traits>
#include <utility>

namespace qx::http {

template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>, int> = 0>
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

using HeaderVisitor = FunctionRef<void(std::string_view, std::string_view)>;

}  // namespace qx::http
