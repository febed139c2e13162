// Writing compiled values as one YAML document in block style.
//
// Keys are written plain when a plain scalar reads back as exactly their text (identifiers,
// dotted paths, numbers, inner blanks and punctuation), double-quoted otherwise (readers that
// keep key texts as written then see the quotes); keys too long for a simple key use the
// explicit "?" form. The host's tree splits a plain key at every "." into nested levels (a
// quoted key stays one), which is what condition paths and section keys are written for; the
// keys of a DataMap are data, so one holding a "." is quoted there and comes back whole.
// Every string value is double-quoted, so no text reads back as another kind. Control
// characters, DEL, C1 controls, U+2028/U+2029, U+FEFF, U+FFFE/U+FFFF, the quote and the
// backslash are escaped; every other valid UTF-8 character is written as it stands. A byte
// that is not part of well-formed UTF-8 is written as the escape \xNN (which a reader decodes
// as the code point U+00NN), so the document is always valid UTF-8. Floats are written in the
// shortest form that reads back to the same double, always with a "." (".inf", "-.inf",
// ".nan" for the special values), so they stay floats; integers in decimal. Empty mappings
// and lists are written as {} and [].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/src/compiler/value.h"

namespace qx::compiler {

// The document for `root` (normally a mapping), ending in a newline.
std::string WriteYaml(const Value& root);

// Writing a document mapping piece by piece, without holding all of it: for a mapping `m`
// whose last entry `key` holds the non-empty list `l`, WriteYaml(m) is AppendTopEntries of
// the mapping of the entries before it, then `key` (a plain key), ":\n", then
// AppendTopListItem of each element of `l` in order.
void AppendTopEntries(std::string& out, const Value& map);
void AppendTopListItem(std::string& out, const Value& item);

// The levels of configuration tree the host builds from `key` as written here: a plain key is
// split at every "." into parts that nest (so "a.b" makes two levels), a quoted key is one.
// `data`: the key is one of a DataMap.
int64_t KeyLevels(std::string_view key, bool data = false);

// The double-quoted YAML scalar for `text`, appended to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// The float as written in the document, appended to `out`.
void AppendFloat(std::string& out, double d);

// A scalar as written in the document, appended to `out`: null, true/false, numbers, strings
// double-quoted; a list or mapping as the empty [] or {} (its items are not written).
void AppendScalar(std::string& out, const Value& v);

}  // namespace qx::compiler
