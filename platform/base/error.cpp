#include "platform/base/error.h"

namespace qx {

Error NewError(std::string message, Error cause, std::optional<int64_t> code) {
  return Error(std::make_shared<const ErrorInfo>(std::move(message), cause.shared_info(), code));
}

bool Is(const Error& err, const Error& target) noexcept {
  const ErrorInfo* want = target.info();
  for (const ErrorInfo* e = err.info(); e != nullptr; e = e->cause().get()) {
    if (e == want) return true;
  }
  return want == nullptr && err.info() == nullptr;
}

}  // namespace qx
