// Normalising plain values into trees and merging trees.
#include <string>
#include <type_traits>

#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/path.h"
#include "framework/lib/conftree/raise.h"
#include "framework/lib/conftree/variables.h"

namespace qx::conftree {

namespace {

// Where a value being normalised will sit in the tree being built: the parts from the root,
// joined into a path only for an error (a path per value would cost an allocation each).
struct Where {
  const Where* parent = nullptr;
  std::string_view part;

  // The parts joined by "." (a part after an empty path stands alone); empty at the root.
  std::string Path() const {
    if (parent == nullptr) return std::string(part);
    std::string above = parent->Path();
    if (above.empty()) return std::string(part);
    above += '.';
    above += part;
    return above;
  }
};

Where Below(const Where& where, std::string_view field) { return Where{&where, field}; }

// A plain value being normalised: only read, or taken apart when the build owns it (`kTake`:
// texts move into the tree and every part is freed once it is placed).
template <bool kTake>
using In = std::conditional_t<kTake, Any&, const Any&>;
template <bool kTake>
using InMap = std::conditional_t<kTake, AnyMap&, const AnyMap&>;

// `where` is the path the value will have in the tree being built; errors name it. `level` is
// the nesting level a map or list value becomes (kMaxDepth in config.h). `names` gives the
// build's field names: a file of many items repeats the same few keys, which its tree holds
// once each.
template <bool kTake>
Result<ValuePtr> NormalizeValue(const Options& opts, NameTable& names, Context ctx, In<kTake> value,
                                const Where& where, int64_t level);
// `level` is the nesting level of `tree`.
template <bool kTake>
Error NormalizeMapInto(Config& tree, const Options& opts, NameTable& names, InMap<kTake> map,
                       const Where& where, int64_t level);

// `take`: `source` was built for this merge and is dropped after it, so values that nobody
// else holds are moved into `target` rather than copied.
Error MergeConfig(const Options& opts, Config& target, const Config& source, bool take = false);

Result<ValuePtr> NormalizeString(Context ctx, const Options& opts, std::string text,
                                 const Where& where) {
  // A text without '$' holds no reference and no escape: it stays as it is.
  if (!opts.varexp || text.find('$') == std::string::npos) {
    return Value::NewString(std::move(ctx), opts.meta, std::move(text));
  }
  Result<detail::ParsedText> parsed = detail::ParseSplice(text, opts.path_sep);
  if (!parsed) {
    return detail::RaiseParseSplice(Context{{}, where.Path()}, opts.meta, parsed.error());
  }
  switch (parsed->kind) {
    case detail::ParsedText::Kind::kConst:
      return Value::NewString(std::move(ctx), opts.meta, std::move(parsed->text));
    default:
      return Value::NewDynamic(std::move(ctx), opts.meta, parsed->dyn);
  }
}

template <bool kTake>
Result<ValuePtr> NormalizeValue(const Options& opts, NameTable& names, Context ctx, In<kTake> value,
                                const Where& where, int64_t level) {
  if ((value.kind() == Any::Kind::kList || value.kind() == Any::Kind::kMap) && level > kMaxDepth) {
    return detail::RaiseMaxDepth(opts.meta, where.Path());
  }
  switch (value.kind()) {
    case Any::Kind::kNull:
      return Value::NewNil(std::move(ctx), opts.meta);
    case Any::Kind::kBool:
      return Value::NewBool(std::move(ctx), opts.meta, *value.AsBool());
    case Any::Kind::kInt: {
      int64_t i = *value.AsInt();
      if (i > 0) return Value::NewUint(std::move(ctx), opts.meta, static_cast<uint64_t>(i));
      return Value::NewInt(std::move(ctx), opts.meta, i);
    }
    case Any::Kind::kUint:
      return Value::NewUint(std::move(ctx), opts.meta, *value.AsUint());
    case Any::Kind::kFloat:
      return Value::NewFloat(std::move(ctx), opts.meta, *value.AsFloat());
    case Any::Kind::kString:
      if constexpr (kTake) {
        return NormalizeString(std::move(ctx), opts,
                               std::move(*const_cast<std::string*>(value.AsString())), where);
      } else {
        return NormalizeString(std::move(ctx), opts, *value.AsString(), where);
      }
    case Any::Kind::kDuration:
      return Value::NewString(std::move(ctx), opts.meta, FormatDuration(*value.AsDuration()));
    case Any::Kind::kList: {
      ConfigPtr tree = Config::New();
      tree->SetMeta(opts.meta);
      tree->SetCtx(std::move(ctx));
      auto& list = *value.AsList();
      // The list's gaps stay gaps.
      ValueList entries;
      entries.reserve(list.stored());
      for (size_t k = 0; k < list.stored(); ++k) {
        const size_t at = list.position(k);
        Name pos = names.OfPosition(at);
        detail::ElementPadding own(opts);
        const Where below = Below(where, pos);
        QX_ASSIGN_OR_RETURN(ValuePtr v, NormalizeValue<kTake>(opts, names, Context{tree, pos},
                                                              list.value(k), below, level + 1));
        if constexpr (kTake) list.value(k) = Any();
        entries.Set(at, std::move(v));
      }
      entries.AppendGaps(list.size() - entries.size());
      tree->SetList(std::move(entries));
      return Value::NewSub(std::move(tree));
    }
    case Any::Kind::kMap: {
      ConfigPtr tree = Config::New();
      tree->SetMeta(opts.meta);
      // Each key gives one field at most (dotted keys sharing a first part give fewer).
      tree->ReserveFields(value.AsMap()->size());
      QX_RETURN_IF_ERROR(NormalizeMapInto<kTake>(*tree, opts, names, *value.AsMap(), where, level));
      tree->SetCtx(std::move(ctx));
      return Value::NewSub(std::move(tree));
    }
    case Any::Kind::kTree: {
      ValuePtr v = Value::NewSub(*value.AsTree());
      v->SetContext(ctx.parent, ctx.field);
      return v;
    }
  }
  return Value::NewNil(std::move(ctx), opts.meta);
}

// The error of a key whose parts nest `tree` (at `level`) past the limit. Kept out of line:
// it would enlarge the frame of every level of the recursion that builds the tree.
[[gnu::noinline]] Error PathTooDeep(const Options& opts, const detail::CfgPath& path,
                                    const Where& where, int64_t level) {
  // The path up to the part that crosses the limit (a hostile key may hold many more).
  detail::CfgPath head;
  head.sep = path.sep;
  head.parts.assign(path.parts.begin(), path.parts.begin() + (kMaxDepth - level + 2));
  return detail::RaiseMaxDepth(opts.meta, Below(where, head.String()).Path());
}

template <bool kTake>
Error NormalizeSetField(Config& tree, const Options& opts, NameTable& names,
                        const std::string& name, In<kTake> value, const Where& where,
                        int64_t level) {
  // Nearly every key is one name: it needs no parsed path (the same steps as below).
  if (detail::IsPlainName(name, opts.path_sep)) {
    if (level > kMaxDepth) {
      return PathTooDeep(opts, detail::ParsePath(name, opts.path_sep), where, level);
    }
    QX_ASSIGN_OR_RETURN(ValuePtr v, NormalizeValue<kTake>(opts, names, Context{}, value,
                                                          Below(where, name), level + 1));
    ValuePtr present = tree.Get(name);
    if (!IsNil(present) && IsNil(v)) return Error();
    if (IsNil(present)) {
      // The table's key and the value's field are one shared text.
      Name shared = names.Of(name);
      tree.Set(shared, v);
      v->SetContext(&tree, std::move(shared));
      return Error();
    }
    if (present->IsSub() && v->IsSub()) return MergeConfig(opts, *present->sub(), *v->sub());
    return detail::RaiseDuplicateKey(tree, name);
  }
  detail::CfgPath path = detail::ParsePath(name, opts.path_sep);
  // Every part but the last makes one more level of trees below `tree`.
  const int64_t parts = static_cast<int64_t>(path.parts.size());
  if (level + parts - 1 > kMaxDepth) return PathTooDeep(opts, path, where, level);
  QX_ASSIGN_OR_RETURN(ValuePtr v, NormalizeValue<kTake>(opts, names, Context{}, value,
                                                        Below(where, name), level + parts));
  // A first name the tree lacks finds nothing, and the walk would only make the missing
  // field's error for the caller to drop: the usual case, a new dotted key, skips it.
  ValuePtr present;
  if (path.parts[0].is_index || tree.Get(path.parts[0].name) != nullptr) {
    Result<ValuePtr> old = path.GetValue(tree, opts);
    if (!old && !IsMissingError(old.error())) return old.error();
    if (old) present = *old;
  }
  if (!IsNil(present) && IsNil(v)) return Error();
  if (IsNil(present)) return path.SetValue(tree, opts, v, &names);
  if (present->IsSub() && v->IsSub()) return MergeConfig(opts, *present->sub(), *v->sub());
  return detail::RaiseDuplicateKey(tree, name);
}

// Keys are processed in the map's order (document order for readers that keep it), so a
// path written twice gives the same result on every run.
template <bool kTake>
Error NormalizeMapInto(Config& tree, const Options& opts, NameTable& names, InMap<kTake> map,
                       const Where& where, int64_t level) {
  for (const auto& [key, value] : map) {
    if constexpr (kTake) {
      // The map is the build's own, so its values may be taken apart in place (only values
      // change: the keys, their order and the index stay as they are).
      Any& owned = const_cast<Any&>(value);
      QX_RETURN_IF_ERROR(NormalizeSetField<true>(tree, opts, names, key, owned, where, level));
      owned = Any();
    } else {
      QX_RETURN_IF_ERROR(NormalizeSetField<false>(tree, opts, names, key, value, where, level));
    }
  }
  return Error();
}

// The tree a plain value normalises into, at nesting `level`.
template <bool kTake>
Result<ConfigPtr> NormalizeRoot(const Options& opts, In<kTake> value, int64_t level) {
  NameTable names;
  switch (value.kind()) {
    case Any::Kind::kTree:
      return *value.AsTree();
    case Any::Kind::kList: {
      QX_ASSIGN_OR_RETURN(ValuePtr v,
                          NormalizeValue<kTake>(opts, names, Context{}, value, Where{}, level));
      return v->sub();
    }
    case Any::Kind::kMap: {
      if (level > kMaxDepth) return detail::RaiseMaxDepth(opts.meta, std::string());
      ConfigPtr tree = Config::New();
      tree->SetMeta(opts.meta);
      tree->ReserveFields(value.AsMap()->size());
      QX_RETURN_IF_ERROR(
          NormalizeMapInto<kTake>(*tree, opts, names, *value.AsMap(), Where{}, level));
      return tree;
    }
    default:
      return detail::RaiseInvalidTopLevelType(value.KindName(), opts.meta);
  }
}

// `value` normalised and merged into `target`, whose own level counts the trees above it.
template <bool kTake>
Error MergeNormalized(Config& target, In<kTake> value, const Options& opts) {
  if (value.is_null()) return Error();
  // The value's root takes this tree's level: a sub-tree counts the trees above it.
  int64_t level = 1;
  for (ConfigPtr p = target.Parent(); p != nullptr; p = p->Parent()) ++level;
  const bool given_tree = value.kind() == Any::Kind::kTree;
  QX_ASSIGN_OR_RETURN(ConfigPtr tree, NormalizeRoot<kTake>(opts, value, level));
  // A tree normalised here is dropped after the merge: its values move instead of being
  // copied (a given tree is the caller's and is copied).
  return MergeConfig(opts, target, *tree, !given_tree);
}

Result<ValuePtr> MergeValues(const Options& opts, const ValuePtr& present, const ValuePtr& next) {
  if (present) {
    Result<ConfigPtr> a = present->ToConfig(opts);
    if (a) {
      Result<ConfigPtr> b = next->ToConfig(opts);
      if (b) {
        QX_RETURN_IF_ERROR(MergeConfig(opts, **a, **b));
        return Value::NewSub(*a);
      }
    }
  }
  return next;
}

// Whether `v`, a value of a tree being merged and dropped, is held by that tree alone, and so
// can move into the target as it is (a deferred value is always copied).
bool HeldAlone(const ValuePtr& v) { return v.use_count() == 1 && !v->IsDynamic(); }

// `v` moved to (parent, name): what a copy placed there would be, without copying a tree.
ValuePtr Moved(const ValuePtr& v, Config* parent, const Name& name) {
  if (v->IsSub()) {
    v->sub()->SetCtx(Context{parent, name});
  } else {
    v->SetContext(parent, name);
  }
  return v;
}

// Whether `merged`, what MergeValues gave for a place of the target, is the tree that place
// already holds: that tree was merged in place and sits where it belongs, so copying it again
// would only cost time (merging n files into one list would copy it n times).
bool MergedInPlace(const ValuePtr& present, const ValuePtr& merged) {
  return present && present->IsSub() && merged->IsSub() && merged->sub() == present->sub();
}

Error MergeConfigDict(const Options& opts, Config& target, const Config& source, bool take) {
  if (source.FieldCount() == 0) return Error();
  bool replace = opts.config_value_handling == kHandlingReplace;
  bool had_dict = target.IsDict();
  Config::FieldList saved;
  if (replace) saved = target.TakeFields();
  Config* self = &target;
  for (const auto& [name, v] : source.Fields()) {
    std::optional<Options> storage;
    const Options* fopts = &opts;
    Error err = FieldOptsOverride(opts, name, -1, storage, &fopts);
    if (!err && take && target.Get(name) == nullptr && HeldAlone(v)) {
      target.Set(name, Moved(v, self, name));
      continue;
    }
    const ValuePtr present = target.Get(name);
    Result<ValuePtr> merged = err ? Result<ValuePtr>(err) : MergeValues(*fopts, present, v);
    if (!merged) {
      if (replace) target.RestoreFields(std::move(saved), had_dict);
      return merged.error();
    }
    if (MergedInPlace(present, *merged)) continue;
    target.Set(name, (*merged)->Copy(Context{self, name}));
  }
  return Error();
}

Error MergeConfigArr(const Options& opts, Config& target, const Config& source) {
  uint8_t code = opts.config_value_handling;
  std::optional<Options> storage;
  const Options* eopts = &opts;
  QX_RETURN_IF_ERROR(FieldOptsOverride(opts, "*", -1, storage, &eopts));
  const ValueList& src = source.ListEntries();
  Config* self = &target;
  switch (code) {
    case kHandlingReplace: {
      if (src.empty()) return Error();
      target.SetList(ValueList());
      target.Append(src);
      return Error();
    }
    case kHandlingAppend:
      target.Append(src);
      return Error();
    case kHandlingPrepend: {
      if (src.empty()) return Error();
      const ValueList old = target.ListEntries();
      target.SetList(ValueList());
      target.Append(src);
      target.Append(old);
      return Error();
    }
    default: {
      size_t n = std::min(src.size(), target.ListLen());
      for (size_t i = 0; i < n; ++i) {
        std::optional<Options> pstorage;
        const Options* popts = eopts;
        QX_RETURN_IF_ERROR(
            FieldOptsOverride(*eopts, "", static_cast<int64_t>(i), pstorage, &popts));
        const ValuePtr present = target.ListAt(i);
        QX_ASSIGN_OR_RETURN(ValuePtr merged, MergeValues(*popts, present, source.ListAt(i)));
        if (MergedInPlace(present, merged)) continue;
        target.SetAt(i, merged->Copy(Context{self, std::to_string(i)}));
      }
      target.Append(src, n);
      return Error();
    }
  }
}

Error MergeConfig(const Options& opts, Config& target, const Config& source, bool take) {
  QX_RETURN_IF_ERROR(MergeConfigDict(opts, target, source, take));
  return MergeConfigArr(opts, target, source);
}

}  // namespace

namespace detail {

Result<ConfigPtr> Normalize(const Options& opts, const Any& value, int64_t level) {
  return NormalizeRoot<false>(opts, value, level);
}

Error MergeInto(const Options& opts, Config& target, const Config& source) {
  return MergeConfig(opts, target, source);
}

}  // namespace detail

Error Config::Merge(const Any& value, const OptionList& list) {
  if (value.is_null()) return Error();
  Options opts = MakeOptions(list);
  return MergeWith(value, opts);
}

Error Config::MergeWith(const Any& value, const Options& opts) {
  return MergeNormalized<false>(*this, value, opts);
}

Result<ConfigPtr> NewFrom(Any&& value, const OptionList& list) {
  ConfigPtr c = New();
  Options opts = MakeOptions(list);
  // The root records the source too, so that errors about top-level keys name the file.
  c->SetMeta(opts.meta);
  QX_RETURN_IF_ERROR(MergeNormalized<true>(*c, value, opts));
  return c;
}

}  // namespace qx::conftree
