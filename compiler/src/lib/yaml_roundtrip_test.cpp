// The compiler's YAML read back by the system's YAML reader gives the compiled values exactly.
#include <gtest/gtest.h>

#include <string>

#include "compiler/src/compiler/value.h"
#include "compiler/src/compiler/yaml_writer.h"
#include "compiler/src/lexer/utf8.h"
#include "compiler/src/lib/process.h"
#include "compiler/src/lib/sample_files.h"
#include "framework/lib/conftree/yaml/decode.h"

namespace qx::compiler {
namespace {

using conftree::parse::Any;

Value FromAny(const Any& a) {
  switch (a.kind()) {
    case Any::Kind::kNull: return Value();
    case Any::Kind::kBool: return Value::Bool(*a.AsBool());
    case Any::Kind::kInt: return Value::Int(*a.AsInt());
    case Any::Kind::kFloat: return Value::Float(*a.AsFloat());
    case Any::Kind::kString: return Value::String(*a.AsString());
    case Any::Kind::kList: {
      Value v = Value::List();
      for (const Any& item : *a.AsList()) v.Append(FromAny(item));
      return v;
    }
    case Any::Kind::kMap: {
      Value v = Value::Map();
      for (const auto& [key, item] : a.AsMap()->entries()) v.Set(key, FromAny(item));
      return v;
    }
    default:
      return Value::String("<unexpected " + std::string(a.KindName()) + ">");
  }
}

// What a reader makes of a text with malformed UTF-8: each such byte, written as \xNN, comes
// back as the character U+00NN.
std::string AsRead(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      const auto b = static_cast<uint8_t>(s[i]);
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

Value Expected(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString: return Value::String(AsRead(v.string()));
    case Value::Kind::kList: {
      Value out = Value::List();
      for (const Value& item : v.list()) out.Append(Expected(item));
      return out;
    }
    case Value::Kind::kMap: {
      Value out = Value::Map();
      for (const auto& [key, item] : v.entries()) out.Set(AsRead(key), Expected(item));
      return out;
    }
    default: return v;
  }
}

TEST(YamlRoundTripTest, EverySampleReadsBackAsCompiled) {
  int compiled = 0;
  for (const std::string& file : SampleRequestFiles()) {
    Value want;
    CompileFailure failure;
    if (!CompileRequestFile(file, &want, &failure)) continue;
    ++compiled;
    const ProcessResult yaml = Process(file);
    ASSERT_FALSE(yaml.is_error);
    auto read = conftree::yaml::Decode(yaml.text);
    ASSERT_TRUE(read.has_value()) << read.error().Message() << "\n" << yaml.text;
    const Value got = FromAny(*read);
    EXPECT_EQ(got, Expected(want)) << file.substr(0, 80) << "\n got: " << FlowText(got)
                                   << "\nwant: " << FlowText(Expected(want));
  }
  EXPECT_GE(compiled, 15);
}

TEST(YamlRoundTripTest, AwkwardValuesSurvive) {
  Value root = Value::Map();
  Value list = Value::List();
  for (const char* s : {"", "true", "null", "~", "1", "1e3", "0x10", "- a", "a: b", " x ", "#",
                        "multi\nline\n\n", "\t\r\x01\x7f", "\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF",
                        "'\"\\"}) {
    list.Append(Value::String(s));
  }
  for (const double d : {0.0, -0.0, 1.0, 0.1, 1e300, 5e-324, 123456789012345683968.0}) {
    list.Append(Value::Float(d));
  }
  for (const int64_t i : {int64_t{0}, int64_t{-1}, INT64_MAX, -INT64_MAX}) {
    list.Append(Value::Int(i));
  }
  root.Set("values", std::move(list));
  root.Set(std::string(3000, 'k'), Value::Bool(false));
  root.Set("a.b c/d+e", Value());
  const std::string text = WriteYaml(root);
  auto read = conftree::yaml::Decode(text);
  ASSERT_TRUE(read.has_value()) << read.error().Message() << "\n" << text;
  const Value got = FromAny(*read);
  EXPECT_EQ(got, root) << FlowText(got);
}

}  // namespace
}  // namespace qx::compiler
