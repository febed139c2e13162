#include "framework/lib/conftree/node_decode.h"

#include <mutex>
#include <shared_mutex>
#include <typeindex>

#include "platform/format/format.h"

namespace qx::conftree {

namespace {

std::string TypeErrorText(const std::vector<std::string>& errors) {
  std::string out = "yaml: unmarshal errors:";
  for (const std::string& e : errors) {
    out += "\n  ";
    out += e;
  }
  return out;
}

struct LayoutCache {
  std::shared_mutex mu;
  std::unordered_map<std::type_index, std::shared_ptr<const RecordLayout>> layouts;
};

LayoutCache& Cache() {
  static LayoutCache cache;
  return cache;
}

// The options a field tag may carry: the field tables' own, and the YAML reader's known ones.
bool KnownFlag(std::string_view flag) {
  for (std::string_view known : {"inline", "squash", "ignore", "merge", "replace", "append",
                                 "prepend", "omitempty", "flow"}) {
    if (flag == known) return true;
  }
  return false;
}

Error CheckFlags(const FieldDesc& f, std::string_view type_name) {
  std::string_view rest = f.tag;
  size_t comma = rest.find(',');
  while (comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
    comma = rest.find(',');
    std::string_view flag = rest.substr(0, comma);
    if (!KnownFlag(flag)) {
      return format::Errorf("unsupported flag %q in tag %q of type %s", flag, f.tag, type_name);
    }
  }
  return Error();
}

Result<std::shared_ptr<const RecordLayout>> BuildLayout(std::span<const FieldDesc> fields,
                                                        std::string_view type_name) {
  auto layout = std::make_shared<RecordLayout>();
  auto add = [&](const std::string& key, RecordLayout::Target t) -> Error {
    if (!layout->fields.emplace(key, std::move(t)).second) {
      return NewError("Duplicated key '" + key + "' in struct " + std::string(type_name));
    }
    return Error();
  };
  auto set_inline_map = [&](RecordLayout::Target t) -> Error {
    if (layout->inline_map)
      return NewError("Multiple ,inline maps in struct " + std::string(type_name));
    layout->inline_map = std::move(t);
    return Error();
  };
  for (const FieldDesc& f : fields) {
    QX_RETURN_IF_ERROR(CheckFlags(f, type_name));
    if (f.tags.ignore || f.key == "-") continue;
    if (!f.tags.squash) {
      QX_RETURN_IF_ERROR(add(f.key, {{}, &f}));
      continue;
    }
    if (f.decoding.decode_layout != nullptr) {
      QX_ASSIGN_OR_RETURN(std::shared_ptr<const RecordLayout> inner, f.decoding.decode_layout());
      for (const auto& [key, t] : inner->fields) {
        RecordLayout::Target outer{{&f}, t.field};
        outer.via.insert(outer.via.end(), t.via.begin(), t.via.end());
        QX_RETURN_IF_ERROR(add(key, std::move(outer)));
      }
      if (inner->inline_map) {
        RecordLayout::Target outer{{&f}, inner->inline_map->field};
        outer.via.insert(outer.via.end(), inner->inline_map->via.begin(),
                         inner->inline_map->via.end());
        QX_RETURN_IF_ERROR(set_inline_map(std::move(outer)));
      }
    } else if (f.decoding.decode_entry != nullptr) {
      QX_RETURN_IF_ERROR(set_inline_map({{}, &f}));
    } else {
      return NewError("option ,inline needs a struct value field");
    }
  }
  return std::shared_ptr<const RecordLayout>(std::move(layout));
}

}  // namespace

TypeError::TypeError(std::vector<std::string> errors)
    : ErrorInfo(TypeErrorText(errors), nullptr, std::nullopt), errors_(std::move(errors)) {}

Error NewTypeError(std::vector<std::string> errors) {
  return Error(std::make_shared<const TypeError>(std::move(errors)));
}

namespace detail {

Result<std::shared_ptr<const RecordLayout>> LayoutFor(const std::type_info& type,
                                                      std::span<const FieldDesc> fields,
                                                      std::string_view type_name) {
  LayoutCache& cache = Cache();
  {
    std::shared_lock lock(cache.mu);
    auto it = cache.layouts.find(std::type_index(type));
    if (it != cache.layouts.end()) return it->second;
  }
  QX_ASSIGN_OR_RETURN(std::shared_ptr<const RecordLayout> layout, BuildLayout(fields, type_name));
  std::unique_lock lock(cache.mu);
  cache.layouts[std::type_index(type)] = layout;
  return layout;
}

Error DecodeRecordNode(void* rec, const RecordType& type, NodeSource& src, bool& good) {
  switch (src.shape()) {
    case NodeSource::Shape::kScalar: {
      bool is_null = false;
      QX_RETURN_IF_ERROR(ScalarForNonScalar(src, type.name(), is_null, good));
      if (is_null) type.reset(rec);
      return Error();
    }
    case NodeSource::Shape::kSequence:
      return Mismatch(src, "tag:yaml.org,2002:seq", type.name(), good);
    case NodeSource::Shape::kMapping: {
      QX_ASSIGN_OR_RETURN(std::shared_ptr<const RecordLayout> layout,
                          LayoutFor(*type.type, type.fields(), type.name()));
      return DecodeRecord(rec, *layout, src);
    }
  }
  return Error();
}

Error Mismatch(NodeSource& src, std::string_view tag, const std::string& type_name, bool& good) {
  src.AddTypeError(tag, type_name);
  good = false;
  return Error();
}

Error ScalarForNonScalar(NodeSource& src, const std::string& type_name, bool& is_null, bool& good) {
  std::string tag;
  QX_ASSIGN_OR_RETURN(Any v, src.Scalar(&tag));
  is_null = v.kind() == Any::Kind::kNull;
  if (is_null) return Error();
  return Mismatch(src, tag, type_name, good);
}

Error DecodeRecord(void* rec, const RecordLayout& layout, NodeSource& src) {
  return src.Pairs([&](const std::string&, NodeSource& key, NodeSource& value) -> Error {
    std::string name;
    bool fits = true;
    QX_RETURN_IF_ERROR(DecodeNode(name, key, fits));
    if (!fits) return Error();
    auto it = layout.fields.find(name);
    const RecordLayout::Target* target = it != layout.fields.end() ? &it->second : nullptr;
    if (target == nullptr && !layout.inline_map) return Error();
    const RecordLayout::Target& t = target != nullptr ? *target : *layout.inline_map;
    void* at = rec;
    for (const FieldDesc* via : t.via) at = via->decoding.member(at);
    if (target == nullptr)
      return t.field->decoding.decode_entry(t.field->decoding.member(at), name, value);
    bool good = true;
    return t.field->decoding.decode(t.field->decoding.member(at), value, good);
  });
}

}  // namespace detail

}  // namespace qx::conftree
