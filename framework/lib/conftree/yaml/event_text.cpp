#include "framework/lib/conftree/yaml/event_text.h"

#include "framework/lib/conftree/yaml/parser.h"

namespace qx::conftree::yaml {

namespace {

void Properties(std::string& out, const Event& e) {
  if (!e.anchor.empty()) {
    out += " &";
    out += e.anchor;
  }
  if (!e.tag.empty()) {
    out += " <";
    out += e.tag;
    out += '>';
  }
}

}  // namespace

std::string EventLine(const Event& e) {
  std::string out;
  switch (e.type) {
    case EventType::kNone:
      break;
    case EventType::kStreamStart:
      out = "+STR";
      break;
    case EventType::kStreamEnd:
      out = "-STR";
      break;
    case EventType::kDocumentStart:
      out = e.implicit ? "+DOC" : "+DOC ---";
      break;
    case EventType::kDocumentEnd:
      out = e.implicit ? "-DOC" : "-DOC ...";
      break;
    case EventType::kMappingStart:
      out = e.collection_style == CollectionStyle::kFlow ? "+MAP {}" : "+MAP";
      Properties(out, e);
      break;
    case EventType::kMappingEnd:
      out = "-MAP";
      break;
    case EventType::kSequenceStart:
      out = e.collection_style == CollectionStyle::kFlow ? "+SEQ []" : "+SEQ";
      Properties(out, e);
      break;
    case EventType::kSequenceEnd:
      out = "-SEQ";
      break;
    case EventType::kAlias:
      out = "=ALI *";
      out += e.anchor;
      break;
    case EventType::kScalar: {
      out = "=VAL";
      Properties(out, e);
      out += ' ';
      switch (e.scalar_style) {
        case ScalarStyle::kSingleQuoted:
          out += '\'';
          break;
        case ScalarStyle::kDoubleQuoted:
          out += '"';
          break;
        case ScalarStyle::kLiteral:
          out += '|';
          break;
        case ScalarStyle::kFolded:
          out += '>';
          break;
        default:
          out += ':';
          break;
      }
      for (char c : e.value) {
        switch (c) {
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\t':
            out += "\\t";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\b':
            out += "\\b";
            break;
          default:
            out += c;
        }
      }
      break;
    }
  }
  return out;
}

std::string EventStream(std::string_view input, bool* ok) {
  Parser parser(input);
  Event event;
  std::string out;
  for (;;) {
    if (!parser.Next(event)) {
      out += "ERROR: ";
      out += parser.problem().Message();
      out += '\n';
      *ok = false;
      return out;
    }
    if (event.type == EventType::kNone) break;
    out += EventLine(event);
    out += '\n';
    if (event.type == EventType::kStreamEnd) break;
  }
  *ok = true;
  return out;
}

}  // namespace qx::conftree::yaml
