#include "framework/core/config/files.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "framework/core/conditions/config.h"
#include "framework/core/errors/errors.h"
#include "framework/core/radix/pattern_trie.h"
#include "framework/core/util/file/walk.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/values.h"
#include "framework/lib/conftree/plain_form.h"
#include "framework/lib/tagtemplate/template.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/io/io.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"

namespace qx::config {

namespace {

constexpr std::string_view kStartTag = "$[[";
constexpr std::string_view kEndTag = "]]";

// The registered path filters: the plain list and the named ones (replaced by name).
struct FilterState {
  std::mutex mu;
  std::vector<PathFilter> list;
  std::map<std::string, PathFilter> named;
};
FilterState& Filters() {
  static FilterState state;
  return state;
}

// The part of a file read for its variables.
struct EnvConfig {
  std::map<std::string, conftree::Any> env;
  static const conftree::FieldTable<EnvConfig>& ConfigFields() {
    static const conftree::FieldTable<EnvConfig> kFields{QX_CONF_FIELD(EnvConfig, env)};
    return kFields;
  }
};

struct ConfigTemplate {
  std::string name;
  std::string path;
  std::map<std::string, conftree::Any> variable;
  static const conftree::FieldTable<ConfigTemplate>& ConfigFields() {
    static const conftree::FieldTable<ConfigTemplate> kFields{
        QX_CONF_FIELD(ConfigTemplate, name), QX_CONF_FIELD(ConfigTemplate, path),
        QX_CONF_FIELD(ConfigTemplate, variable)};
    return kFields;
  }
};

struct TemplateConfigs {
  std::vector<ConfigTemplate> templates;
  static const conftree::FieldTable<TemplateConfigs>& ConfigFields() {
    static const conftree::FieldTable<TemplateConfigs> kFields{
        QX_CONF_FIELD(TemplateConfigs, templates, "template")};
    return kFields;
  }
};

util::MapStr ToMapStr(const std::map<std::string, conftree::Any>& m) {
  util::MapStr out;
  for (const auto& [k, v] : m) out.map().Put(k, conditions::FromAny(v));
  return out;
}

// A template path of a file loaded with a base directory: a relative one lies in the base.
std::string TemplatePath(std::string_view base_dir, const std::string& path) {
  if (base_dir.empty() || path.empty() || path.front() == '/') return path;
  return util::JoinPath({base_dir, path});
}

// Whether the value is or holds a reference left for the resolvers. Trees nest at most
// conftree::kMaxDepth levels, so the walk's depth is bounded as every reader's is.
bool HoldsReference(const conftree::ValuePtr& v) {
  if (!v || v->IsDynamic()) return v != nullptr;
  if (!v->IsSub()) return false;
  const conftree::Config& tree = *v->sub();
  for (const auto& [name, field] : tree.Fields()) {
    if (HoldsReference(field)) return true;
  }
  const conftree::ValueList& list = tree.ListEntries();
  for (size_t k = 0; k < list.stored(); ++k) {
    if (HoldsReference(list.value(k))) return true;
  }
  return false;
}

// The configuration templates of `tree` rendered and merged into it, lists appended; a
// failure gives the tree so far with the error. `uses_options` (when given) is set when the
// expansion read with the registered options what they could answer otherwise: a `configs`
// section holding a reference, or any template.
Error ExpandTemplates(Config& tree, std::string_view base_dir, bool* uses_options = nullptr) {
  if (!tree.HasField("configs")) return Error();
  TemplateConfigs tc;
  Result<Config> section = tree.Child("configs", -1);
  if (uses_options && section && HoldsReference(section->tree()->AsValue())) {
    *uses_options = true;
  }
  if (!section || section->Unpack(&tc)) return Error();  // no usable templates
  if (uses_options && !tc.templates.empty()) *uses_options = true;
  log::Tracef("config templates: %v", tc.templates.size());
  for (size_t i = 0; i < tc.templates.size(); ++i) {
    const ConfigTemplate& t = tc.templates[i];
    log::Tracef("processing #[%v] template: %v,%v", i, t.name, t.path);
    QX_ASSIGN_OR_RETURN(Config rendered, NewConfigWithTemplate(TemplatePath(base_dir, t.path),
                                                               ToMapStr(t.variable)));
    QX_RETURN_IF_ERROR(tree.Merge(rendered));
    QX_RETURN_IF_ERROR(conftree::CheckPlainForm(*tree.tree(), UnpackOptions()));
  }
  return Error();
}

// One file parsed with the framework options, its path as source name, templates expanded.
Result<Config> ParseFile(std::string_view path, std::string_view text,
                         std::string_view base_dir = {}, bool* uses_options = nullptr) {
  QX_ASSIGN_OR_RETURN(Config tree, NewConfigWithYAML(text, path));
  QX_RETURN_IF_ERROR(ExpandTemplates(tree, base_dir, uses_options));
  return tree;
}

Result<std::string> ReadFile(std::string_view path) {
  Result<std::string> text = util::FileGetContent(path);
  if (!text) return NewError(format::Sprintf("%v, %v", path, text.error()), text.error());
  return text;
}

// A list of texts as messages print lists: "[a b]".
std::string ListText(const std::vector<std::string>& items) {
  return "[" + util::JoinArray(items, " ") + "]";
}

// A writer that appends to a string of at most `limit` bytes.
class StringWriter final : public io::Writer {
 public:
  StringWriter(std::string& out, size_t limit) : out_(out), limit_(limit) {}
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> data) override {
    if (data.size() > limit_ - std::min(limit_, out_.size())) {
      return errors::Errorf(
          "the text renders to more than %d bytes, the most its size and its variables allow: "
          "does a variable refer to itself?",
          limit_);
    }
    out_.append(data.data(), data.size());
    return data.size();
  }

 private:
  std::string& out_;
  size_t limit_;
};

// The bytes of every text in `v` (a rendered list adds its quotes and commas).
size_t TextBytes(const value::Value& v) {
  if (v.is_string() || v.is_bytes()) return v.AsString().size();
  size_t n = 4;  // a number, a boolean or a list's brackets
  if (v.is_list()) {
    for (const value::Value& e : v.Items()) n += 3 + TextBytes(e);
  } else if (v.is_map()) {
    for (const value::MapEntry& e : v.Entries()) n += e.key.size() + TextBytes(e.value);
  }
  return n;
}

// What rendering `text` may produce (kRenderBaseBytes and kRenderBytesPerInputByte in
// files.h): linear in the input, so each pass and the text parsed afterwards stay bounded.
size_t RenderLimit(std::string_view text, const util::MapStr& vars) {
  size_t var_bytes = 0;
  for (const value::MapEntry& e : vars.map()) var_bytes += e.key.size() + TextBytes(e.value);
  return kRenderBaseBytes + kRenderBytesPerInputByte * (text.size() + var_bytes);
}

// One pass: each tag replaced by its variable, or written back as it stood.
Result<std::string> RenderOnce(std::string_view text, const util::MapStr& vars,
                               size_t limit = std::string::npos) {
  tagtemplate::Template t;
  QX_RETURN_IF_ERROR(t.Reset(text, kStartTag, kEndTag));
  Error inner;
  auto tag = [&](io::Writer& w, std::string_view name) -> Result<size_t> {
    Result<std::pair<std::string, bool>> v = GetVariable(vars, name);
    if (!v) {
      inner = v.error();
      return v.error();
    }
    if (v->second) return w.Write(v->first);
    std::string back = std::string(kStartTag) + std::string(name) + std::string(kEndTag);
    return w.Write(back);
  };
  std::string out;
  StringWriter w(out, limit);
  tagtemplate::ExecResult r = t.ExecuteFunc(w, tag);
  if (r.err) return r.err;
  return out;
}

}  // namespace

// --- rendering ---

Result<std::pair<std::string, bool>> GetVariable(const util::MapStr& vars, std::string_view name) {
  std::string key(name);
  if (util::ContainStr(key, kStartTag)) {
    QX_ASSIGN_OR_RETURN(key, RenderOnce(key, vars));
  }
  Result<value::Value> v = vars.GetValue(key);
  if (!v) return std::pair<std::string, bool>{"", false};
  if (v->is_string()) return std::pair<std::string, bool>{std::string(v->AsString()), true};
  if (v->is_list()) {
    std::vector<std::string> items;
    for (const value::Value& e : v->AsList()) items.push_back(util::ToString(e));
    return std::pair<std::string, bool>{"['" + util::JoinArray(items, "','") + "']", true};
  }
  return std::pair<std::string, bool>{util::ToString(*v), true};
}

Result<std::string> NestedRenderingTemplate(std::string_view text, const util::MapStr& vars) {
  std::string current(text);
  const size_t limit = RenderLimit(text, vars);
  // A reference whose name is itself a reference resolves from the inside out, one level a
  // pass; a variable whose value refers to itself would grow without end, so passes are
  // capped and the last text stands, and a text outgrowing RenderLimit is an error.
  for (int pass = 0; pass < kMaxRenderPasses; ++pass) {
    QX_ASSIGN_OR_RETURN(std::string next, RenderOnce(current, vars, limit));
    bool changed = next != current;
    current = std::move(next);
    size_t first_start = current.find(kStartTag);
    size_t last_end = current.rfind(kEndTag);
    if (!changed || first_start == std::string::npos || last_end == std::string::npos ||
        first_start >= last_end) {
      break;
    }
  }
  return current;
}

// --- variables ---

Result<util::MapStr> LoadEnvVariablesFromConfig(const Config& tree) {
  EnvConfig ec;
  QX_RETURN_IF_ERROR(tree.Unpack(&ec));
  log::Debugf("config contain variables, try to parse with environments");
  util::MapStr out = ToMapStr(ec.env);
  for (const std::string& entry : process::Environ()) {
    // The name ends at the first '='; the value is the rest, '=' and all (a URL's query, a
    // base64 token's padding), as `-e KEY=VALUE` set it.
    std::optional<process::EnvEntry> e = process::SplitEnvEntry(entry);
    if (!e || e->name.empty()) continue;
    out.map().Put(e->name, value::Value(std::string(e->value)));
  }
  if (log::Enabled(log::Level::kTrace)) {
    std::vector<std::string> names;
    for (const value::MapEntry& e : out.map()) names.push_back(e.key);
    log::Tracef("environments: %s", ListText(names));
  }
  return out;
}

Result<util::MapStr> NewTemplateVariablesFromConfig(const Config& tree) {
  QX_ASSIGN_OR_RETURN(util::MapStr env, LoadEnvVariablesFromConfig(tree));
  util::MapStr vars;
  vars.map().Put("env", env.ToValue());
  return vars;
}

Result<util::MapStr> NewTemplateVariables(std::string_view path) {
  QX_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  QX_ASSIGN_OR_RETURN(Config tree, ParseFile(path, text));
  return NewTemplateVariablesFromConfig(tree);
}

namespace {

// The text of the file at `abs`, rendered with `vars` and parsed.
Result<Config> RenderTemplateText(std::string_view abs, std::string_view text,
                                  const util::MapStr& vars) {
  QX_ASSIGN_OR_RETURN(std::string rendered, NestedRenderingTemplate(text, vars));
  log::Tracef("rendering templated config:\n%s", abs);
  return NewConfigWithYAML(rendered, "template");
}

}  // namespace

Result<Config> NewConfigWithTemplate(std::string_view path, const util::MapStr& vars) {
  std::string abs = util::TryGetFileAbsPath(path, true);
  if (!util::FileExists(abs)) return errors::Errorf("template %v not exists", abs);
  QX_ASSIGN_OR_RETURN(std::string text, ReadFile(abs));
  return RenderTemplateText(abs, text, vars);
}

// --- files and directories ---

Result<LoadedFile> LoadFileNotingOptions(std::string_view path, std::string_view base_dir) {
  LoadedFile out;
  QX_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  if (!util::ContainStr(text, kStartTag)) {
    QX_ASSIGN_OR_RETURN(out.tree, ParseFile(path, text, base_dir, &out.uses_options));
    return out;
  }
  QX_ASSIGN_OR_RETURN(Config unrendered, ParseFile(path, text, base_dir, &out.uses_options));
  // The variables are the `env` section unpacked with the registered options.
  if (HoldsReference(unrendered.tree()->Get("env"))) out.uses_options = true;
  QX_ASSIGN_OR_RETURN(util::MapStr vars, NewTemplateVariablesFromConfig(unrendered));
  // The text already read is rendered: reading the file again could give another text (one
  // being rewritten meanwhile).
  QX_ASSIGN_OR_RETURN(out.tree,
                      RenderTemplateText(util::TryGetFileAbsPath(path, true), text, vars));
  QX_RETURN_IF_ERROR(ExpandTemplates(out.tree, base_dir, &out.uses_options));
  return out;
}

Result<Config> LoadFile(std::string_view path, std::string_view base_dir) {
  QX_ASSIGN_OR_RETURN(LoadedFile loaded, LoadFileNotingOptions(path, base_dir));
  return std::move(loaded.tree);
}

Result<Config> LoadFiles(const std::vector<std::string>& paths) {
  Config out;
  for (const std::string& p : paths) {
    QX_ASSIGN_OR_RETURN(std::string text, ReadFile(p));
    // The tree's own errors give a line but no file: among many files, the path says which.
    Result<Config> one = ParseFile(p, text);
    if (!one) return NewError(format::Sprintf("%v, %v", p, one.error()), one.error());
    log::Debugf("load config file '%v'", p);
    QX_RETURN_IF_ERROR(out.tree()->Merge(Any(one->tree()), {conftree::WithArrayAppend()}));
  }
  return out;
}

std::vector<std::string> ListConfigFiles(std::string_view dir,
                                         const std::vector<PathFilter>& filters) {
  std::vector<std::string> out;
  // A directory that cannot be read gives the files found so far, as it always has.
  IgnoreError(util::file::Walk(dir, [&](const util::file::DirEntry& e) {
    if (!e.is_regular) return;
    if (!util::SuffixStr(e.path, ".yml") && !util::SuffixStr(e.path, ".yaml")) return;
    bool skip = std::any_of(filters.begin(), filters.end(),
                            [&](const PathFilter& f) { return f && f(e.path); });
    if (!skip) out.push_back(e.path);
  }));
  return out;
}

Result<Config> LoadPathWithFilter(std::string_view dir, const std::vector<PathFilter>& filters) {
  std::vector<std::string> files = ListConfigFiles(dir, filters);
  log::Debugf("load config files: %s", ListText(files));
  return LoadFiles(files);
}

Result<Config> LoadPath(std::string_view dir) { return LoadPathWithFilter(dir, PathFilters()); }

// --- path filters ---

void RegisterPathFilter(PathFilter filter) {
  FilterState& s = Filters();
  std::lock_guard lock(s.mu);
  s.list.push_back(std::move(filter));
}

void SetNamedPathFilter(std::string name, PathFilter filter) {
  FilterState& s = Filters();
  std::lock_guard lock(s.mu);
  if (filter) {
    s.named[std::move(name)] = std::move(filter);
  } else {
    s.named.erase(name);
  }
}

std::vector<PathFilter> PathFilters() {
  FilterState& s = Filters();
  std::lock_guard lock(s.mu);
  std::vector<PathFilter> out = s.list;
  for (const auto& [name, f] : s.named) out.push_back(f);
  return out;
}

PathFilter GenerateWildcardPathFilter(const std::vector<std::string>& patterns) {
  std::vector<std::string> kept;
  for (const std::string& p : patterns) {
    std::string_view t = TrimSpaces(p);
    if (t.empty() || t.front() == '#') continue;
    kept.emplace_back(t);
  }
  if (kept.empty()) return [](std::string_view) { return false; };
  auto pattern = std::make_shared<radix::Pattern>(radix::Compile(kept));
  return [pattern](std::string_view path) { return pattern->Match(path); };
}

}  // namespace qx::config
