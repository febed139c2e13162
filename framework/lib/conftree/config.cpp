#include "framework/lib/conftree/config.h"

#include <algorithm>

#include "framework/lib/conftree/path.h"
#include "framework/lib/conftree/raise.h"

namespace qx::conftree {

namespace {
const ValueList kNoEntries;
}  // namespace

ConfigPtr Config::New() {
  // A file makes several trees per item: with its counts (node_ref.h) a tree of 64 bytes
  // takes an 80-byte chunk of the allocator, one of 72 a 96-byte one.
  static_assert(sizeof(Config) <= 64);
  return MakeNode<Config>();
}

Config::~Config() {
  if (tree_bits_ & kManyFields) {
    table_.many.~FieldList();
  } else {
    table_.one.~Field();
  }
}

void Config::UseMany(size_t n) {
  if (tree_bits_ & kManyFields) {
    table_.many.reserve(n);
    return;
  }
  FieldList fields;
  fields.reserve(n);
  if (tree_bits_ & kOneField) fields.push_back(std::move(table_.one));
  table_.one.~Field();
  new (&table_.many) FieldList(std::move(fields));
  tree_bits_ = static_cast<uint8_t>((tree_bits_ & ~kOneField) | kManyFields);
}

void Config::ReserveFields(size_t n) {
  // One field fits inline.
  if (n > 1 || (tree_bits_ & kManyFields)) UseMany(n);
}

std::vector<std::string> Config::GetFields() const {
  std::vector<std::string> out;
  out.reserve(FieldCount());
  for (const auto& f : Fields()) out.emplace_back(f.first.str());
  return out;
}

bool Config::HasField(std::string_view name) const { return Get(name) != nullptr; }

ValuePtr Config::Get(std::string_view name) const {
  if (FieldCount() <= 8) {
    for (const auto& f : Fields()) {
      if (f.first == name) return f.second;
    }
    return nullptr;
  }
  const auto& index = *rare_->index;
  auto it = index.find(name);
  return it == index.end() ? nullptr : table_.many[it->second].second;
}

Config::Rare& Config::rare() {
  if (!rare_) rare_ = std::make_unique<Rare>();
  return *rare_;
}

ValueList& Config::list() {
  tree_bits_ |= kHasArray;
  return rare().array;
}

void Config::RebuildIndex() {
  if (rare_) rare_->index.reset();
  if (FieldCount() <= 8) return;
  auto& index = rare().index;
  index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
  for (size_t i = 0; i < table_.many.size(); ++i) index->emplace(table_.many[i].first.str(), i);
}

void Config::Set(Name name, ValuePtr value) {
  // The index views the keys' texts, and the table's entries move as it grows: a key keeps
  // its text where it does not move.
  if (name.IsInline()) name = Name(name.str());
  SetHasDict(true);
  if (!(tree_bits_ & kManyFields)) {
    if (!(tree_bits_ & kOneField)) {
      table_.one = Field(std::move(name), std::move(value));
      tree_bits_ |= kOneField;
      return;
    }
    if (table_.one.first == name) {
      table_.one.second = std::move(value);
      return;
    }
    UseMany(2);
  }
  auto& fields = table_.many;
  if (fields.size() < 8) {
    for (auto& f : fields) {
      if (f.first == name) {
        f.second = std::move(value);
        return;
      }
    }
    fields.emplace_back(std::move(name), std::move(value));
    return;
  }
  auto& index = rare().index;
  if (!index) index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
  if (index->size() != fields.size()) {
    for (size_t i = 0; i < fields.size(); ++i) index->emplace(fields[i].first.str(), i);
  }
  auto it = index->find(name.str());
  if (it != index->end()) {
    fields[it->second].second = std::move(value);
    return;
  }
  // The key views the text the table keeps, which lives as long as the entry does.
  fields.emplace_back(std::move(name), std::move(value));
  index->emplace(fields.back().first.str(), fields.size() - 1);
}

void Config::SetAt(size_t i, ValuePtr value) { list().Set(i, std::move(value)); }

void Config::Append(const ValueList& values, size_t from) {
  if (values.size() <= from) return;
  ValueList& array = list();
  Config* self = this;
  const size_t base = array.size();
  for (size_t k = 0; k < values.stored(); ++k) {
    const size_t at = values.position(k);
    if (at < from) continue;
    const size_t to = base + at - from;
    array.Set(to, values.value(k)->Copy(Context{self, std::to_string(to)}));
  }
  array.AppendGaps(base + values.size() - from - array.size());
}

void Config::SetList(ValueList values) { list() = std::move(values); }

bool Config::Del(std::string_view name) {
  if (!(tree_bits_ & kManyFields)) {
    if (!(tree_bits_ & kOneField) || table_.one.first != name) return false;
    table_.one = Field();
    tree_bits_ &= ~kOneField;
    return true;
  }
  auto& fields = table_.many;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it->first == name) {
      fields.erase(it);
      RebuildIndex();
      return true;
    }
  }
  return false;
}

bool Config::DelAt(int64_t i) {
  if (!IsArray() || i < 0 || !rare_->array.Erase(static_cast<size_t>(i))) return false;
  ValueList& array = rare_->array;
  Config* self = this;
  for (size_t k = 0; k < array.stored(); ++k) {
    const size_t at = array.position(k);
    if (at < static_cast<size_t>(i)) continue;
    const ValuePtr& v = array.value(k);
    v->SetContext(self, std::to_string(at));
    // A sub-tree records its position in its own context.
    if (v->IsSub()) v->sub()->SetCtx(Context{self, std::to_string(at)});
  }
  return true;
}

ValuePtr Config::ListAt(size_t i) const {
  if (const ValuePtr* v = IsArray() ? rare_->array.Find(i) : nullptr) return *v;
  Config* self = const_cast<Config*>(this);
  return Value::NewNil(Context{self, std::to_string(i)}, nullptr);
}

std::vector<ValuePtr> Config::ListValues() const {
  std::vector<ValuePtr> out;
  out.reserve(ListLen());
  for (size_t i = 0; i < ListLen(); ++i) out.push_back(ListAt(i));
  return out;
}

const ValueList& Config::ListEntries() const { return IsArray() ? rare_->array : kNoEntries; }

Config::FieldList Config::TakeFields() {
  SetHasDict(false);
  if (rare_) rare_->index.reset();
  if (tree_bits_ & kManyFields) return std::exchange(table_.many, {});
  FieldList out;
  if (tree_bits_ & kOneField) out.push_back(std::exchange(table_.one, Field()));
  tree_bits_ &= ~kOneField;
  return out;
}

void Config::RestoreFields(FieldList fields, bool had_dict) {
  UseMany(0);
  for (Field& f : fields) {
    if (f.first.IsInline()) f.first = Name(f.first.str());
  }
  table_.many = std::move(fields);
  RebuildIndex();
  SetHasDict(had_dict);
}

ConfigPtr Config::CopyAt(Context ctx) const {
  ConfigPtr c = New();
  c->ctx_ = std::move(ctx);
  c->meta_ = meta_;
  Config* self = c.get();
  for (const auto& [name, v] : Fields()) {
    c->Set(name, v->Copy(Context{self, v->ctx().field}));
  }
  if (IsArray()) {
    c->list();
    c->Append(rare_->array);
  }
  return c;
}

Result<Any> Config::Reify(const OptionList& opts) const { return ReifyWith(MakeOptions(opts)); }

namespace {

void CollectLeaves(const Config& tree, const Options& opts, std::vector<std::string>& out) {
  std::string_view sep = opts.path_sep.empty() ? std::string_view(".") : opts.path_sep;
  auto visit = [&](const ValuePtr& v) {
    Result<ConfigPtr> c = v->ToConfig(opts);
    if (c) {
      CollectLeaves(**c, opts, out);
    } else {
      out.push_back(v->ctx().Path(sep));
    }
  };
  if (tree.IsDict()) {
    for (const auto& f : tree.Fields()) visit(f.second);
  } else if (tree.IsArray()) {
    for (size_t i = 0; i < tree.ListLen(); ++i) visit(tree.ListAt(i));
  }
}

}  // namespace

Result<std::vector<std::string>> Config::FlattenedKeys(const OptionList& opts) const {
  Options o = MakeOptions(opts);
  std::vector<std::string> out;
  CollectLeaves(*this, o, out);
  std::sort(out.begin(), out.end());
  return out;
}

// --- getters and setters ---

Result<ValuePtr> Config::GetField(std::string_view name, int64_t index, const Options& opts) const {
  detail::CfgPath path = detail::ParsePathIdx(name, opts.path_sep, index);
  QX_ASSIGN_OR_RETURN(ValuePtr v, path.GetValue(*this, opts));
  if (v == nullptr) return detail::RaiseMissing(*this, path.String());
  return v;
}

Error Config::SetField(std::string_view name, int64_t index, ValuePtr value, const Options& opts) {
  detail::CfgPath path = detail::ParsePathIdx(name, opts.path_sep, index);
  return path.SetValue(*this, opts, value);
}

namespace {

template <class T, class Conv>
Result<T> Typed(const Config& c, std::string_view name, int64_t index, const OptionList& list,
                std::string_view target, Conv conv) {
  Options opts = MakeOptions(list);
  QX_ASSIGN_OR_RETURN(ValuePtr v, c.GetField(name, index, opts));
  Result<T> r = conv(*v, opts);
  if (!r) return detail::RaiseConversion(opts, *v, r.error(), target);
  return r;
}

Error SetNew(Config& c, std::string_view name, int64_t index, ValuePtr v, const OptionList& list) {
  Options opts = MakeOptions(list);
  QX_RETURN_IF_ERROR(c.SetField(name, index, v, opts));
  if (opts.meta) v->SetMeta(opts.meta);
  return Error();
}

}  // namespace

Result<bool> Config::Bool(std::string_view name, int64_t index, const OptionList& opts) const {
  return Typed<bool>(*this, name, index, opts, "bool",
                     [](const Value& v, const Options& o) { return v.ToBool(o); });
}
Result<std::string> Config::String(std::string_view name, int64_t index,
                                   const OptionList& opts) const {
  return Typed<std::string>(*this, name, index, opts, "string",
                            [](const Value& v, const Options& o) { return v.ToString(o); });
}
Result<int64_t> Config::Int(std::string_view name, int64_t index, const OptionList& opts) const {
  return Typed<int64_t>(*this, name, index, opts, "int",
                        [](const Value& v, const Options& o) { return v.ToInt(o); });
}
Result<uint64_t> Config::Uint(std::string_view name, int64_t index, const OptionList& opts) const {
  return Typed<uint64_t>(*this, name, index, opts, "uint",
                         [](const Value& v, const Options& o) { return v.ToUint(o); });
}
Result<double> Config::Float(std::string_view name, int64_t index, const OptionList& opts) const {
  return Typed<double>(*this, name, index, opts, "float",
                       [](const Value& v, const Options& o) { return v.ToFloat(o); });
}
Result<ConfigPtr> Config::Child(std::string_view name, int64_t index,
                                const OptionList& opts) const {
  return Typed<ConfigPtr>(*this, name, index, opts, "object",
                          [](const Value& v, const Options& o) { return v.ToConfig(o); });
}

Error Config::SetBool(std::string_view name, int64_t index, bool value, const OptionList& opts) {
  return SetNew(*this, name, index, Value::NewBool({}, nullptr, value), opts);
}
Error Config::SetInt(std::string_view name, int64_t index, int64_t value, const OptionList& opts) {
  return SetNew(*this, name, index, Value::NewInt({}, nullptr, value), opts);
}
Error Config::SetUint(std::string_view name, int64_t index, uint64_t value,
                      const OptionList& opts) {
  return SetNew(*this, name, index, Value::NewUint({}, nullptr, value), opts);
}
Error Config::SetFloat(std::string_view name, int64_t index, double value, const OptionList& opts) {
  return SetNew(*this, name, index, Value::NewFloat({}, nullptr, value), opts);
}
Error Config::SetString(std::string_view name, int64_t index, std::string value,
                        const OptionList& opts) {
  return SetNew(*this, name, index, Value::NewString({}, nullptr, std::move(value)), opts);
}
Error Config::SetChild(std::string_view name, int64_t index, const ConfigPtr& tree,
                       const OptionList& opts) {
  Options o = MakeOptions(opts);
  ConfigPtr t = tree ? tree : New();
  return SetField(name, index, Value::NewSub(t), o);
}

Result<bool> Config::Has(std::string_view name, int64_t index, const OptionList& opts) const {
  Options o = MakeOptions(opts);
  return detail::ParsePathIdx(name, o.path_sep, index).Has(*this, o);
}

Result<bool> Config::Remove(std::string_view name, int64_t index, const OptionList& opts) {
  Options o = MakeOptions(opts);
  // Removal never resolves deferred values on the way.
  o.env.clear();
  o.resolvers = nullptr;
  o.no_parse = true;
  return detail::ParsePathIdx(name, o.path_sep, index).Remove(*this, o);
}

Result<int64_t> Config::CountField(std::string_view name, const OptionList& opts) const {
  Options o = MakeOptions(opts);
  if (name.empty()) return static_cast<int64_t>(ListLen() + FieldCount());
  ValuePtr v = Get(name);
  if (v == nullptr) return detail::RaiseMissing(*this, name);
  return v->Len(o);
}

Result<ConfigPtr> NewFrom(const Any& value, const OptionList& list) {
  ConfigPtr c = New();
  Options opts = MakeOptions(list);
  // The root records the source too, so that errors about top-level keys name the file.
  c->SetMeta(opts.meta);
  QX_RETURN_IF_ERROR(c->MergeWith(value, opts));
  return c;
}

}  // namespace qx::conftree
