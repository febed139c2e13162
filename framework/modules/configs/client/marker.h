// The registration marker: bucket "instance_registered", key the node id, value the time of
// the registration, kept through the key-value facade.
//
// This program registers no key-value store, so the facade raises on every call; here that
// reads as "no marker" for the lookup and as an error value for storing and deleting, and the
// process goes on.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace qx::configs::client {

inline constexpr std::string_view kRegisteredBucket = "instance_registered";

// Whether a marker exists for the node; a failed lookup counts as none.
bool MarkerExists(std::string_view node_id);
// Stores the marker with `value`.
Error StoreMarker(std::string_view node_id, std::string_view value);
// Deletes the marker.
Error DeleteMarker(std::string_view node_id);

}  // namespace qx::configs::client
