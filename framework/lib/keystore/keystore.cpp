#include "framework/lib/keystore/keystore.h"

#include "framework/lib/conftree/errors.h"

namespace qx::keystore {

const Error kErrKeyDoesntExists = NewError("cannot retrieve the key");
const Error kErrNotWritable = NewError("the configured keystore is not writable");
const Error kErrNotListing = NewError("the configured keystore is not listing");

Result<WritableKeystore*> AsWritableKeystore(Keystore& ks) {
  if (auto* w = dynamic_cast<WritableKeystore*>(&ks)) return w;
  return kErrNotWritable;
}

Result<ListingKeystore*> AsListingKeystore(Keystore& ks) {
  if (auto* l = dynamic_cast<ListingKeystore*>(&ks)) return l;
  return kErrNotListing;
}

conftree::VariableResolver ResolverWrap(std::shared_ptr<Keystore> ks) {
  return [ks = std::move(ks)](std::string_view name) -> Result<conftree::Resolution> {
    Result<SecureString> s = ks->Retrieve(name);
    if (!s) {
      if (s.error() == kErrKeyDoesntExists) return conftree::kErrMissingField;
      return s.error();
    }
    return conftree::Resolution{s->Get(), conftree::parse::PlainParseConfig};
  };
}

}  // namespace qx::keystore
