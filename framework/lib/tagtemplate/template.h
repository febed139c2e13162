// Text templates with start and end tags.
//
// A Template parses a text once into literal chunks and the tag names standing between a start
// tag and an end tag ("$[[" and "]]" throughout the system), then renders it any number of
// times by writing the chunks in order and asking a callback for each tag's value.
//
// Parsing (Reset):
//   - of nested start tags the innermost opens the tag: 'a$[[b$[[c]]d' has the chunks 'a$[[b'
//     and 'd' and the tag 'c';
//   - an end tag that stands before the next start tag is literal text: in
//     '{"m": [[1,2]], "id": "$[[id]]"}' only 'id' is a tag;
//   - a start tag without an end tag after it fails the parse with
//     "Cannot find end tag=%q in the template=%q starting from %q".
// After a successful parse either there are no tags and no chunks (the text holds no start
// tag; rendering writes the text whole) or there is one chunk more than tags. Chunks and tag
// names may be empty. Parsing copies nothing but the text itself: chunks and names are
// ranges of the template's own copy of the text.
//
// Rendering never changes the template, so any number of tasks may render one template at
// once; a Reset must not overlap with a render of it. Rendering into a writer allocates
// nothing of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::tagtemplate {

// Writes one tag's value to the writer; returns the number of bytes written, or an error.
using TagFunc = std::function<Result<size_t>(io::Writer& w, std::string_view tag)>;

// A non-owning reference to any callable of TagFunc's shape. Rendering takes it so that a
// caller's lambda is called in place, never copied or allocated. The callable must outlive the
// call it is passed to (a lambda written in the call's argument list does).
class TagFuncRef {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TagFuncRef> &&
           std::is_invocable_r_v<Result<size_t>, F&, io::Writer&, std::string_view>)
      TagFuncRef(F&& f)
  noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, io::Writer& w, std::string_view tag) -> Result<size_t> {
          return (*static_cast<std::remove_reference_t<F>*>(o))(w, tag);
        }) {}

  Result<size_t> operator()(io::Writer& w, std::string_view tag) const {
    return call_(obj_, w, tag);
  }

 private:
  void* obj_;
  Result<size_t> (*call_)(void*, io::Writer&, std::string_view);
};

// A value of the map forms of rendering: nothing (renders as nothing), bytes or text (written
// unchanged), or a TagFunc (called with the writer and the tag name).
using TagValue = std::variant<std::monostate, std::string, TagFunc>;
using ValueMap = std::map<std::string, TagValue, std::less<>>;

// What a render into a writer gives: the bytes written and the first error, if any. On an
// error `written` counts the bytes of the writes and callbacks that succeeded before it.
struct ExecResult {
  int64_t written = 0;
  Error err;
};

class Template {
 public:
  Template() = default;

  // Parses `text` into this template (the parse described above), reusing the room of its
  // lists. An empty start tag raises qx::Panic("startTag cannot be empty"), then an empty end
  // tag raises "endTag cannot be empty". On a parse error the template must not be rendered.
  Error Reset(std::string_view text, std::string_view start_tag, std::string_view end_tag);
  // The same parse as Reset: an end tag before the next start tag is literal text of the next
  // chunk. Kept as a separate entry for callers that name this variant.
  Error ResetNoBreak(std::string_view text, std::string_view start_tag, std::string_view end_tag);
  // The variant that looks for the end tag only after each start tag and takes the last start
  // tag before it: the chunk runs up to that start tag. The same parse as Reset.
  Error Reset1(std::string_view text, std::string_view start_tag, std::string_view end_tag);

  // Renders into w. Stops at the first failing write or callback.
  ExecResult ExecuteFunc(io::Writer& w, TagFuncRef f) const;
  // Renders into a fresh buffer and returns a copy of its content; on an error the error.
  Result<std::string> ExecuteFuncStringWithErr(TagFuncRef f) const;
  // As ExecuteFuncStringWithErr; an error raises qx::Panic("unexpected error: <message>").
  std::string ExecuteFuncString(TagFuncRef f) const;
  // Renders into w; returns only the error.
  Error ExecuteFuncStringWithErrExtend(io::Writer& w, TagFuncRef f) const;
  // Renders into w; an error raises qx::Panic("unexpected error: <message>").
  void ExecuteFuncStringExtend(io::Writer& w, TagFuncRef f) const;

  // Map forms: a tag missing from the map, or mapped to nothing, renders as nothing.
  ExecResult Execute(io::Writer& w, const ValueMap& m) const;
  std::string ExecuteString(const ValueMap& m) const;
  // Map forms that write a tag missing from the map back as start tag, name and end tag.
  ExecResult ExecuteStd(io::Writer& w, const ValueMap& m) const;
  std::string ExecuteStringStd(const ValueMap& m) const;

  // The parsed form, for inspection.
  const std::string& Text() const { return template_; }
  size_t NumChunks() const { return texts_.size(); }
  size_t NumTags() const { return tags_.size(); }
  std::string_view Chunk(size_t i) const { return View(texts_[i]); }
  std::string_view Tag(size_t i) const { return View(tags_[i]); }

 private:
  // A range of template_; offsets (not views) keep the template safe to copy and move.
  struct Range {
    size_t off;
    size_t len;
  };
  std::string_view View(Range r) const { return std::string_view(template_).substr(r.off, r.len); }
  void Prepare(std::string_view text, std::string_view start_tag, std::string_view end_tag,
               size_t* count);
  Range MakeRange(std::string_view part) const;

  std::string template_;
  std::string start_tag_;
  std::string end_tag_;
  std::vector<Range> texts_;
  std::vector<Range> tags_;
};

// A new template parsed by Reset, or the parse error.
Result<Template> NewTemplate(std::string_view text, std::string_view start_tag,
                             std::string_view end_tag);

}  // namespace qx::tagtemplate
