// Binding a record's fields from the values of a Parameters, through a field table.
//
//   struct Target { int64_t port = 0; std::string host; std::vector<std::string> tags; };
//   param::ConfigBinding(p, target, param::Field("port", &Target::port),
//                        param::Field("host", &Target::host), param::Field("tags", &Target::tags));
//   param::Config(p, "output", &target, ...same fields...);   // from the map under "output"
//
// Each field names a top-level data key; only keys that Has finds change their field, the
// others keep what they hold. By the field's type: bool through GetBool (default false);
// signed integers and uint16/uint32/uint64 through GetInt64OrDefault (default 0, so a float is
// no integer and gives 0) converted to the field's width; float and double through
// GetFloat64OrDefault; std::string through GetStringOrDefault (default ""); value::Map from a
// map (a new map with every entry); std::vector<value::Value> and std::vector<std::string>
// from GetArray (every element; a non-text element for a text list raises qx::Panic);
// uint8_t is not handled and logs "type not handled: [uint8]" at error level. A record that
// names its own fields (a static ParamFields() giving a std::tuple of Field bindings, as
// below) is bound recursively: when GetMap finds a map under the key, a new record is bound
// from a Parameters over that map and stored in the field (a missing key or no map leaves the
// field as it is).
//
//   struct Backend {
//     int64_t port = 0;
//     static auto ParamFields() { return std::tuple{param::Field("port", &Backend::port)}; }
//   };
//   struct Output { Backend backend; };   // bound with Field("backend", &Output::backend)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "framework/core/param/parameters.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::param {

template <class R, class T>
struct FieldBinding {
  std::string_view key;
  T R::*member;
};

template <class R, class T>
FieldBinding<R, T> Field(std::string_view key, T R::*member) {
  return FieldBinding<R, T>{key, member};
}

// A record whose fields are bound by their own table.
template <class R>
concept BindableRecord = requires {
  R::ParamFields();
};

template <class R, class... T>
void ConfigBinding(Parameters& p, R& record, const FieldBinding<R, T>&... fields);

namespace detail {

template <class T>
void BindOne(Parameters& p, std::string_view key, T& field) {
  if constexpr (std::is_same_v<T, bool>) {
    field = p.GetBool(key, false);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    log::Errorf("type not handled: [%v]", "uint8");
  } else if constexpr (std::is_integral_v<T>) {
    field = static_cast<T>(p.GetInt64OrDefault(key, 0));
  } else if constexpr (std::is_floating_point_v<T>) {
    field = static_cast<T>(p.GetFloat64OrDefault(key, 0));
  } else if constexpr (std::is_same_v<T, std::string>) {
    field = p.GetStringOrDefault(key, "");
  } else if constexpr (std::is_same_v<T, value::Map>) {
    if (auto [m, ok] = p.GetMap(key); ok) field = m.Clone();
  } else if constexpr (std::is_same_v<T, std::vector<value::Value>>) {
    if (auto [items, ok] = p.GetArray(key); ok) field = std::move(items);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (auto [items, ok] = p.GetArray(key); ok) {
      std::vector<std::string> out;
      for (const value::Value& v : items) {
        if (!v.is_string()) {
          throw Panic(format::Sprintf("field [%v] takes texts, not %T", key, v));
        }
        out.emplace_back(v.AsString());
      }
      field = std::move(out);
    }
  } else if constexpr (BindableRecord<T>) {
    if (auto [m, ok] = p.GetMap(key); ok) {
      Parameters sub{util::MapStr(m)};
      T record{};
      std::apply([&](const auto&... fields) { ConfigBinding(sub, record, fields...); },
                 T::ParamFields());
      field = std::move(record);
    }
  } else {
    static_assert(sizeof(T) == 0, "no binding for this field type");
  }
}

}  // namespace detail

template <class R, class... T>
void ConfigBinding(Parameters& p, R& record, const FieldBinding<R, T>&... fields) {
  (
      [&] {
        if (p.Has(fields.key)) detail::BindOne(p, fields.key, record.*(fields.member));
      }(),
      ...);
}

// Binds the record from the map under `key`. Raises "config object can't be nil" for no
// record and "no config [<key>] found in parameter" when the key holds no map.
template <class R, class... T>
void Config(Parameters& p, std::string_view key, R* record, const FieldBinding<R, T>&... fields) {
  if (!record) throw Panic("config object can't be nil");
  auto [m, ok] = p.GetMap(key);
  if (!ok) throw Panic(format::Sprintf("no config [%v] found in parameter", key));
  Parameters sub{util::MapStr(m)};
  ConfigBinding(sub, *record, fields...);
}

}  // namespace qx::param
