#include "framework/lib/conftree/to_any.h"

#include <string>
#include <vector>

#include "framework/lib/conftree/raise.h"

namespace qx::conftree::detail {

Error RecordToAny(const void* rec, std::span<const FieldDesc> fields, AnyMap& out,
                  const AnyPlace& at) {
  for (const FieldDesc& f : fields) {
    if (f.tags.ignore) continue;
    QX_RETURN_IF_ERROR(f.to_any(rec, f, out, at));
  }
  return Error();
}

std::string AnyPlace::Path() const {
  std::vector<std::string_view> parts;
  for (const AnyPlace* p = this; p != nullptr && p->parent != nullptr; p = p->parent) {
    parts.push_back(p->part);
  }
  std::string out;
  for (size_t i = parts.size(); i-- > 0;) {
    if (!out.empty()) out += '.';
    out += parts[i];
  }
  return out;
}

Error UnsupportedInput(const AnyPlace& at, std::string_view type, std::string_view value) {
  return RaiseUnsupportedInputType(at.opts->meta, at.Path(), type, value);
}

Error SquashNeedsObject(const AnyPlace& at, std::string_view field, std::string_view type) {
  return RaiseSquashNeedsObject(*at.opts, at.Path(), field, type);
}

// GCC 12 reports moved-from variant alternatives of Any as maybe-uninitialized here at -O2, as in
// to_any.h; the values are fully constructed.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Error StoreFieldAny(Result<Any> a, const FieldDesc& f, const std::type_info& type, AnyMap& out,
                    const AnyPlace& at) {
  if (!a) return a.error();
  if (f.tags.squash) {
    if (const AnyMap* m = a->AsMap()) {
      for (const auto& [k, e] : *m) out.Set(k, e);
      return Error();
    }
    return SquashNeedsObject(at, f.name, Demangle(type));
  }
  out.Set(f.key, std::move(*a));
  return Error();
}
#pragma GCC diagnostic pop

}  // namespace qx::conftree::detail
