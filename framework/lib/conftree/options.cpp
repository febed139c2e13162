#include "framework/lib/conftree/options.h"

#include "framework/lib/conftree/config.h"

namespace qx::conftree {

bool FieldSet::Has(const std::string& name) const {
  for (const FieldSet* s = this; s != nullptr; s = s->parent_) {
    if (s->fields_.count(name) != 0) return true;
  }
  return false;
}

bool FieldSet::AddNew(const std::string& name) {
  if (Has(name)) return false;
  Add(name);
  return true;
}

std::vector<std::string> FieldSet::Names() const {
  std::vector<std::string> out;
  for (const FieldSet* s = this; s != nullptr; s = s->parent_) {
    out.insert(out.end(), s->fields_.begin(), s->fields_.end());
  }
  return out;
}

Options MakeOptions(const OptionList& opts) {
  Options o;
  o.parsed = std::make_shared<ValueCache>();
  o.root_fields = std::make_shared<FieldSet>();
  o.active_fields = o.root_fields.get();
  o.list_padding = std::make_shared<int64_t>(0);
  for (const Option& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

Option PathSep(std::string sep) {
  return [sep = std::move(sep)](Options& o) { o.path_sep = sep; };
}

Option MetaData(std::string source) {
  MetaPtr meta = MetaPtr::Make(Meta{std::move(source)});
  return [meta](Options& o) { o.meta = meta; };
}

Option Resolve(VariableResolver resolver) {
  return [resolver = std::move(resolver)](Options& o) {
    auto next = o.resolvers ? std::make_shared<std::vector<VariableResolver>>(*o.resolvers)
                            : std::make_shared<std::vector<VariableResolver>>();
    next->push_back(resolver);
    o.resolvers = std::move(next);
  };
}

Option DefaultParseConfig(parse::Config cfg) {
  return [cfg](Options& o) { o.default_parse_config = cfg; };
}

Option WithVarExp() {
  return [](Options& o) { o.varexp = true; };
}

Result<Resolution> EchoResolver(std::string_view name) {
  return Resolution{"$[[" + std::string(name) + "]]", parse::PlainParseConfig};
}

Option WithResolveNOOP() { return Resolve(EchoResolver); }

Result<Resolution> AskResolvers(
    const std::shared_ptr<const std::vector<VariableResolver>>& resolvers, std::string_view name) {
  if (!resolvers || resolvers->empty()) return Resolution{"", parse::FullParseConfig};
  Error first_added;
  for (auto it = resolvers->rbegin(); it != resolvers->rend(); ++it) {
    Result<Resolution> r = (*it)(name);
    if (r) return r;
    first_added = r.error();
  }
  return first_added;
}

Option WithNoResolve() {
  return [](Options& o) { o.no_resolve = true; };
}

namespace {

Option ValueHandling(uint8_t code) {
  return [code](Options& o) { o.config_value_handling = code; };
}

Option FieldHandling(uint8_t code, std::vector<std::string> paths) {
  if (paths.empty()) return [](Options&) {};
  AnyMap codes;
  for (std::string& p : paths) {
    if (p.size() < 2 || p.compare(p.size() - 2, 2, ".*") != 0) p += ".*";
    codes.Set(p, static_cast<uint64_t>(code));
  }
  return [codes = Any(std::move(codes))](Options& o) {
    if (!o.field_handling_tree) o.field_handling_tree = Config::New();
    // The paths are written with "." unless the record already has its own separator.
    std::string sep = o.path_sep.empty() ? "." : o.path_sep;
    (void)o.field_handling_tree->Merge(codes, {PathSep(sep)});  // errors dropped
  };
}

struct HandlingLookup {
  uint8_t code = 0;
  ConfigPtr child;
  bool found = false;
};

ConfigPtr ChildOf(const Config& tree, std::string_view name, int64_t index) {
  Result<ConfigPtr> c = tree.Child(name, index);
  return c ? *c : nullptr;
}

HandlingLookup FieldHandlingOf(const Config& tree, std::string_view name, int64_t index) {
  HandlingLookup r;
  r.child = ChildOf(tree, name, index);
  if (r.child) {
    if (Result<uint64_t> code = r.child->Uint("*", -1)) {
      r.code = static_cast<uint8_t>(*code);
      r.found = true;
      return r;
    }
  }
  if (ConfigPtr wild = ChildOf(tree, "**", -1)) {
    HandlingLookup w = FieldHandlingOf(*wild, name, index);
    if (w.found) return w;
  }
  return r;
}

Result<ConfigPtr> IncludeWildcard(const ConfigPtr& child, const ConfigPtr& tree) {
  if (!tree) return child;
  ConfigPtr wild = ChildOf(*tree, "**", -1);
  if (!wild) return child;
  if (!child && tree->FieldCount() == 1) return tree;
  ConfigPtr out = Config::New();
  if (child) QX_RETURN_IF_ERROR(out->Merge(Any(child)));
  QX_RETURN_IF_ERROR(out->SetChild("**", -1, wild));
  return out;
}

}  // namespace

Option WithArrayReplace() { return ValueHandling(kHandlingReplace); }
Option WithArrayAppend() { return ValueHandling(kHandlingAppend); }
Option WithArrayPrepend() { return ValueHandling(kHandlingPrepend); }
Option WithFieldMerge(std::vector<std::string> paths) {
  return FieldHandling(kHandlingMerge, std::move(paths));
}
Option WithFieldReplace(std::vector<std::string> paths) {
  return FieldHandling(kHandlingReplace, std::move(paths));
}
Option WithFieldAppend(std::vector<std::string> paths) {
  return FieldHandling(kHandlingAppend, std::move(paths));
}
Option WithFieldPrepend(std::vector<std::string> paths) {
  return FieldHandling(kHandlingPrepend, std::move(paths));
}

Error FieldOptsOverride(const Options& opts, std::string_view name, int64_t index,
                        std::optional<Options>& storage, const Options** out) {
  *out = &opts;
  if (!opts.field_handling_tree) return Error();
  HandlingLookup h = FieldHandlingOf(*opts.field_handling_tree, name, index);
  QX_ASSIGN_OR_RETURN(ConfigPtr sub, IncludeWildcard(h.child, opts.field_handling_tree));
  if (h.found && (h.code != opts.config_value_handling || sub != opts.field_handling_tree)) {
    storage.emplace(opts);
    storage->config_value_handling = h.code;
    storage->field_handling_tree = sub;
    *out = &*storage;
  } else if (!h.found && sub && sub != opts.field_handling_tree) {
    storage.emplace(opts);
    storage->field_handling_tree = sub;
    *out = &*storage;
  }
  return Error();
}

}  // namespace qx::conftree
