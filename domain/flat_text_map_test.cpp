#include "domain/flat_text_map.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/unpack_test_support.h"
#include "framework/lib/conftree/to_any.h"
#include "framework/lib/conftree/unpack.h"
#include "framework/lib/conftree/yaml/decode.h"
#include "framework/lib/conftree/yaml/yaml.h"

namespace qx::domain {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries EntriesOf(const FlatTextMap& m) { return Entries(m.begin(), m.end()); }

TEST(FlatTextMapTest, KeepsOneEntryPerKeyInKeyOrder) {
  FlatTextMap m{{"X-B", "2"}, {"X-A", "1"}, {"X-B", "later"}, {"", "empty key"}};
  EXPECT_EQ(EntriesOf(m), (Entries{{"", "empty key"}, {"X-A", "1"}, {"X-B", "2"}}));

  m["X-C"] = "3";    // inserted at its place
  m["X-A"] = "one";  // replaced
  EXPECT_TRUE(m.emplace("X-0", "0").second);
  const auto [at, fresh] = m.emplace("X-B", "not taken");
  EXPECT_FALSE(fresh);
  EXPECT_EQ(at->second, "2");
  EXPECT_EQ(EntriesOf(m),
            (Entries{{"", "empty key"}, {"X-0", "0"}, {"X-A", "one"}, {"X-B", "2"}, {"X-C", "3"}}));
  EXPECT_EQ(m.size(), 5u);

  EXPECT_EQ(m.at("X-C"), "3");
  EXPECT_THROW((void)m.at("x-c"), std::out_of_range);  // keys are compared as written
  EXPECT_EQ(m.find("X-"), m.end());
  EXPECT_FALSE(m.contains("X-D"));
  EXPECT_TRUE(m.contains(""));
  EXPECT_EQ(m["X-D"], "");  // a missing key reads empty once inserted
  EXPECT_TRUE(m.contains("X-D"));

  EXPECT_EQ((FlatTextMap{{"a", "1"}, {"b", "2"}}), (FlatTextMap{{"b", "2"}, {"a", "1"}}));
  EXPECT_NE((FlatTextMap{{"a", "1"}}), (FlatTextMap{{"a", "2"}}));
  EXPECT_NE((FlatTextMap{{"a", "1"}}), (FlatTextMap{}));
  EXPECT_TRUE(FlatTextMap().empty());
}

// The same lists of maps as the flat maps and as std::map.
struct FlatMaps {
  std::vector<FlatTextMap> h;
  static const conftree::FieldTable<FlatMaps>& ConfigFields() {
    static const conftree::FieldTable<FlatMaps> kFields{QX_CONF_FIELD(FlatMaps, h)};
    return kFields;
  }
};
struct TreeMaps {
  std::vector<std::map<std::string, std::string>> h;
  static const conftree::FieldTable<TreeMaps>& ConfigFields() {
    static const conftree::FieldTable<TreeMaps> kFields{QX_CONF_FIELD(TreeMaps, h)};
    return kFields;
  }
};

void ExpectSameMaps(const FlatMaps& flat, const TreeMaps& tree, std::string_view yaml) {
  ASSERT_EQ(flat.h.size(), tree.h.size()) << yaml;
  for (size_t i = 0; i < tree.h.size(); ++i) {
    EXPECT_EQ(EntriesOf(flat.h[i]), Entries(tree.h[i].begin(), tree.h[i].end())) << yaml;
  }
  Result<conftree::Any> flat_any = conftree::ToAny(flat);
  Result<conftree::Any> tree_any = conftree::ToAny(tree);
  ASSERT_TRUE(flat_any.has_value()) << yaml;
  ASSERT_TRUE(tree_any.has_value()) << yaml;
  EXPECT_EQ(flat_any->DebugString(), tree_any->DebugString()) << yaml;
}

TEST(FlatTextMapTest, UnpacksAndWritesOutAsAStdMapDoes) {
  for (std::string_view yaml :
       {"{}", "{h: []}", "{h: [{X-B: '2', X-A: '1'}, {}, {X-A: again}]}", "{h: [{a: x, a: y}]}",
        "{h: [{a: 1, b: true, c: null}]}", "{h: [null]}", "{h: [{a: {b: c}}]}", "{h: [[a]]}",
        "{h: [{a: [1]}]}", "{h: 5}", "{h: {a: b}}"}) {
    {
      FlatMaps flat;
      TreeMaps tree;
      Error flat_err = UnpackYAML(yaml, &flat);
      Error tree_err = UnpackYAML(yaml, &tree);
      ASSERT_EQ(flat_err.Message(), tree_err.Message()) << yaml;
      if (!tree_err) ExpectSameMaps(flat, tree, yaml);
    }
    {
      FlatMaps flat;
      TreeMaps tree;
      Error flat_err = conftree::yaml::Unmarshal(yaml, &flat);
      Error tree_err = conftree::yaml::Unmarshal(yaml, &tree);
      ASSERT_EQ(flat_err.Message(), tree_err.Message()) << yaml;
      ExpectSameMaps(flat, tree, yaml);
    }
  }
}

// A record that already holds maps: a tree's list replaces the list, and each entry merges into
// the map at its index as it merges into a std::map.
TEST(FlatTextMapTest, MergesIntoHeldMapsAsAStdMapDoes) {
  FlatMaps flat{{FlatTextMap{{"a", "old"}, {"z", "kept"}}}};
  TreeMaps tree{{{{"a", "old"}, {"z", "kept"}}}};
  constexpr std::string_view kYAML = "{h: [{a: new, b: added}]}";
  ASSERT_EQ(UnpackYAML(kYAML, &flat).Message(), UnpackYAML(kYAML, &tree).Message());
  ExpectSameMaps(flat, tree, kYAML);
}

}  // namespace
}  // namespace qx::domain
