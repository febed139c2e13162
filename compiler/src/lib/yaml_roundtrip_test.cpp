// The compiler's YAML read back by the system's YAML reader gives the compiled values exactly.
#include <gtest/gtest.h>

#include <string>

#include "compiler/src/compiler/value.h"
#include "compiler/src/compiler/yaml_writer.h"
#include "compiler/src/lib/process.h"
#include "compiler/src/lib/sample_files.h"
#include "compiler/src/lib/yaml_read_back.h"
#include "framework/lib/conftree/yaml/decode.h"

namespace qx::compiler {
namespace {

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
    EXPECT_EQ(got, AsReadBack(want)) << file.substr(0, 80) << "\n got: " << FlowText(got)
                                     << "\nwant: " << FlowText(AsReadBack(want));
  }
  EXPECT_GE(compiled, 15);
}

TEST(YamlRoundTripTest, AwkwardValuesSurvive) {
  Value root = Value::Map();
  Value list = Value::List();
  for (const char* s :
       {"", "true", "null", "~", "1", "1e3", "0x10", "- a", "a: b", " x ", "#", "multi\nline\n\n",
        "\t\r\x01\x7f", "\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF", "'\"\\"}) {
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
