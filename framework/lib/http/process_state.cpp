#include "framework/lib/http/process_state.h"

namespace qx::http::detail {

// Leaked on purpose: tasks may still give values back while the process exits.

bufferpool::FreeList<std::unique_ptr<char[]>>& CopyBuffers() {
  static auto* list = new bufferpool::FreeList<std::unique_ptr<char[]>>(1024);
  return *list;
}

bufferpool::FreeList<std::unique_ptr<bufio::Writer>>& StreamWriters() {
  static auto* list = new bufferpool::FreeList<std::unique_ptr<bufio::Writer>>(1024);
  return *list;
}

bufferpool::FreeList<std::unique_ptr<runtime::Timer>>& Timers() {
  static auto* list = new bufferpool::FreeList<std::unique_ptr<runtime::Timer>>(4096);
  return *list;
}

}  // namespace qx::http::detail
