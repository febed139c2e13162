#include "framework/core/param/parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "framework/core/param/binding.h"
#include "tests/testing/matchers.h"
#include "tests/testing/panic_text.h"

namespace qx::param {
namespace {

using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;
using ::testing::ElementsAre;

// Runs fn on its own thread and reports whether it finished within 5 s (a deadlock leaves the
// thread behind, detached, and fails the test instead of hanging it).
bool FinishesInTime(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

using ::qx::testing::PanicText;

TEST(Parameters, RoutesKeys) {
  Parameters p;
  EXPECT_TRUE(p.Get("anything").is_null());
  EXPECT_FALSE(p.Has("a"));
  ASSERT_THAT(p.PutValue("a.b", 1), IsOk());
  EXPECT_EQ(*p.GetValue("a.b"), value::Value(1));
  EXPECT_TRUE(p.Has("a"));
  EXPECT_FALSE(p.Has("a.b"));  // top-level keys only

  // The time stamp.
  util::Time t(std::chrono::nanoseconds(100'000'000'007));
  ASSERT_THAT(p.PutValue("@timestamp", t), IsOk());
  EXPECT_EQ(p.GetTime("@timestamp").first, t);
  // GetValue gives the point in time itself (a string to readers that do not ask).
  Result<value::Value> stamp = p.GetValue("@timestamp");
  ASSERT_THAT(stamp, IsOk());
  EXPECT_TRUE(stamp->is_time());
  EXPECT_EQ(*stamp, value::Value("1970-01-01T00:01:40.000000007Z"));
  EXPECT_TRUE(p.Peek("@timestamp")->is_time());
  EXPECT_THAT(p.PutValue("@timestamp", "x"), HasErrorText("value is no timestamp"));
  EXPECT_THAT(p.PutValue("@timestamp", "1970-01-01T00:01:40Z"),
              HasErrorText("value is no timestamp"));
  EXPECT_EQ(p.GetTime("@timestamp").first, t);
  // A time read out is a time to store: in the stamp of another bag, or under a data key.
  Parameters q;
  ASSERT_THAT(q.PutValue("@timestamp", *stamp), IsOk());
  EXPECT_EQ(q.GetTime("@timestamp").first, t);
  ASSERT_THAT(q.PutValue("when", t), IsOk());
  EXPECT_EQ(q.GetTime("when"), std::make_pair(t, true));
  EXPECT_EQ(q.GetValue("when")->AsString(), "1970-01-01T00:01:40.000000007Z");
  q.Set("text", "1970-01-01T00:01:40Z");
  EXPECT_FALSE(q.GetTime("text").second);

  // The metadata document.
  value::Map meta{{"k", "v"}};
  ASSERT_THAT(p.PutValue("@metadata", meta), IsOk());
  EXPECT_EQ(*p.GetValue("@metadata.k"), value::Value("v"));
  EXPECT_TRUE(p.GetValue("@metadata")->AsMap().SameAs(meta));
  EXPECT_FALSE(p.Has(""));
  EXPECT_THAT(p.PutValue("@metadata", 5), HasErrorText("value is no map[string]interface{} type"));
  ASSERT_THAT(p.Delete("@metadata"), IsOk());
  Result<value::Value> gone = p.GetValue("@metadata.k");
  ASSERT_THAT(gone, IsOk());
  EXPECT_EQ(gone->Size(), 0u);
  EXPECT_FALSE(p.Peek("@metadata").has_value());
  ASSERT_THAT(p.PutValue("@metadata.k", 1), IsOk());
  EXPECT_EQ(*p.GetValue("@metadata."), value::Value(value::Map{{"k", 1}}));

  // Only "@metadata" and "@metadata." begin metadata keys.
  p.Set("@metadataX", 7);
  EXPECT_EQ(*p.GetValue("@metadataX"), value::Value(7));
  EXPECT_TRUE(p.Has("@metadataX"));

  EXPECT_THAT(p.GetValue("missing.x"), HasErrorText("key=missing: key not found"));

  // A level that Put made is a document (MapStr), which GetMap does not take for a map; a map
  // stored as one is found.
  EXPECT_FALSE(p.GetMap("a").second);
  EXPECT_EQ(*p.GetValue("a"), value::Value(value::Map{{"b", 1}}));
  p.Set("m", value::Map{{"k", 1}});
  ASSERT_TRUE(p.GetMap("m").second);
  EXPECT_EQ(value::Value(p.GetMap("m").first), value::Value(value::Map{{"k", 1}}));
  p.Set("doc", util::MapStr{{"k", 1}}.ToValue());
  EXPECT_FALSE(p.GetMap("doc").second);
  EXPECT_EQ(p.GetOrDefault("missing", 3), value::Value(3));
  EXPECT_EQ(PanicText([&] { p.MustGet("missing"); }), "missing not found in context");
}

TEST(Parameters, ExactKindGetters) {
  Parameters p;
  p.Set("f", 9200.0);
  p.Set("i", int64_t{9200});
  p.Set("u", uint64_t{18446744073709551615u});
  p.Set("s", "");
  p.Set("text", "hello");
  p.Set("b64", "aGVsbG8=");
  p.Set("bad64", "%%%");
  p.Set("short64", "aGVsbG8gd29ybGQ");  // "hello world" without its padding
  p.Set("padded64", "aGVsbG8=aGk=");    // padding inside the text
  p.Set("list", value::List{1.9, int64_t{2}, "x", uint64_t{3}});
  p.Set("dur", "1.5s");
  p.Set("nodur", "soon");

  EXPECT_EQ(p.GetInt("f", 7), std::make_pair(int64_t{7}, false));
  EXPECT_EQ(p.GetInt64("i", 0), std::make_pair(int64_t{9200}, true));
  EXPECT_EQ(p.GetInt64("u", 0), std::make_pair(int64_t{-1}, true));
  EXPECT_EQ(p.GetFloat64("i", 1.5), std::make_pair(1.5, false));
  EXPECT_EQ(p.GetFloat64("f", 0), std::make_pair(9200.0, true));
  EXPECT_EQ(p.GetStringOrDefault("s", "def"), "def");
  EXPECT_EQ(p.GetString("i"), std::make_pair(std::string(), false));
  EXPECT_FALSE(p.GetBool("text", false));
  EXPECT_EQ(p.GetBytes("b64"), std::make_pair(std::string("hello"), true));
  EXPECT_FALSE(p.GetBytes("bad64").second);
  // A text that is no valid Base64 gives the bytes of the whole groups before the fault.
  EXPECT_EQ(p.GetBytes("short64"), std::make_pair(std::string("hello wor"), false));
  EXPECT_EQ(p.GetBytes("padded64"), std::make_pair(std::string("hello"), false));
  EXPECT_EQ(p.GetIntArray("list").first, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(p.GetInt64Array("list").first, (std::vector<int64_t>{2, 3}));
  EXPECT_THAT(p.GetStringArray("list").first, ElementsAre("x"));
  EXPECT_FALSE(p.GetArray("i").second);
  // A document gives its values; a map of any other origin is no list.
  p.Set("made.x", "v");
  EXPECT_EQ(p.GetArray("made"), std::make_pair(std::vector<value::Value>{"v"}, true));
  p.Set("plain", value::Map{{"x", "v"}});
  EXPECT_FALSE(p.GetArray("plain").second);
  EXPECT_EQ(p.GetStringMap("plain"), std::make_pair(StringMap{{"x", "v"}}, true));
  p.Set("maps", value::List{value::Map{{"k", 1}}, util::MapStr{{"d", 1}}.ToValue(), 3});
  auto [maps, maps_found] = p.GetMapArray("maps");
  EXPECT_TRUE(maps_found);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(value::Value(maps[0]), value::Value(value::Map{{"k", 1}}));
  EXPECT_EQ(p.GetDurationOrDefault("dur", "1s"), std::chrono::milliseconds(1500));
  EXPECT_EQ(p.GetDurationOrDefault("missing", "2s"), std::chrono::seconds(2));
  EXPECT_EQ(PanicText([&] { p.GetDurationOrDefault("nodur", "1s"); }),
            "time: invalid duration \"soon\"");
  EXPECT_EQ(PanicText([&] { p.MustGetInt("f"); }), "f not found in context");
  EXPECT_EQ(PanicText([&] { p.MustGetString("i"); }),
            "i not found in context, " + p.CloneData().String());
  EXPECT_EQ(p.MustGetInt64("i"), 9200);
}

TEST(Parameters, CountersRefuseOtherKinds) {
  Parameters p;
  ASSERT_THAT(p.Increment("n", 2), IsOk());
  ASSERT_THAT(p.Increment("n", 2), IsOk());
  EXPECT_EQ(*p.Stats("n"), 4);
  EXPECT_EQ(*p.Stats("none"), 0);
  p.Set("t", "x");
  EXPECT_THAT(p.Increment("t", 1), HasErrorText("counter [t] holds string, not an integer"));
  EXPECT_THAT(p.Stats("t"), HasErrorText("counter [t] holds string, not an integer"));
  EXPECT_EQ(*p.GetValue("t"), value::Value("x"));
}

TEST(Parameters, Tags) {
  Parameters p;
  ASSERT_THAT(p.AddTags({"a"}), IsOk());
  ASSERT_THAT(p.AddTags({"b"}), IsOk());
  EXPECT_EQ(*p.GetValue("tags"), value::Value(value::List{"a", "b"}));
  // Plain tags read back as themselves, "k->v" ones split.
  ASSERT_THAT(p.AddTags({"env -> prod"}), IsOk());
  auto [tags, found] = p.GetTags();
  EXPECT_TRUE(found);
  EXPECT_EQ(tags, (StringMap{{"a", "a"}, {"b", "b"}, {"env", "prod"}}));
  EXPECT_TRUE(p.HasTag("a"));
  EXPECT_FALSE(p.HasTag("prod"));

  ASSERT_THAT(p.AddTagsWithKey("x.y", {"t"}), IsOk());
  EXPECT_EQ(*p.GetValue("x.y"), value::Value(value::List{"t"}));
  p.Set("n", 1);
  EXPECT_THAT(p.AddTagsWithKey("n", {"t"}), HasErrorText("expected string array by type is int64"));
  EXPECT_THAT(p.AddTagsWithKey("n.z", {"t"}), HasErrorText("expected map but type is int64"));

  Parameters u;
  ASSERT_TRUE(FinishesInTime([&] { u.UpdateTags({"a", "b"}, {"b"}); }));
  EXPECT_TRUE(u.HasTag("a"));
  EXPECT_FALSE(u.HasTag("b"));
  ASSERT_TRUE(FinishesInTime([&] { u.UpdateTags({"c"}, {}); }));
  EXPECT_TRUE(u.HasTag("a"));
  EXPECT_TRUE(u.HasTag("c"));
}

TEST(Parameters, IntMapOrInit) {
  Parameters p;
  std::pair<value::Map, bool> r;
  ASSERT_TRUE(FinishesInTime([&] { r = p.GetIntMapOrInit("m"); }));
  EXPECT_FALSE(r.second);
  EXPECT_FALSE(p.Has("m"));

  p.Set("m", "text");
  ASSERT_TRUE(FinishesInTime([&] { r = p.GetIntMapOrInit("m"); }));
  EXPECT_FALSE(r.second);
  EXPECT_EQ(*p.GetValue("m"), value::Value(value::Map()));

  p.Set("m.a", 1);
  r = p.GetIntMapOrInit("m");
  EXPECT_TRUE(r.second);
  EXPECT_EQ(value::Value(r.first), value::Value(value::Map{{"a", 1}}));
}

TEST(Parameters, ResetAndJSON) {
  Parameters p;
  p.Set("a", 1);
  ASSERT_THAT(p.PutValue("@timestamp", util::Time(std::chrono::milliseconds(1500))), IsOk());
  EXPECT_EQ(p.ToJSON(), R"({"Timestamp":"1970-01-01T00:00:01.5Z","data":{"a":1}})");
  util::MapStr copy = p.CloneData();
  copy.Put("a", 2).value();
  EXPECT_EQ(*p.GetValue("a"), value::Value(1));
  p.ResetParameters();
  EXPECT_FALSE(p.Has("a"));
  EXPECT_FALSE(p.GetTime("@timestamp").first.IsZero());
}

struct Target {
  int64_t port = 1;
  int32_t small = 0;
  uint16_t narrow = 0;
  double ratio = 0;
  bool on = false;
  std::string host = "keep";
  std::vector<std::string> tags;
  value::Map extra;
};

void BindTarget(Parameters& p, Target& t) {
  ConfigBinding(p, t, Field("port", &Target::port), Field("small", &Target::small),
                Field("narrow", &Target::narrow), Field("ratio", &Target::ratio),
                Field("on", &Target::on), Field("host", &Target::host),
                Field("tags", &Target::tags), Field("extra", &Target::extra));
}

TEST(Parameters, ConfigBinding) {
  Parameters p;
  p.Set("port", int64_t{9200});
  p.Set("small", int64_t{-7});
  p.Set("narrow", uint64_t{65535});
  p.Set("ratio", 0.5);
  p.Set("on", true);
  p.Set("tags", value::List{"a", "b"});
  p.Set("extra", value::Map{{"k", 1}});
  Target t;
  BindTarget(p, t);
  EXPECT_EQ(t.port, 9200);
  EXPECT_EQ(t.small, -7);
  EXPECT_EQ(t.narrow, 65535);
  EXPECT_EQ(t.ratio, 0.5);
  EXPECT_TRUE(t.on);
  EXPECT_EQ(t.host, "keep");  // missing key: unchanged
  EXPECT_THAT(t.tags, ElementsAre("a", "b"));
  EXPECT_EQ(value::Value(t.extra), value::Value(value::Map{{"k", 1}}));

  // A float is no integer: the field gets 0.
  p.Set("port", 9200.0);
  BindTarget(p, t);
  EXPECT_EQ(t.port, 0);

  p.Set("tags", value::List{"a", 1});
  EXPECT_EQ(PanicText([&] { BindTarget(p, t); }), "field [tags] takes texts, not int64");

  Parameters outer;
  outer.Set("out", value::Map{{"port", int64_t{80}}});
  outer.Set("made.port", int64_t{80});
  Target sub;
  Config(outer, "out", &sub, Field("port", &Target::port));
  EXPECT_EQ(sub.port, 80);
  // The level Put made is no map for GetMap.
  EXPECT_EQ(PanicText([&] { Config(outer, "made", &sub, Field("port", &Target::port)); }),
            "no config [made] found in parameter");
  EXPECT_EQ(PanicText([&] { Config(outer, "none", &sub, Field("port", &Target::port)); }),
            "no config [none] found in parameter");
  EXPECT_EQ(PanicText([&] { Config<Target>(outer, "out", nullptr); }),
            "config object can't be nil");
}

struct Backend {
  std::string host = "unset";
  int64_t port = 0;
  static auto ParamFields() {
    return std::tuple{Field("host", &Backend::host), Field("port", &Backend::port)};
  }
};

struct Output {
  std::string name;
  Backend backend;
  static auto ParamFields() {
    return std::tuple{Field("name", &Output::name), Field("backend", &Output::backend)};
  }
};

struct Pipeline {
  Output output;
  Output spare;
};

// A record field is bound from the map under its key, record within record, each as a new
// record; a key that is missing or holds no map leaves the field alone.
TEST(Parameters, ConfigBindingBindsRecordsRecursively) {
  Parameters p;
  p.Set("output",
        value::Map{{"name", "es"}, {"backend", value::Map{{"port", int64_t{9200}}, {"x", 1}}}});
  p.Set("spare", "no map");
  Pipeline run;
  run.output.backend.host = "old";
  run.spare.name = "kept";
  ConfigBinding(p, run, Field("output", &Pipeline::output), Field("spare", &Pipeline::spare));
  EXPECT_EQ(run.output.name, "es");
  EXPECT_EQ(run.output.backend.port, 9200);
  EXPECT_EQ(run.output.backend.host, "unset");  // a new record: the old one's fields are gone
  EXPECT_EQ(run.spare.name, "kept");
}

}  // namespace
}  // namespace qx::param
