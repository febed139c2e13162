// Configuration files into trees: one file with "$[[" rendering, configuration templates,
// every file of a directory merged, path filters.
//
//   Result<Config> main = config::LoadFile("quorlix.yml");   // rendered from its own `env`
//   Result<Config> dir = config::LoadPath("config");         // *.yml, *.yaml, lexical order
//
// Contract:
//   - LoadFile: a file holding "$[[" is rendered before it is parsed, from a variables map
//     whose "env" holds the file's own `env` section overlaid with the process environment
//     (the process wins; its value is all after the first "=", so it may hold "="). A
//     reference that nothing answers stays as written. Lists render as ['a','b']. A file
//     without "$[[" is parsed directly. Rendering repeats while a pass resolves a reference
//     inside another, at most kMaxRenderPasses times; the last text is used. A text that
//     renders to more than kRenderBaseBytes plus kRenderBytesPerInputByte for each byte of the
//     text and of the variables is an error: a variable refers to itself, or a text repeats a
//     large one beyond what any configuration needs.
//   - Configuration templates: a top-level `configs.template` list of {name, path, variable}
//     renders each template file with its own variables and merges it in (lists appended).
//     A relative template path is taken against LoadFile's `base_dir` when one is given (so a
//     file's own directory can be its base without changing the working directory), else as
//     TryGetFileAbsPath finds it (working directory, then beside the executable).
//   - Directories: every regular file ending in ".yml" or ".yaml" under the directory (walked
//     recursively, each directory's entries in name order), unless a path filter answers true,
//     is parsed (not rendered: its references stay for expansion at unpack time) and merged in
//     order, lists appended.
//   - Errors: "%v, %v" (path, read error), "template %v not exists", the tree's own errors. A
//     template text the template parser refuses is returned as an error too.
//
// Process-wide state (files.cpp): the path-filter list. Filters are set at start-up and by the
// loads of env/env.h, which hold the Env's loading lock; readers take a snapshot.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/config/config.h"
#include "framework/core/util/mapstr.h"
#include "platform/base/result.h"

namespace qx::config {

// Most rendering passes of NestedRenderingTemplate.
inline constexpr int kMaxRenderPasses = 16;
// What NestedRenderingTemplate may make of a text: kRenderBaseBytes, and
// kRenderBytesPerInputByte for each byte of the text and of the variables' texts. A large
// value used a few times stays well within it, while output that grows faster than its
// input (a value that refers to itself, thousands of references to a long value) meets it
// long before memory runs out.
inline constexpr size_t kRenderBaseBytes = size_t{32} << 20;
inline constexpr size_t kRenderBytesPerInputByte = 64;

// Answers, for a path as the walk gives it (the directory joined with the relative path),
// whether to leave it out.
using PathFilter = std::function<bool(std::string_view path)>;

Result<Config> LoadFile(std::string_view path, std::string_view base_dir = {});
// LoadFile's tree, and whether it may come out otherwise once more options are registered
// (RegisterOption; the registered options are resolvers, the keystore's). A load reads with
// them only the `env` section a text holding "$[[" is rendered from, the `configs` section
// and the configuration templates; `uses_options` is false when the first two hold no
// reference and no template is expanded: the tree then stands for one loaded later.
struct LoadedFile {
  Config tree;
  bool uses_options = false;
};
Result<LoadedFile> LoadFileNotingOptions(std::string_view path, std::string_view base_dir = {});
// The files parsed in order and merged, lists appended. A file that cannot be read or parsed
// fails with "<path>, <error>".
Result<Config> LoadFiles(const std::vector<std::string>& paths);
// LoadPathWithFilter with the registered filters.
Result<Config> LoadPath(std::string_view dir);
Result<Config> LoadPathWithFilter(std::string_view dir, const std::vector<PathFilter>& filters);
// The files LoadPathWithFilter would load, in order.
std::vector<std::string> ListConfigFiles(std::string_view dir,
                                         const std::vector<PathFilter>& filters);

void RegisterPathFilter(PathFilter filter);
// Stores `filter` under `name`, replacing an earlier filter of that name (the loads replace
// their `ignored_path` filter at each load instead of adding one more).
void SetNamedPathFilter(std::string name, PathFilter filter);
// A snapshot of the registered filters.
std::vector<PathFilter> PathFilters();
// A filter over wildcard patterns ("*" any run, "\" escapes): patterns trimmed, empty ones and
// those beginning with "#" dropped; none left answers false.
PathFilter GenerateWildcardPathFilter(const std::vector<std::string>& patterns);

// The `env` section of a tree overlaid with the process environment.
Result<util::MapStr> LoadEnvVariablesFromConfig(const Config& tree);
// {"env": LoadEnvVariablesFromConfig(tree)}.
Result<util::MapStr> NewTemplateVariablesFromConfig(const Config& tree);
// The file parsed unrendered, then NewTemplateVariablesFromConfig.
Result<util::MapStr> NewTemplateVariables(std::string_view path);

// The file rendered with `vars` and parsed with the source name "template".
Result<Config> NewConfigWithTemplate(std::string_view path, const util::MapStr& vars);
// The text with every "$[[name]]" that `vars` answers replaced (see the contract above).
Result<std::string> NestedRenderingTemplate(std::string_view text, const util::MapStr& vars);
// The text of the variable at the dotted `name` (itself rendered first when it holds "$[[");
// false when missing.
Result<std::pair<std::string, bool>> GetVariable(const util::MapStr& vars, std::string_view name);

}  // namespace qx::config
