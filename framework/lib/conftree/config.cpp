#include "framework/lib/conftree/config.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>

#include "framework/lib/conftree/path.h"
#include "framework/lib/conftree/raise.h"

namespace qx::conftree {

namespace {
const ValueList kNoEntries;
}  // namespace

ConfigPtr Config::New() {
  // A file makes several trees per item: with its counts (node_ref.h) a tree of 48 bytes
  // takes a 64-byte chunk of the allocator, one of 56 an 80-byte one.
  static_assert(sizeof(Config) <= 48);
  return MakeNode<Config>();
}

Config::~Config() {
  if (tree_bits_ & kOut) {
    if (FieldBlock* block = table_.out.fields) {
      std::destroy_n(block->items(), block->size);
      ::operator delete(block);
    }
    delete table_.out.rare;
  } else {
    table_.one.~Field();
  }
}

void Config::UseOut(size_t n) {
  if (tree_bits_ & kOut) {
    const FieldBlock* block = table_.out.fields;
    if (n > (block ? block->cap : 0)) Regrow(n);
    return;
  }
  const bool one = (tree_bits_ & kOneField) != 0;
  FieldBlock* block = (one || n > 0) ? NewBlock(std::max<size_t>(n, one ? 1 : 0)) : nullptr;
  if (one) {
    new (block->items()) Field(std::move(table_.one));
    block->size = 1;
  }
  table_.one.~Field();
  new (&table_.out) Out{block, nullptr};
  tree_bits_ = static_cast<uint8_t>((tree_bits_ & ~kOneField) | kOut);
}

Config::FieldBlock* Config::NewBlock(size_t cap) {
  // The size and room are 32-bit: a table that large would not fit in memory anyway.
  return new (::operator new(sizeof(FieldBlock) + cap * sizeof(Field)))
      FieldBlock{0, static_cast<uint32_t>(cap)};
}

void Config::Regrow(size_t n) {
  FieldBlock* old = table_.out.fields;
  const size_t size = old ? old->size : 0;
  FieldBlock* block = NewBlock(std::max(n, size));
  block->size = static_cast<uint32_t>(size);
  if (old) {
    std::uninitialized_move_n(old->items(), size, block->items());
    std::destroy_n(old->items(), size);
    ::operator delete(old);
  }
  table_.out.fields = block;
}

void Config::AppendField(Name name, ValuePtr value) {
  FieldBlock* block = table_.out.fields;
  if (!block || block->size == block->cap) {
    Regrow(block ? std::max<size_t>(2 * size_t{block->cap}, 2) : 2);
    block = table_.out.fields;
  }
  new (block->items() + block->size) Field(std::move(name), std::move(value));
  ++block->size;
}

void Config::ReserveFields(size_t n) {
  // One field fits inline.
  if (n > 1 || (tree_bits_ & kOut)) UseOut(n);
}

std::vector<std::string> Config::GetFields() const {
  std::vector<std::string> out;
  out.reserve(FieldCount());
  for (const auto& f : Fields()) out.emplace_back(f.first.str());
  return out;
}

bool Config::HasField(std::string_view name) const { return Get(name) != nullptr; }

ValuePtr Config::Get(std::string_view name) const {
  const std::span<const Field> fields = Fields();
  if (fields.size() <= 8) {
    for (const auto& f : fields) {
      if (f.first == name) return f.second;
    }
    return nullptr;
  }
  const auto& index = *rare_ptr()->index;
  auto it = index.find(name);
  return it == index.end() ? nullptr : fields[it->second].second;
}

Config::Rare& Config::rare() {
  UseOut(0);
  if (!table_.out.rare) table_.out.rare = new Rare();
  return *table_.out.rare;
}

ValueList& Config::list() {
  ValueList& array = rare().array;
  tree_bits_ |= kHasArray;
  return array;
}

void Config::RebuildIndex() {
  if (Rare* r = rare_ptr()) r->index.reset();
  const std::span<const Field> fields = Fields();
  if (fields.size() <= 8) return;
  auto index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
  for (size_t i = 0; i < fields.size(); ++i) index->emplace(fields[i].first.str(), i);
  rare().index = std::move(index);
}

void Config::Set(Name name, ValuePtr value) {
  // The index views the keys' texts, and the table's entries move as it grows: a key keeps
  // its text where it does not move.
  if (name.IsInline()) name = Name(name.str());
  SetHasDict(true);
  if (!(tree_bits_ & kOut)) {
    if (!(tree_bits_ & kOneField)) {
      table_.one = Field(std::move(name), std::move(value));
      tree_bits_ |= kOneField;
      return;
    }
    if (table_.one.first == name) {
      table_.one.second = std::move(value);
      return;
    }
    UseOut(2);
  }
  const size_t n = FieldCount();
  Field* fields = n ? table_.out.fields->items() : nullptr;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (fields[i].first == name) {
        fields[i].second = std::move(value);
        return;
      }
    }
    AppendField(std::move(name), std::move(value));
    return;
  }
  auto& index = rare().index;
  if (!index) index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
  if (index->size() != n) {
    for (size_t i = 0; i < n; ++i) index->emplace(fields[i].first.str(), i);
  }
  auto it = index->find(name.str());
  if (it != index->end()) {
    fields[it->second].second = std::move(value);
    return;
  }
  // The key views the text the table keeps, which lives as long as the entry does (a Name's
  // shared text stays where it is when the entry moves).
  AppendField(std::move(name), std::move(value));
  index->emplace(table_.out.fields->items()[n].first.str(), n);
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
  if (!(tree_bits_ & kOut)) {
    if (!(tree_bits_ & kOneField) || table_.one.first != name) return false;
    table_.one = Field();
    tree_bits_ &= ~kOneField;
    return true;
  }
  FieldBlock* block = table_.out.fields;
  const size_t n = block ? block->size : 0;
  for (size_t i = 0; i < n; ++i) {
    Field* fields = block->items();
    if (fields[i].first == name) {
      std::move(fields + i + 1, fields + n, fields + i);
      fields[n - 1].~Field();
      --block->size;
      RebuildIndex();
      return true;
    }
  }
  return false;
}

bool Config::DelAt(int64_t i) {
  if (!IsArray() || i < 0 || !rare_ptr()->array.Erase(static_cast<size_t>(i))) return false;
  ValueList& array = rare_ptr()->array;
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
  if (const ValuePtr* v = IsArray() ? rare_ptr()->array.Find(i) : nullptr) return *v;
  Config* self = const_cast<Config*>(this);
  return Value::NewNil(Context{self, std::to_string(i)}, nullptr);
}

std::vector<ValuePtr> Config::ListValues() const {
  std::vector<ValuePtr> out;
  out.reserve(ListLen());
  for (size_t i = 0; i < ListLen(); ++i) out.push_back(ListAt(i));
  return out;
}

const ValueList& Config::ListEntries() const { return IsArray() ? rare_ptr()->array : kNoEntries; }

Config::FieldList Config::TakeFields() {
  FieldList out;
  if (tree_bits_ & kOut) {
    if (FieldBlock* block = table_.out.fields) {
      out.reserve(block->size);
      for (Field& f : std::span<Field>(block->items(), block->size)) out.push_back(std::move(f));
      std::destroy_n(block->items(), block->size);
      block->size = 0;
    }
  } else if (tree_bits_ & kOneField) {
    out.push_back(std::exchange(table_.one, Field()));
    tree_bits_ &= ~kOneField;
  }
  SetHasDict(false);
  if (Rare* r = rare_ptr()) r->index.reset();
  return out;
}

void Config::RestoreFields(FieldList fields, bool had_dict) {
  UseOut(fields.size());
  FieldBlock* block = table_.out.fields;
  if (block) {
    std::destroy_n(block->items(), block->size);
    block->size = 0;
  }
  for (Field& f : fields) {
    if (f.first.IsInline()) f.first = Name(f.first.str());
    new (block->items() + block->size) Field(std::move(f));
    ++block->size;
  }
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
    c->Append(rare_ptr()->array);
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
