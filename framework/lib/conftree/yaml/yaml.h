// Configuration trees from YAML texts.
//
//   Result<ConfigPtr> cfg = yaml::NewConfigWithFile("quorlix.yml", {PathSep(".")});
//   Result<ConfigPtr> dsl = yaml::NewConfig(text, {MetaData("quorlix-dsl"), PathSep(".")});
//
// The text is read as YAML 1.1 (only `%YAML 1.1` is accepted) and only its first document
// counts. Every mapping key reaches the tree as the text it was written with: `1`, `true`,
// `~` and `a.b` stay those texts, a quoted key keeps its quotes (so the tree takes it as one
// path part), an alias used as a key is the empty text, and a later duplicate key replaces the
// earlier one. Values are resolved as decode.h and resolve.h say. Errors: syntax problems read
// "line N: <problem>" (lines from 0, no prefix on line 0), decoding problems "yaml: <message>";
// the tree's own errors (a root that is neither a mapping nor a sequence, duplicate paths)
// come back unchanged. No partial tree is returned.
#pragma once

#include <string_view>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/options.h"
#include "platform/base/result.h"

namespace qx::conftree::yaml {

// Decodes the first document of `yaml` and builds a tree from it with `opts` (NewFrom). A
// document that decodes to null (empty input, comments only, a lone `---`) gives an empty
// tree. The build may pad lists with as many nulls as the text has bytes times
// kListPaddingPerByte, at least kMaxListPadding (path.h).
Result<ConfigPtr> NewConfig(std::string_view yaml, const OptionList& opts = {});

// Reads the whole file at `path` with util::FileGetContent (util::kErrFileNotExist for a
// missing path or one that is no regular file) and calls NewConfig with MetaData(path) before
// `opts`, so the tree records the file as its source.
Result<ConfigPtr> NewConfigWithFile(std::string_view path, const OptionList& opts = {});

}  // namespace qx::conftree::yaml
