#include "framework/modules/configs/config/markers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qx::configs::config {
namespace {

TEST(MarkersTest, ReadsVersionAndManagedWord) {
  struct Case {
    std::string content;
    int64_t version;
    bool managed_if_default_false;
    bool managed_if_default_true;
  };
  const Case cases[] = {
      {"a: 1\n", -1, false, true},
      {"#MANAGED_CONFIG_VERSION: 3\na: 1\n", 3, false, true},
      {"  \n#MANAGED_CONFIG_VERSION:12\n", 12, false, true},
      {"a: 1\n#MANAGED: true\n", -1, true, true},
      {"#MANAGED_CONFIG_VERSION: 7\n#MANAGED: FALSE\n", 7, false, false},
      {"#MANAGED: fAlSe\n", -1, false, false},
      {"#MANAGED: TrUe\n", -1, true, true},
      {"#MANAGED: maybe\n", -1, false, true},
      // The first marker counts.
      {"#MANAGED_CONFIG_VERSION: 2\n#MANAGED_CONFIG_VERSION: 9\n#MANAGED: false\n#MANAGED: true", 2,
       false, false},
      {"#MANAGED_CONFIG_VERSION: 99999999999999999999\n", std::numeric_limits<int64_t>::max(),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(ReadVersionMarker(c.content), c.version);
    EXPECT_EQ(ReadManagedMarker(c.content, false), c.managed_if_default_false);
    EXPECT_EQ(ReadManagedMarker(c.content, true), c.managed_if_default_true);
  }
}

TEST(MarkersTest, SetMarkersAppendsThenReplacesInPlace) {
  std::string once = SetMarkers("a: 1", 4);
  EXPECT_EQ(once, "a: 1\n#MANAGED_CONFIG_VERSION: 4\n#MANAGED: true\n");
  EXPECT_EQ(ReadVersionMarker(once), 4);
  EXPECT_TRUE(ReadManagedMarker(once, false));

  std::string twice = SetMarkers(once, 5);
  EXPECT_EQ(twice, "a: 1\n#MANAGED_CONFIG_VERSION: 5\n#MANAGED: true\n");
  EXPECT_EQ(SetMarkers(twice, 5), twice);

  // Markers where the operator put them stay there; an unmanaged file becomes managed.
  EXPECT_EQ(SetMarkers("#MANAGED: false\nb: 2\n#MANAGED_CONFIG_VERSION: 1\nc: 3\n", 8),
            "#MANAGED: true\nb: 2\n#MANAGED_CONFIG_VERSION: 8\nc: 3\n");
  // Only the missing one is appended, on its own line.
  EXPECT_EQ(SetMarkers("#MANAGED_CONFIG_VERSION: 1\nb: 2\n", 2),
            "#MANAGED_CONFIG_VERSION: 2\nb: 2\n#MANAGED: true\n");
  EXPECT_EQ(SetMarkers("", 4), "#MANAGED_CONFIG_VERSION: 4\n#MANAGED: true\n");
}

TEST(MarkersTest, HashIgnoresMarkerLinesAndSurroundingWhiteSpace) {
  const std::string plain = "a: 1";
  const std::string marked = "\n  #MANAGED: true\na: 1\n#MANAGED_CONFIG_VERSION: 2\n\n";
  EXPECT_EQ(StripMarkers(marked), "a: 1");
  EXPECT_EQ(ContentHash(plain), "270f9e65a80226eccd82c99cdd0dd2fb");
  EXPECT_EQ(ContentHash(marked), ContentHash(plain));
  EXPECT_EQ(ContentHash(SetMarkers(plain, 9)), ContentHash(plain));
  EXPECT_NE(ContentHash("a: 2"), ContentHash(plain));
  // A marker inside a line of content is not a marker line: it stays and counts.
  EXPECT_EQ(StripMarkers("key: x #MANAGED: true\n"), "key: x #MANAGED: true");
}

}  // namespace
}  // namespace qx::configs::config
