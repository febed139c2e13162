// The table of object-storage (S3) clients, by name.
//
// An object-storage backend stores its clients here with SetClient; in this program none
// does, so the table stays empty and every lookup finds none. The table is process-wide
// state of this package (clients.cpp), made empty at start-up and guarded by a reader-writer
// lock; any task may look up or store a client at any time.
#pragma once

#include <memory>
#include <string_view>

namespace qx::s3 {

// One configured client; what it offers is the backend's.
class Client {
 public:
  virtual ~Client() = default;
};

using ClientPtr = std::shared_ptr<Client>;

// The client stored under the name, or nullptr.
ClientPtr GetClient(std::string_view name);
// Stores (nullptr: removes) the client under the name, replacing an earlier one.
void SetClient(std::string_view name, ClientPtr client);

}  // namespace qx::s3
