#include "compiler/src/lib/process.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "compiler/src/compiler/compile.h"
#include "compiler/src/compiler/report.h"
#include "compiler/src/compiler/value.h"
#include "compiler/src/compiler/yaml_writer.h"
#include "compiler/src/lexer/request_file.h"
#include "compiler/src/parser/parser.h"

namespace qx::compiler {
namespace {

constexpr std::string_view kHeading = "compile errors";
constexpr int64_t kDocumentLevel = 1;

Value RequestMapping(const RequestPart& part) {
  Value m = Value::Map();
  m.Set("method", Value::String(part.method));
  m.Set("url", Value::String(part.url));
  m.Set("body", Value::String(part.body));
  return m;
}

// The item of one request, or false with `diagnostics` set.
bool CompileItem(const RequestPart& part, Value* item, std::vector<Diagnostic>* diagnostics) {
  *item = Value::Map();
  Value request = RequestMapping(part);
  if (part.assertion_text.empty()) {
    item->Set("request", std::move(request));
    return true;
  }
  AssertionSection section;
  if (!ParseAssertionSection(part.assertion_text, &section, diagnostics)) return false;
  Compiler compiler(static_cast<uint32_t>(part.assertion_text.size()), diagnostics);
  if (section.form == AssertionSection::Form::kStatusAndBody) {
    Value cond;
    if (!compiler.CompileStatusAndBody(section.status.get(), section.body.get(), kItemLevel + 1,
                                       &cond)) {
      return false;
    }
    item->Set("assert", std::move(cond));
    item->Set("request", std::move(request));
    return true;
  }
  if (!compiler.CompileEntries(section.entries, kItemLevel, item)) return false;
  Value* existing = item->Find("request");
  if (existing && existing->kind() == Value::Kind::kMap) {
    for (auto& [key, value] : request.entries()) existing->Set(std::move(key), std::move(value));
  } else {
    item->Set("request", std::move(request));
  }
  return true;
}

}  // namespace

namespace {

// Compiles the header into `*header` (a mapping) and hands each request's item to `emit` in
// file order, with how much of the file has been read by then, calling `header_done` once
// before the first item (or at the end when there is none); false with `failure` set at the
// first failure.
template <class HeaderDone, class Emit>
bool CompileEach(std::string_view request_file, Value* header, CompileFailure* failure,
                 HeaderDone header_done, Emit emit) {
  *header = Value::Map();
  bool header_closed = false;
  RequestFileReader reader(request_file);
  const auto fail = [&](std::string_view source) {
    failure->source = std::string(source);
    return false;
  };
  for (;;) {
    switch (reader.Next()) {
      case RequestFileReader::Event::kEnd:
        if (!header_closed) header_done();
        return true;
      case RequestFileReader::Event::kMissingUrl:
        failure->diagnostics = {reader.diagnostic()};
        return fail(request_file);
      case RequestFileReader::Event::kHeader: {
        const std::string& text = reader.header_text();
        std::vector<ObjectEntry> entries;
        if (!ParseHeader(text, &entries, &failure->diagnostics)) return fail(text);
        Compiler compiler(static_cast<uint32_t>(text.size()), &failure->diagnostics);
        if (!compiler.CompileEntries(entries, kDocumentLevel, header)) return fail(text);
        break;
      }
      case RequestFileReader::Event::kRequest: {
        Value item;
        if (!CompileItem(reader.request(), &item, &failure->diagnostics)) {
          return fail(reader.request().assertion_text);
        }
        if (!header_closed) {
          header_closed = true;
          header_done();
        }
        emit(std::move(item), reader.position());
        break;
      }
    }
  }
}

constexpr std::string_view kRequestsKey = "requests";

// Once the text reaches kProjectAt bytes, it is given room for the whole document as far as
// the part of the file read so far tells: the items of a large file are alike, so the
// projection is close, and the text then grows in place instead of through a chain of ever
// larger copies, which the module's allocator never reuses (they would hold as much memory as
// the text itself). The room is at most kMaxRoomPerInputByte per byte of the file, well inside
// the memory the host gives the module, and below the largest text the module hands out; room
// that is not written to is never touched, so it takes no memory.
constexpr size_t kProjectAt = size_t{1} << 20;
constexpr uint64_t kMaxRoomPerInputByte = 32;
constexpr uint64_t kMaxRoom = (uint64_t{1} << 31) - 1;

size_t ProjectedRoom(size_t text_size, size_t read, size_t file_size) {
  const uint64_t projected = uint64_t{text_size} * file_size / std::max<size_t>(read, 1);
  const uint64_t room =
      std::min({projected + projected / 8, uint64_t{file_size} * kMaxRoomPerInputByte, kMaxRoom});
  return std::max(text_size, static_cast<size_t>(room));
}

}  // namespace

bool CompileRequestFile(std::string_view request_file, Value* out, CompileFailure* failure) {
  Value items = Value::List();
  const bool ok = CompileEach(
      request_file, out, failure, [] {},
      [&](Value item, size_t) { items.Append(std::move(item)); });
  if (ok) out->Set(std::string(kRequestsKey), std::move(items));
  return ok;
}

// The items are written as they are compiled, so that the module holds the text and one item
// rather than the whole request set as values as well. A header with a `requests` entry takes
// the items in that entry's place: that document is built whole, as CompileRequestFile gives it.
ProcessResult Process(std::string_view request_file) {
  Value header;
  CompileFailure failure;
  std::string text;
  bool whole = false;
  size_t written = 0;
  Value items = Value::List();
  const auto header_done = [&] {
    whole = header.Find(kRequestsKey) != nullptr;
    if (!whole) AppendTopEntries(text, header);
  };
  bool projected = false;
  const auto emit = [&](Value item, size_t read) {
    if (whole) {
      items.Append(std::move(item));
      return;
    }
    if (written++ == 0) {
      text += kRequestsKey;
      text += ":\n";
    }
    AppendTopListItem(text, item);
    if (!projected && text.size() >= kProjectAt) {
      projected = true;
      text.reserve(ProjectedRoom(text.size(), read, request_file.size()));
    }
  };
  if (!CompileEach(request_file, &header, &failure, header_done, emit)) {
    return {RenderReport(kHeading, failure.source, failure.diagnostics, CurrentReportStyle()),
            true};
  }
  if (whole) {
    header.Set(std::string(kRequestsKey), std::move(items));
    return {WriteYaml(header), false};
  }
  if (written == 0) {
    text += kRequestsKey;
    text += ": []\n";
  }
  return {std::move(text), false};
}

}  // namespace qx::compiler
