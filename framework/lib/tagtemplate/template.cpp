#include "framework/lib/tagtemplate/template.h"

#include "framework/lib/bufferpool/byte_buffer.h"
#include "platform/format/format.h"

namespace qx::tagtemplate {

namespace {

Error EndTagMissing(std::string_view end_tag, std::string_view text, std::string_view rest) {
  return format::Errorf("Cannot find end tag=%q in the template=%q starting from %q", end_tag, text,
                        rest);
}

// Writes s; adds what was written to *n.
Error WriteCounted(io::Writer& w, std::string_view s, int64_t* n) {
  Result<size_t> r = w.Write(s);
  if (!r) return r.error();
  *n += static_cast<int64_t>(*r);
  return Error();
}

size_t CountNonOverlapping(std::string_view s, std::string_view part) {
  size_t count = 0;
  for (size_t pos = s.find(part); pos != std::string_view::npos;
       pos = s.find(part, pos + part.size())) {
    ++count;
  }
  return count;
}

Result<size_t> StdTag(io::Writer& w, std::string_view tag, const ValueMap& m, bool keep_unknown,
                      std::string_view start_tag, std::string_view end_tag) {
  auto it = m.find(tag);
  if (it == m.end()) {
    if (!keep_unknown) return size_t{0};
    size_t total = 0;
    for (std::string_view part : {start_tag, tag, end_tag}) {
      Result<size_t> r = w.Write(part);
      if (!r) return r.error();
      total += *r;
    }
    return total;
  }
  const TagValue& v = it->second;
  if (const std::string* s = std::get_if<std::string>(&v)) return w.Write(std::string_view(*s));
  if (const TagFunc* f = std::get_if<TagFunc>(&v)) return (*f)(w, tag);
  return size_t{0};  // nothing
}

[[noreturn]] void RaiseUnexpected(const Error& err) {
  throw Panic(format::Sprintf("unexpected error: %s", err), err);
}

}  // namespace

Template::Range Template::MakeRange(std::string_view part) const {
  return Range{static_cast<size_t>(part.data() - template_.data()), part.size()};
}

void Template::Prepare(std::string_view text, std::string_view start_tag, std::string_view end_tag,
                       size_t* count) {
  if (start_tag.empty()) throw Panic("startTag cannot be empty");
  if (end_tag.empty()) throw Panic("endTag cannot be empty");
  template_.assign(text);
  start_tag_.assign(start_tag);
  end_tag_.assign(end_tag);
  texts_.clear();
  tags_.clear();
  *count = CountNonOverlapping(template_, start_tag_);
  if (*count > 0) {
    texts_.reserve(*count + 1);
    tags_.reserve(*count);
  }
}

Error Template::Reset(std::string_view text, std::string_view start_tag, std::string_view end_tag) {
  size_t count = 0;
  Prepare(text, start_tag, end_tag, &count);
  if (count == 0) return Error();
  const std::string_view all(template_);
  const size_t sl = start_tag_.size(), el = end_tag_.size();
  std::string_view s = all;
  for (;;) {
    size_t d = s.find(start_tag_);
    if (d == std::string_view::npos) {
      texts_.push_back(MakeRange(s));
      return Error();
    }
    // The end tag that closes this start tag is searched after it: an end tag before the
    // start tag is literal text (JSON bodies are full of "]]").
    size_t e = s.find(end_tag_, d + sl);
    if (e == std::string_view::npos) {
      texts_.clear();
      tags_.clear();
      return EndTagMissing(end_tag_, all, s);
    }
    // Nested start tags: the innermost one before the end tag opens the tag.
    std::string_view between = s.substr(d + sl, e - (d + sl));
    size_t inner = between.rfind(start_tag_);
    if (inner != std::string_view::npos) d = d + sl + inner;
    texts_.push_back(MakeRange(s.substr(0, d)));
    tags_.push_back(MakeRange(s.substr(d + sl, e - (d + sl))));
    s = s.substr(e + el);
  }
}

// The end tag is only ever searched after a start tag, and the innermost of nested start
// tags opens the tag, so the variants read every text as Reset does.
Error Template::ResetNoBreak(std::string_view text, std::string_view start_tag,
                             std::string_view end_tag) {
  return Reset(text, start_tag, end_tag);
}

Error Template::Reset1(std::string_view text, std::string_view start_tag,
                       std::string_view end_tag) {
  return Reset(text, start_tag, end_tag);
}

ExecResult Template::ExecuteFunc(io::Writer& w, TagFuncRef f) const {
  ExecResult out;
  if (texts_.empty()) {
    out.err = WriteCounted(w, template_, &out.written);
    return out;
  }
  for (size_t i = 0; i < tags_.size(); ++i) {
    if ((out.err = WriteCounted(w, View(texts_[i]), &out.written))) return out;
    Result<size_t> r = f(w, View(tags_[i]));
    if (!r) {
      out.err = r.error();
      return out;
    }
    out.written += static_cast<int64_t>(*r);
  }
  out.err = WriteCounted(w, View(texts_.back()), &out.written);
  return out;
}

Result<std::string> Template::ExecuteFuncStringWithErr(TagFuncRef f) const {
  bufferpool::ByteBuffer buf;
  ExecResult r = ExecuteFunc(buf, f);
  if (r.err) return r.err;
  return buf.String();
}

std::string Template::ExecuteFuncString(TagFuncRef f) const {
  Result<std::string> r = ExecuteFuncStringWithErr(f);
  if (!r) RaiseUnexpected(r.error());
  return std::move(r).value();
}

Error Template::ExecuteFuncStringWithErrExtend(io::Writer& w, TagFuncRef f) const {
  return ExecuteFunc(w, f).err;
}

void Template::ExecuteFuncStringExtend(io::Writer& w, TagFuncRef f) const {
  if (Error err = ExecuteFunc(w, f).err) RaiseUnexpected(err);
}

ExecResult Template::Execute(io::Writer& w, const ValueMap& m) const {
  return ExecuteFunc(w, [&](io::Writer& out, std::string_view tag) {
    return StdTag(out, tag, m, false, start_tag_, end_tag_);
  });
}

std::string Template::ExecuteString(const ValueMap& m) const {
  return ExecuteFuncString([&](io::Writer& out, std::string_view tag) {
    return StdTag(out, tag, m, false, start_tag_, end_tag_);
  });
}

ExecResult Template::ExecuteStd(io::Writer& w, const ValueMap& m) const {
  return ExecuteFunc(w, [&](io::Writer& out, std::string_view tag) {
    return StdTag(out, tag, m, true, start_tag_, end_tag_);
  });
}

std::string Template::ExecuteStringStd(const ValueMap& m) const {
  return ExecuteFuncString([&](io::Writer& out, std::string_view tag) {
    return StdTag(out, tag, m, true, start_tag_, end_tag_);
  });
}

Result<Template> NewTemplate(std::string_view text, std::string_view start_tag,
                             std::string_view end_tag) {
  Template t;
  if (Error err = t.Reset(text, start_tag, end_tag)) return err;
  return t;
}

}  // namespace qx::tagtemplate
