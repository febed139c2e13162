#include "compiler/src/lib/process.h"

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
    for (const auto& [key, value] : request.entries()) existing->Set(key, value);
  } else {
    item->Set("request", std::move(request));
  }
  return true;
}

}  // namespace

bool CompileRequestFile(std::string_view request_file, Value* out, CompileFailure* failure) {
  *out = Value::Map();
  Value items = Value::List();
  RequestFileReader reader(request_file);
  const auto fail = [&](std::string_view source) {
    failure->source = std::string(source);
    return false;
  };
  for (;;) {
    switch (reader.Next()) {
      case RequestFileReader::Event::kEnd:
        out->Set("requests", std::move(items));
        return true;
      case RequestFileReader::Event::kMissingUrl:
        failure->diagnostics = {reader.diagnostic()};
        return fail(request_file);
      case RequestFileReader::Event::kHeader: {
        const std::string& text = reader.header_text();
        std::vector<ObjectEntry> entries;
        if (!ParseHeader(text, &entries, &failure->diagnostics)) return fail(text);
        Compiler compiler(static_cast<uint32_t>(text.size()), &failure->diagnostics);
        if (!compiler.CompileEntries(entries, kDocumentLevel, out)) return fail(text);
        break;
      }
      case RequestFileReader::Event::kRequest: {
        Value item;
        if (!CompileItem(reader.request(), &item, &failure->diagnostics)) {
          return fail(reader.request().assertion_text);
        }
        items.Append(std::move(item));
        break;
      }
    }
  }
}

ProcessResult Process(std::string_view request_file) {
  Value output;
  CompileFailure failure;
  if (!CompileRequestFile(request_file, &output, &failure)) {
    return {RenderReport(kHeading, failure.source, failure.diagnostics, CurrentReportStyle()),
            true};
  }
  return {WriteYaml(output), false};
}

}  // namespace qx::compiler
