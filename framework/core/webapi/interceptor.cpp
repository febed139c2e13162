#include "framework/core/webapi/interceptor.h"

namespace qx::webapi {

InterceptorHandler& Interceptors() {
  static auto* handler = new InterceptorHandler();  // kept for the process's life
  return *handler;
}

}  // namespace qx::webapi
