#include "framework/lib/conftree/plain_form.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/lib/conftree/unpack.h"

namespace qx::conftree {
namespace {

// The check answers what unpacking the tree into a map of plain values answers, and asks the
// resolvers as often: trees whose deferred values resolve, fail at the top, fail deep in a
// list or fail in an expression.
TEST(PlainFormTest, CheckAnswersAsUnpackingIntoAMap) {
  int calls = 0;
  const OptionList opts = {PathSep("."), WithVarExp(),
                           Resolve([&](std::string_view name) -> Result<Resolution> {
                             ++calls;
                             if (name == "x") return Resolution{"found", parse::PlainParseConfig};
                             if (name == "t") return Resolution{"{a: 1}", parse::FullParseConfig};
                             return kErrMissingField;
                           })};
  struct Case {
    Any doc;
    bool fails;
  };
  const std::vector<Case> cases = {
      {Any::Map({{"f", 1}, {"g", Any::Map({{"h", Any::List({"$[[x]]", nullptr, "$[[t]]"})}})}}),
       false},
      {Any::Map({{"n", nullptr}, {"b", "$[[zz]]"}}), true},
      {Any::Map({{"a", Any::Map({{"l", Any::List({"$[[x]]", "ok", "$[[zz]]"})}})}}), true},
      {Any::Map({{"s", "pre-$[[x]]"}, {"e", Any::Map({{"k", "$[[zz:?]]"}})}}), true},
      {Any::Map({{"r", "$[[t]]"}, {"q", Any::Map({{"deep", "$[[a.$[[zz]]]]"}})}}), true},
  };
  for (const auto& [doc, fails] : cases) {
    Result<ConfigPtr> tree = NewFrom(doc, opts);
    ASSERT_TRUE(tree.has_value()) << tree.error().Message();
    calls = 0;
    std::map<std::string, Any> plain;
    Error unpacked = (*tree)->Unpack(&plain, opts);
    const int unpack_calls = calls;
    calls = 0;
    Error checked = CheckPlainForm(**tree, opts);
    EXPECT_EQ(calls, unpack_calls) << doc.DebugString();
    EXPECT_EQ(static_cast<bool>(unpacked), fails) << doc.DebugString();
    EXPECT_EQ(static_cast<bool>(checked), fails) << doc.DebugString();
    if (checked && unpacked) {
      EXPECT_EQ(checked.Message(), unpacked.Message());
      EXPECT_EQ(ReasonOf(checked).Message(), ReasonOf(unpacked).Message());
    }
  }
}

}  // namespace
}  // namespace qx::conftree
