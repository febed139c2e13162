// The keystore interfaces, their error values and the resolver adapter.
//
//   Result<std::shared_ptr<Keystore>> ks = NewFileKeystoreWithPassword(path, password);
//   Result<SecureString> s = (*ks)->Retrieve("db.password");
//   Result<WritableKeystore*> w = AsWritableKeystore(**ks);
//   (*w)->Store("db.password", "hunter2");  (*w)->Save();
//   conftree::Resolve(ResolverWrap(*ks));   // "$[[db.password]]" answers with the secret
//
// Every implementation is safe to use from several tasks and threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/config/config.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/keystore/secure_string.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::keystore {

extern const Error kErrKeyDoesntExists;  // "cannot retrieve the key"
extern const Error kErrNotWritable;      // "the configured keystore is not writable"
extern const Error kErrNotListing;       // "the configured keystore is not listing"

class Keystore {
 public:
  virtual ~Keystore() = default;
  // A configuration tree with one field per key holding the value as text.
  virtual Result<config::Config> GetConfig() = 0;
  // Whether the store can be opened for reading.
  virtual bool IsPersisted() = 0;
  // The entry's bytes, or kErrKeyDoesntExists.
  virtual Result<SecureString> Retrieve(std::string_view key) = 0;
};

class WritableKeystore {
 public:
  virtual ~WritableKeystore() = default;
  // Empties the store and saves it; without `override_existing` a left-over temporary file
  // is an error.
  virtual Error Create(bool override_existing) = 0;
  // Removes the entry (an absent key is no error); takes effect at the next Save.
  virtual Error Delete(std::string_view key) = 0;
  // Writes the store when it has unsaved changes.
  virtual Error Save() = 0;
  // Sets or replaces the entry; takes effect at the next Save.
  virtual Error Store(std::string_view key, std::string_view value) = 0;
};

class ListingKeystore {
 public:
  virtual ~ListingKeystore() = default;
  // The keys, in no particular order.
  virtual Result<std::vector<std::string>> List() = 0;
};

// The writable / listing view of a keystore, or kErrNotWritable / kErrNotListing. The view
// lives as long as the keystore.
Result<WritableKeystore*> AsWritableKeystore(Keystore& ks);
Result<ListingKeystore*> AsListingKeystore(Keystore& ks);

// A variable resolver answering a name with the value of the key of that name as text, with
// PlainParseConfig. An absent key gives conftree::kErrMissingField (the name passes to the
// next resolver); any other retrieval error is returned.
conftree::VariableResolver ResolverWrap(std::shared_ptr<Keystore> ks);

}  // namespace qx::keystore
