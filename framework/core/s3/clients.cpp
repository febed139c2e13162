#include "framework/core/s3/clients.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace qx::s3 {

namespace {

// Process-wide state of this package: the client table.
struct Table {
  std::shared_mutex mu;
  std::map<std::string, ClientPtr, std::less<>> clients;
};

Table& Global() {
  static Table* t = new Table();  // lives until the process ends
  return *t;
}

}  // namespace

ClientPtr GetClient(std::string_view name) {
  Table& t = Global();
  std::shared_lock lock(t.mu);
  auto it = t.clients.find(name);
  return it == t.clients.end() ? nullptr : it->second;
}

void SetClient(std::string_view name, ClientPtr client) {
  Table& t = Global();
  std::unique_lock lock(t.mu);
  if (client) {
    t.clients.insert_or_assign(std::string(name), std::move(client));
  } else if (auto it = t.clients.find(name); it != t.clients.end()) {
    t.clients.erase(it);
  }
}

}  // namespace qx::s3
