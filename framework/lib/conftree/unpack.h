// Unpacking a configuration tree into typed records.
//
//   struct Server {
//     std::string host = "localhost";       // defaults are the record's own initialisers
//     int64_t port = 80;
//     std::vector<std::string> tags;
//     std::optional<Duration> timeout;      // optional / shared_ptr / unique_ptr: pointers
//     SecretString password;
//     static const FieldTable<Server>& ConfigFields() {
//       static const FieldTable<Server> kFields{
//           QX_CONF_FIELD(Server, host, "", "required"),
//           QX_CONF_FIELD(Server, port, "listen.port", "min=1, max=65535"),
//           QX_CONF_FIELD(Server, tags, ",append"),
//           QX_CONF_FIELD(Server, timeout),
//           QX_CONF_FIELD(Server, password),
//       };
//       return kFields;
//     }
//   };
//   Server s;                             // pre-filled with defaults
//   if (Error err = cfg->Unpack(&s, opts)) ...
//
// Each table entry is (declared name, member, config tag text, validate text). The tag's key
// is a path (split by the PathSep option); an empty key is the declared name in lower case.
// Tag options: "inline"/"squash", "ignore", "merge", "replace", "append", "prepend".
// Unpacking merges: what the tree does not name keeps its value; keys that match no field are
// ignored; records and lists are filled in a copy and stored back only when complete; maps
// are filled in place.
//
// Field types: bool, integers, floats, std::string, SecretString, std::chrono durations (a
// number counts seconds; texts such as 30s, 1.5h), Regexp, Any (the plain form), ConfigPtr
// (the sub-tree itself, shared), records with a field table, std::vector, std::array,
// std::map / std::unordered_map with std::string keys, std::optional, std::shared_ptr and
// std::unique_ptr (records are copied while filled, so record members use optional or
// shared_ptr; unique_ptr serves as a top-level target). Another type fails to compile unless
// it has a hook.
//
// Hooks, found in this order (exact signatures): unpack_hooks.h.
//
// Null versus empty lists: a std::vector always has storage, so the validators see an empty
// vector as an empty list ("required" fails with "empty array", "nonzero" with "empty array").
// A field that must tell "not given" from "given empty" is a std::optional<std::vector<T>>:
// a null optional is a null list ("required" fails with "missing required field", "nonzero"
// passes), and an explicit empty list in the file gives an engaged empty vector.
//
// The parts: the hooks (unpack_hooks.h), the field table (field_table.h) and its entries
// (field_entries.h), the kinds of storage (unpack_traits.h), the steps common to every type
// (unpack_steps.h), the checks (unpack_checks.h), merging into storage (unpack_merge.h), the
// plain form of a record (to_any.h) and typed decoding of document nodes (node_decode.h).
#pragma once

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/field_entries.h"  // IWYU pragma: export
#include "framework/lib/conftree/field_table.h"    // IWYU pragma: export
#include "framework/lib/conftree/to_any.h"         // IWYU pragma: export
#include "framework/lib/conftree/unpack_hooks.h"   // IWYU pragma: export
#include "framework/lib/conftree/unpack_merge.h"

namespace qx::conftree {

template <class T>
Error Config::Unpack(T* target, const OptionList& list) const {
  Options opts = MakeOptions(list);
  if (target == nullptr) return RaiseCritical(kErrNilValueInvalid, "");
  detail::FieldCtx fc{&opts, opts.config_value_handling, nullptr};
  return detail::ReifyInto(*target, sub(), fc);
}

// Unpack from a tree that may be missing ("config is nil").
template <class T>
Error Unpack(const ConfigPtr& cfg, T* target, const OptionList& opts = {}) {
  if (!cfg) return RaiseCritical(kErrConfigIsNil, "");
  return cfg->Unpack(target, opts);
}

}  // namespace qx::conftree

// The typed decoding that the field tables refer to.
#include "framework/lib/conftree/node_decode.h"  // IWYU pragma: export
