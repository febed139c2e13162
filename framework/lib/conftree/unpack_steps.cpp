#include "framework/lib/conftree/unpack_steps.h"

#include <cxxabi.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "framework/lib/conftree/path.h"
#include "framework/lib/conftree/raise.h"
#include "framework/lib/conftree/unpack_traits.h"
#include "framework/lib/conftree/variables.h"

namespace qx::conftree::detail {

std::string Demangle(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name != nullptr) ? name : t.name();
  std::free(name);  // NOLINT
  return out;
}

namespace {

// The validators a field's tag names; a tag that does not parse is a critical error.
Error ParseFieldValidators(const FieldDesc& f, std::vector<ValidatorTag>& out) {
  if (f.validate.empty()) return Error();
  Result<std::vector<ValidatorTag>> parsed = ParseValidatorTag(f.validate);
  if (!parsed) return RaiseCritical(parsed.error(), "");
  out = std::move(*parsed);
  return Error();
}

}  // namespace

Error ReifyRecordFields(void* rec, std::span<const FieldDesc> fields, const ConfigPtr& tree,
                        const Options& opts, const PreviousElement* previous) {
  // A field works with its tag's handling code, also when that is "inherit". The options
  // with another code are copied once for the fields that share it, not once per field: the
  // fields below change nothing in them that outlives a field (levels are restored).
  std::optional<Options> copy;
  for (const FieldDesc& f : fields) {
    if (f.tags.ignore) continue;
    std::vector<ValidatorTag> validators;
    QX_RETURN_IF_ERROR(ParseFieldValidators(f, validators));
    const Options* fopts = &opts;
    if (f.tags.handling != opts.config_value_handling) {
      if (!copy || copy->config_value_handling != f.tags.handling) {
        copy.emplace(opts);
        copy->config_value_handling = f.tags.handling;
      }
      fopts = &*copy;
    }
    FieldLevel level(*fopts);
    FieldCtx fc{fopts, f.tags.handling, &validators};
    if (f.tags.squash) {
      QX_RETURN_IF_ERROR(f.fill_inline(rec, f, tree, fc));
    } else {
      // An inline field's record is another type than the previous element's: only a field
      // read by its key may look at that element.
      fc.previous = previous;
      QX_RETURN_IF_ERROR(f.read(rec, f, tree, fc));
    }
  }
  return Error();
}

Error CheckRecordFields(const void* rec, std::span<const FieldDesc> fields, const Options& opts) {
  for (const FieldDesc& f : fields) {
    if (f.tags.ignore) continue;
    std::vector<ValidatorTag> validators;
    QX_RETURN_IF_ERROR(ParseFieldValidators(f, validators));
    FieldCtx fc{&opts, f.tags.handling, &validators};
    QX_RETURN_IF_ERROR(f.check(rec, fc));
  }
  return Error();
}

Result<ValuePtr> LookupField(const Config& tree, std::string_view key, const Options& opts) {
  // Most keys of a field table are one name: no path to build for them.
  if (IsPlainName(key, opts.path_sep)) return tree.Get(key);
  CfgPath path = ParsePath(key, opts.path_sep);
  Result<ValuePtr> v = path.GetValue(tree, opts);
  if (!v) {
    if (IsMissingError(v.error())) return ValuePtr();
    return v.error();
  }
  return *v;
}

bool SamePlainForm(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNil:
      return true;
    case Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Kind::kInt:
      return a.int_value() == b.int_value();
    case Kind::kUint:
      return a.uint_value() == b.uint_value();
    case Kind::kFloat:
      // -0.0 and 0.0 are two plain forms, and a NaN one form.
      return std::bit_cast<uint64_t>(a.float_value()) == std::bit_cast<uint64_t>(b.float_value());
    case Kind::kString:
      return a.string_value() == b.string_value();
    case Kind::kDynamic:
      return false;  // what it gives is known only once resolved
    case Kind::kSub:
      break;
  }
  // A tree is the value of kind kSub itself (value.h).
  const auto& x = static_cast<const Config&>(a);
  const auto& y = static_cast<const Config&>(b);
  if (x.IsArray() != y.IsArray() || x.FieldCount() != y.FieldCount() ||
      x.ListLen() != y.ListLen()) {
    return false;
  }
  const std::span<const Config::Field> fx = x.Fields();
  const std::span<const Config::Field> fy = y.Fields();
  for (size_t i = 0; i < fx.size(); ++i) {
    if (!(fx[i].first == fy[i].first) || !SamePlainForm(*fx[i].second, *fy[i].second)) {
      return false;
    }
  }
  const ValueList& lx = x.ListEntries();
  const ValueList& ly = y.ListEntries();
  if (lx.stored() != ly.stored()) return false;
  for (size_t k = 0; k < lx.stored(); ++k) {
    if (lx.position(k) != ly.position(k) || !SamePlainForm(*lx.value(k), *ly.value(k))) {
      return false;
    }
  }
  return true;
}

ListItems ListItems::Of(ValuePtr list) {
  ListItems out;
  // A tree is the value of kind kSub itself (value.h).
  out.entries_ = static_cast<const Config&>(*list).ListEntries().values();
  out.held_ = std::move(list);
  return out;
}

ListItems ListItems::One(ValuePtr value) {
  ListItems out;
  out.held_ = std::move(value);
  out.one_ = true;
  return out;
}

ListItems ListItems::Made(ValuePtr list, std::vector<ValuePtr> entries) {
  ListItems out;
  out.held_ = std::move(list);
  out.made_ = std::move(entries);
  out.entries_ = out.made_;
  return out;
}

Result<ListItems> CastArr(const ValuePtr& v, const Options& opts) {
  ValuePtr r = v;
  if (v->IsDynamic()) {
    Result<ValuePtr> res = v->Resolved(opts);
    if (!res) {
      return RaisePathErr(kErrMissingField, v->meta(), res.error().Message(), v->ctx().Path("."));
    }
    r = *res;
  }
  if (r->IsSub()) {
    // A typed list holds every position: the gaps it fills count against the budget of the
    // operation, as padding does where lists are built (path.h).
    const auto& list = static_cast<const Config&>(*r);
    // The path names the list only in the error: made when there are gaps to charge.
    const int64_t gaps = static_cast<int64_t>(list.ListLen() - list.ListEntries().stored());
    if (gaps > 0) {
      QX_RETURN_IF_ERROR(ChargeListPadding(opts, gaps, list.meta(), list.Path(".")));
      std::vector<ValuePtr> entries = list.ListValues();
      return ListItems::Made(std::move(r), std::move(entries));
    }
    // Without gaps the list's own entries are the positions: read in place, not copied.
    return ListItems::Of(std::move(r));
  }
  if (r->kind() == Kind::kNil) return ListItems();
  return ListItems::One(std::move(r));
}

Result<ValuePtr> ResolveAt(const ValuePtr& v, const Options& opts) {
  if (!v->IsDynamic()) return v;
  Result<ValuePtr> r = v->Resolved(opts);
  if (!r) return RaisePathAt(*v, r.error());
  return r;
}

Result<std::string> TextOf(const ValuePtr& v, const ValuePtr& resolved, const Options& opts) {
  // A deferred value's own text is the resolver's (Value::ToString).
  Result<std::string> s = v->IsDynamic() ? v->ToString(opts) : resolved->ToString(opts);
  if (!s) return RaiseConversion(opts, *resolved, s.error(), "string");
  return s;
}

Result<SecretString> SecretOf(const ValuePtr& v, const ValuePtr& resolved, const Options& opts) {
  QX_ASSIGN_OR_RETURN(std::string text, TextOf(v, resolved, opts));
  if (v->IsDynamic() && v->dyn()->is_ref()) {
    return SecretString::FromParts(v->dyn()->String(), text);
  }
  return SecretString(std::move(text));
}

Result<Duration> DurationOf(ValuePtr v, const ValuePtr& resolved, const Options& opts) {
  // A deferred value is read as text, whatever the value parser made of the resolved text: a
  // reference that resolves to "30" is a duration without a unit.
  if (!v->IsDynamic()) v = resolved;
  Result<Duration> d = Duration(0);
  switch (v->kind()) {
    case Kind::kInt:
      d = DurationFromSeconds(v->int_value());
      break;
    case Kind::kUint:
      d = DurationFromSeconds(v->uint_value());
      break;
    case Kind::kFloat:
      d = DurationFromSeconds(v->float_value());
      break;
    default: {
      Result<std::string> text = v->ToString(opts);
      if (!text) return RaisePathAt(*v, text.error());
      d = ParseDuration(*text);
      if (!d) return RaiseInvalidDuration(*v, d.error());
      return d;
    }
  }
  if (!d) return RaisePathAt(*v, d.error());
  return d;
}

Result<Regexp> RegexpOf(const ValuePtr& v, const Options& opts) {
  Result<std::string> text = v->ToString(opts);
  if (!text) return RaiseConversion(opts, *v, text.error(), "regex");
  Result<Regexp> re = Regexp::Compile(*text);
  if (!re) return RaiseInvalidRegexp(*v, re.error());
  return re;
}

Error ConversionError(const Options& opts, const ValuePtr& v, const Error& cause,
                      std::string_view target) {
  return RaiseConversion(opts, *v, cause, target);
}

Error ExpectedObject(const Options& opts, const ValuePtr& v) {
  return RaiseExpectedObject(opts, *v);
}

Error ValidationAt(const Value& v, const Error& cause) {
  return RaiseValidation(v.ctx(), v.meta(), "", cause);
}

Error ValidationBelow(const Config& tree, std::string_view field, const Error& cause) {
  return RaiseValidation(tree.ctx(), tree.meta(), field, cause);
}

Error PathErrorAt(const Value& v, const Error& cause) { return RaisePathAt(v, cause); }

Error InlineNeedsObject(const Config& tree, std::string_view field, std::string_view type) {
  return RaiseInlineNeedsObject(tree, field, type);
}

Error TopLevelType(std::string_view type, const Config& tree) {
  return RaiseInvalidTopLevelType(type, tree.meta());
}

Error ArraySizeMismatch(const Value& v, size_t found, size_t required) {
  return RaiseArraySize(v.ctx(), v.meta(), found, required);
}

Error MergeTrees(const Options& opts, Config& target, const Config& source) {
  return MergeInto(opts, target, source);
}

}  // namespace qx::conftree::detail
