#include "framework/modules/configs/client/marker.h"

#include "framework/core/errors/errors.h"
#include "framework/core/kv/kv.h"
#include "platform/log/log.h"

namespace qx::configs::client {

namespace {

// Runs a facade call; the facade raises when no store is registered, which is an ordinary
// failure for the marker.
template <class F>
auto Guard(F fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const Panic& p) {
    return p.cause() ? p.cause() : errors::New(p.message());
  }
}

}  // namespace

bool MarkerExists(std::string_view node_id) {
  Result<bool> found = Guard([&] { return kv::ExistsKey(kRegisteredBucket, node_id); });
  if (!found) {
    log::Debugf("cannot look up the registration marker of instance %v: %v", node_id,
                found.error());
    return false;
  }
  return *found;
}

Error StoreMarker(std::string_view node_id, std::string_view value) {
  return Guard([&] { return kv::AddValue(kRegisteredBucket, node_id, value); });
}

Error DeleteMarker(std::string_view node_id) {
  return Guard([&] { return kv::DeleteKey(kRegisteredBucket, node_id); });
}

}  // namespace qx::configs::client
