#include "framework/core/global/state.h"

namespace qx::global::detail {

namespace {
// Taken while the program starts, before the entry runs.
const runtime::Time g_process_start = runtime::Now();
}  // namespace

State& GlobalState() {
  static State* state = new State(g_process_start);
  return *state;
}

}  // namespace qx::global::detail
