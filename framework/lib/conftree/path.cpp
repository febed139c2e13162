#include "framework/lib/conftree/path.h"

#include <algorithm>
#include <utility>

#include "framework/lib/conftree/parse/numtext.h"
#include "framework/lib/conftree/raise.h"
#include "platform/format/format.h"

namespace qx::conftree::detail {

bool IsQuoted(std::string_view name) {
  if (name.size() <= 1) return false;
  char q = name.front();
  return (q == '\'' || q == '"') && name.back() == q;
}

namespace {

// Whether `text` may read as an integer: ParseInt needs a decimal digit after the optional
// sign. Names fail this cheaply, without the error text a failed ParseInt builds, and nearly
// every path part is a name.
bool MayBeInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

}  // namespace

PathPart ParseField(std::string_view text) {
  PathPart p;
  if (!MayBeInteger(text)) {
    p.name = std::string(text);
  } else if (Result<int64_t> i = parse::ParseInt(text)) {
    p.is_index = true;
    p.index = *i;
  } else {
    p.name = std::string(text);
  }
  return p;
}

bool IsPlainName(std::string_view name, std::string_view sep) {
  return !MayBeInteger(name) && !IsQuoted(name) &&
         (sep.empty() || name.find(sep) == std::string_view::npos);
}

CfgPath ParsePath(std::string_view name, std::string_view sep) {
  CfgPath path;
  path.sep = std::string(sep);
  if (sep.empty() || IsQuoted(name)) {
    if (IsQuoted(name)) name = name.substr(1, name.size() - 2);
    path.parts.push_back(ParseField(name));
    return path;
  }
  // One part per separator and one more: room for all of them at once.
  size_t parts = 1;
  for (size_t at = name.find(sep); at != std::string_view::npos;
       at = name.find(sep, at + sep.size())) {
    ++parts;
  }
  path.parts.reserve(parts);
  size_t start = 0;
  for (;;) {
    size_t at = name.find(sep, start);
    if (at == std::string_view::npos) {
      path.parts.push_back(ParseField(name.substr(start)));
      break;
    }
    path.parts.push_back(ParseField(name.substr(start, at - start)));
    start = at + sep.size();
  }
  return path;
}

CfgPath ParsePathIdx(std::string_view name, std::string_view sep, int64_t index) {
  if (name.empty()) {
    CfgPath path;
    path.sep = std::string(sep);
    PathPart p;
    p.is_index = true;
    p.index = index;
    path.parts.push_back(std::move(p));
    return path;
  }
  CfgPath path = ParsePath(name, sep);
  if (index >= 0) {
    PathPart p;
    p.is_index = true;
    p.index = index;
    path.parts.push_back(std::move(p));
  }
  return path;
}

std::string PathPart::String() const { return is_index ? std::to_string(index) : name; }

std::string CfgPath::String() const {
  if (parts.empty()) return std::string();
  std::string out = parts[0].String();
  std::string_view s = sep.empty() ? std::string_view(".") : std::string_view(sep);
  for (size_t i = 1; i < parts.size(); ++i) {
    out.append(s);
    out += parts[i].String();
  }
  return out;
}

namespace {

// A position below zero.
Error OutOfRange(const Config& tree, int64_t index) {
  return RaisePathErr(kErrOutOfRangeIndex, tree.meta(), "",
                      tree.PathOf(std::to_string(index), "."));
}

// The nulls the operation has padded lists with so far.
int64_t PaddingUsed(const Options& opts) { return opts.list_padding ? *opts.list_padding : 0; }

// The operation's padding budget.
int64_t PaddingLimit(const Options& opts) {
  return opts.list_padding_limit > 0 ? opts.list_padding_limit : kMaxListPadding;
}

// Whether `more` nulls still fit into the operation's padding budget.
bool PaddingFits(const Options& opts, int64_t more) {
  return more <= PaddingLimit(opts) - PaddingUsed(opts);
}

void ChargePadding(const Options& opts, int64_t more) {
  if (opts.list_padding) *opts.list_padding += more;
}

Error PaddingExceeded(const Options& opts, const MetaPtr& meta, std::string path) {
  return RaisePathErr(
      kErrOutOfRangeIndex, meta,
      format::Sprintf("out of range index: lists may be padded with at most %v nulls in one "
                      "operation",
                      PaddingLimit(opts)),
      std::move(path));
}

// The nulls storing at `index` pads `tree`'s list with.
int64_t PaddingAt(const Config& tree, int64_t index) {
  const int64_t len = static_cast<int64_t>(tree.ListLen());
  return index > len ? index - len : 0;
}

}  // namespace

Error ChargeListPadding(const Options& opts, int64_t nulls, const MetaPtr& meta, std::string path) {
  if (nulls <= 0) return Error();
  if (!PaddingFits(opts, nulls)) return PaddingExceeded(opts, meta, std::move(path));
  ChargePadding(opts, nulls);
  return Error();
}

ElementPadding::ElementPadding(const Options& opts)
    : count_(opts.list_padding.get()), saved_(count_ ? std::exchange(*count_, 0) : 0) {}

ElementPadding::~ElementPadding() {
  if (count_) *count_ = saved_;
}

Result<ValuePtr> PathPart::GetValue(const Options& opts, const ValuePtr& cur) const {
  Result<ConfigPtr> tree = cur->ToConfig(opts);
  if (!tree) {
    if (is_index && index == 0) return cur;
    return RaiseExpectedObject(opts, *cur);
  }
  return GetIn(**tree);
}

Result<ValuePtr> PathPart::GetIn(const Config& t) const {
  if (!is_index) return t.Get(name);
  if (index < 0) return OutOfRange(t, index);
  if (static_cast<uint64_t>(index) < t.ListLen()) return t.ListAt(static_cast<size_t>(index));
  return RaiseMissing(t, std::to_string(index));
}

Error PathPart::SetValue(const Options& opts, const ValuePtr& parent, const ValuePtr& value,
                         NameTable* names) const {
  if (!parent->IsSub()) return RaiseExpectedObject(opts, *parent);
  return SetIn(opts, parent->sub(), value, names);
}

Error PathPart::SetIn(const Options& opts, const ConfigPtr& tree, const ValuePtr& value,
                      NameTable* names) const {
  if (!is_index) {
    // The table's key and the value's field are one shared text.
    Name shared = names ? names->Of(name) : Name(name);
    tree->Set(shared, value);
    value->SetContext(tree, std::move(shared));
    return Error();
  }
  if (index < 0) return OutOfRange(*tree, index);
  const int64_t pad = PaddingAt(*tree, index);
  if (!PaddingFits(opts, pad)) {
    return PaddingExceeded(opts, tree->meta(), tree->PathOf(std::to_string(index), "."));
  }
  ChargePadding(opts, pad);
  tree->SetAt(static_cast<size_t>(index), value);
  const size_t at = static_cast<size_t>(index);
  value->SetContext(tree, names ? names->OfPosition(at) : Name(std::to_string(at)));
  return Error();
}

// The walks below start in `tree` itself rather than in a handle on it (AsValue), which
// would be made afresh for every lookup: unpacking looks up every field of every record.
Result<ValuePtr> CfgPath::GetValue(const Config& tree, const Options& opts) const {
  ValuePtr cur;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Result<ValuePtr> v = cur ? parts[i].GetValue(opts, cur) : parts[i].GetIn(tree);
    if (!v) return v.error();
    if (*v == nullptr) return RaiseMissing(tree, parts[i].String());
    cur = *v;
  }
  const PathPart& last = parts.back();
  Result<ValuePtr> v = cur ? last.GetValue(opts, cur) : last.GetIn(tree);
  if (!v) {
    // A refused position keeps its own reason; anything else reads as a missing field.
    if (ReasonOf(v.error()) == kErrOutOfRangeIndex) return v.error();
    return RaiseMissing(tree, last.String());
  }
  return *v;
}

Error CfgPath::SetValue(Config& tree, const Options& opts, const ValuePtr& value,
                        NameTable* names) const {
  ValuePtr cur;  // null while the walk is in `tree` itself
  size_t i = 0;
  for (; i + 1 < parts.size(); ++i) {
    Result<ValuePtr> v = cur ? parts[i].GetValue(opts, cur) : parts[i].GetIn(tree);
    if (!v) {
      if (!IsMissingError(v.error())) return v.error();
      break;
    }
    if (IsNil(*v)) break;
    cur = *v;
  }
  // Check the positions still to be created, and the padding they take, before anything is
  // changed: each lands in a new, empty list.
  int64_t pad = 0;
  if (parts[i].is_index && parts[i].index >= 0) {
    if (!cur) {
      pad = std::min(PaddingAt(tree, parts[i].index), PaddingLimit(opts) + 1);
    } else if (Result<ConfigPtr> t = cur->ToConfig(opts)) {
      pad = std::min(PaddingAt(**t, parts[i].index), PaddingLimit(opts) + 1);
    }
  }
  for (size_t j = i + 1; j < parts.size(); ++j) {
    if (!parts[j].is_index) continue;
    if (parts[j].index < 0) {
      return RaisePathErr(kErrOutOfRangeIndex, tree.meta(), "", tree.PathOf(String(), "."));
    }
    pad += std::min(parts[j].index, PaddingLimit(opts) + 1);
  }
  if (!PaddingFits(opts, pad)) {
    return PaddingExceeded(opts, tree.meta(), tree.PathOf(String(), "."));
  }
  ValuePtr placing = value;
  for (size_t j = parts.size() - 1; j > i; --j) {
    ConfigPtr t = Config::New();
    t->SetMeta(placing->meta());
    QX_RETURN_IF_ERROR(parts[j].SetIn(opts, t, placing, names));
    placing = t->AsValue();
  }
  if (!cur) return parts[i].SetIn(opts, tree.sub(), placing, names);
  return parts[i].SetValue(opts, cur, placing, names);
}

Result<bool> CfgPath::Has(const Config& tree, const Options& opts) const {
  ValuePtr cur = tree.AsValue();
  for (const PathPart& p : parts) {
    Result<ValuePtr> v = p.GetValue(opts, cur);
    if (!v) {
      if (IsMissingError(v.error())) return false;
      return v.error();
    }
    if (*v == nullptr) return false;
    cur = *v;
  }
  return true;
}

Result<bool> CfgPath::Remove(Config& tree, const Options& opts) const {
  ValuePtr cur = tree.AsValue();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Result<ValuePtr> v = parts[i].GetValue(opts, cur);
    if (!v) {
      if (IsMissingError(v.error()) || ReasonOf(v.error()) == kErrOutOfRangeIndex) return false;
      return v.error();
    }
    if (*v == nullptr) return false;
    cur = *v;
  }
  QX_ASSIGN_OR_RETURN(ConfigPtr t, cur->ToConfig(opts));
  const PathPart& last = parts.back();
  if (!last.is_index) return t->Del(last.name);
  return t->DelAt(last.index);
}

}  // namespace qx::conftree::detail
