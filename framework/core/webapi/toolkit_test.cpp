#include "framework/core/webapi/toolkit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/errors/errors.h"
#include "framework/core/webapi/params.h"
#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/settings.h"
#include "tests/testing/matchers.h"

namespace qx::webapi {
namespace {

using testing::ErrorIs;
using testing::IsOk;

TEST(Toolkit, ErrorBody) {
  ResponseRecorder rec;
  EXPECT_THAT(WriteError(rec, "no selector specified", 400), IsOk());
  EXPECT_EQ(rec.Code(), 400);
  EXPECT_EQ(rec.SentHeader().Get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(rec.Body(), R"({"error":{"reason":"no selector specified"},"status":400})");
}

TEST(Toolkit, AckBodies) {
  ResponseRecorder ok;
  EXPECT_THAT(WriteAckOKJSON(ok), IsOk());
  EXPECT_EQ(ok.Code(), 200);
  EXPECT_EQ(ok.Body(), "{\n  \"acknowledged\": true\n}");

  ResponseRecorder failed;
  util::MapStr extra{{"reason", "a<b"}};
  EXPECT_THAT(WriteAckJSON(failed, false, 500, &extra), IsOk());
  EXPECT_EQ(failed.Code(), 500);
  EXPECT_EQ(failed.Body(), "{\n  \"acknowledged\": false,\n  \"reason\": \"a\\u003cb\"\n}");

  ResponseRecorder over;
  util::MapStr wins{{"acknowledged", "maybe"}};
  EXPECT_THAT(WriteAckJSON(over, true, 200, &wins), IsOk());
  EXPECT_EQ(over.Body(), "{\n  \"acknowledged\": \"maybe\"\n}");
}

TEST(Toolkit, CompactJSONSortsAndEscapes) {
  ResponseRecorder rec;
  value::Map m{{"z", 1}, {"a", "<tag> & more"}};
  EXPECT_THAT(WriteJSON(rec, m, 201), IsOk());
  EXPECT_EQ(rec.Code(), 201);
  EXPECT_EQ(rec.Body(), R"({"a":"\u003ctag\u003e \u0026 more","z":1})");
}

TEST(Toolkit, WriterFailureIsReturned) {
  const Error gone = NewError("client went away");
  ResponseRecorder rec;
  rec.FailWrites(gone);
  EXPECT_THAT(WriteJSON(rec, value::Map{{"a", 1}}, 200), ErrorIs(gone));
  ResponseRecorder ack;
  ack.FailWrites(gone);
  EXPECT_THAT(WriteAckOKJSON(ack), ErrorIs(gone));
  EXPECT_THAT(WriteError(ack, "x", 500), ErrorIs(gone));
}

TEST(Toolkit, QueryGetters) {
  struct Case {
    const char* uri;
    int64_t want;
  };
  for (const Case& c : {Case{"/?n=12.9", 12}, Case{"/?n=7", 7}, Case{"/?n=abc", -1},
                        Case{"/?n=.5", -1}, Case{"/?m=3", -1}, Case{"/?n=", -1}}) {
    auto r = Request::New("GET", c.uri);
    EXPECT_EQ(GetIntOrDefault(*r, "n", -1), c.want) << c.uri;
  }
  auto r = Request::New("GET", "/?a=1&a=2&e=");
  EXPECT_EQ(GetParameter(*r, "a"), "1");
  EXPECT_EQ(GetParameterOrDefault(*r, "e", "d"), "d");
  EXPECT_EQ(GetParameterOrDefault(*r, "x", "d"), "d");
  EXPECT_EQ(GetParameterOrDefault(*r, "a", "d"), "1");
}

TEST(Toolkit, HandlerGetReadsQueryAndForm) {
  {
    Handler h;
    auto r = Request::New("GET", "/?from=1");
    EXPECT_EQ(h.Get(*r, "size", "10"), "");
    EXPECT_EQ(h.Get(*r, "from", "10"), "1");
  }
  {
    Handler h;
    auto r = Request::New("GET", "/");
    EXPECT_EQ(h.Get(*r, "size", "10"), "10");
  }
  {
    Handler h;
    auto r = Request::New("POST", "/", "size=20&x=y");
    r->header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(h.Get(*r, "size", "10"), "20");
  }
  {
    // One handler serves many requests: each one's own values answer.
    Handler h;
    auto first = Request::New("GET", "/?size=1");
    auto second = Request::New("GET", "/?size=2");
    EXPECT_EQ(h.Get(*first, "size", "10"), "1");
    EXPECT_EQ(h.Get(*second, "size", "10"), "2");
  }
}

TEST(Params, GettersAndMust) {
  Params ps{{"id", "42"}, {"id", "43"}, {"empty", ""}};
  EXPECT_EQ(ps.ByName("id"), "42");
  EXPECT_EQ(ps.ByNameWithDefault("nope", "d"), "d");
  EXPECT_EQ(ps.MustGetParameter("id"), "42");
  for (const char* name : {"empty", "nope"}) {
    try {
      ps.MustGetParameter(name);
      ADD_FAILURE() << name << " did not raise";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), std::string("parameter [") + name + "] was not set");
      EXPECT_NE(errors::Of(p.cause()), nullptr);
    }
  }
}

// A body that never ends.
class Endless final : public io::Reader {
 public:
  Result<size_t> Read(std::span<char> buf) override {
    std::fill(buf.begin(), buf.end(), ' ');
    read += buf.size();
    return buf.size();
  }
  size_t read = 0;
};

TEST(DecodeJSON, BodiesAndErrors) {
  value::Value target = "untouched";
  auto empty = Request::New("POST", "/items?x=1");
  Error err = DecodeJSON(*empty, target);
  ASSERT_TRUE(err);
  const errors::FrameworkError* fe = errors::Of(err);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->Code(), 100);
  EXPECT_EQ(fe->Msg(), "/items?x=1");
  EXPECT_THAT(err, ErrorIs(kErrEmptyBody));
  EXPECT_EQ(target.AsString(), "untouched");

  auto bad = Request::New("POST", "/", "{nope");
  EXPECT_TRUE(DecodeJSON(*bad, target));
  EXPECT_EQ(target.AsString(), "untouched");

  auto good = Request::New("POST", "/", R"({"a":[1,2]})");
  EXPECT_THAT(DecodeJSON(*good, target), IsOk());
  ASSERT_TRUE(target.is_map());
  EXPECT_EQ(target.AsMap().Find("a")->Items().size(), 2u);
  EXPECT_EQ(good->body, nullptr);  // read and closed
}

TEST(DecodeJSON, StopsReadingAtTheCap) {
  // The reader outlives the request so the bytes it gave can be counted afterwards.
  Endless endless;
  struct Borrowed final : public io::Reader {
    explicit Borrowed(io::Reader& r) : inner(r) {}
    io::Reader& inner;
    Result<size_t> Read(std::span<char> buf) override { return inner.Read(buf); }
  };
  auto r = Request::New("POST", "/");
  r->body = std::make_unique<Borrowed>(endless);
  value::Value target;
  EXPECT_THAT(DecodeJSON(*r, target), ErrorIs(kErrBodyTooLarge));
  EXPECT_EQ(r->body, nullptr);
  EXPECT_GT(endless.read, kMaxJSONBodyBytes);
  EXPECT_LE(endless.read, kMaxJSONBodyBytes + 16384);
}

TEST(Settings, RouteAnswersAuthSwitchAndSettings) {
  RegisterPackageRoutes();
  RegisterPackageRoutes();  // once only
  auto ui = FindUIRoute(kGET, kSettingsPath);
  ASSERT_TRUE(ui);
  EXPECT_TRUE(ui->Options->AllowOPTIONS);
  EXPECT_FALSE(ui->Options->RequireLogin);
  EXPECT_TRUE(ui->Options->Feature("feature_cors"));
  EXPECT_TRUE(FindUIRoute(kOPTIONS, kSettingsPath));
  std::optional<Handle> api = FindAPIHandler(kGET, kSettingsPath);
  ASSERT_TRUE(api);

  auto run = [&] {
    ResponseRecorder rec;
    auto r = Request::New(kGET, kSettingsPath);
    (*api)(rec, *r, Params{});
    EXPECT_EQ(rec.Code(), 200);
    return rec.Body();
  };
  EXPECT_EQ(run(), R"({"auth_enabled":true})");
  int calls = 0;
  SetAppSettingFunc("computed", [&] { return value::Value(++calls); });
  SetAppSetting("auth_enabled", false);
  EXPECT_EQ(run(), R"({"auth_enabled":false,"computed":1})");
  EXPECT_EQ(run(), R"({"auth_enabled":false,"computed":2})");

  // The settings map is a copy: computed settings are not run, nested maps are not shared.
  value::Map nested;
  nested.Put("k", "v");
  SetAppSetting("nested", value::Value(nested));
  SettingsMap copy = GetSettingsMap();
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(copy.count("computed"));
  EXPECT_TRUE(std::holds_alternative<SettingFunc>(copy["computed"]));
  value::Value& got = std::get<value::Value>(copy["nested"]);
  got.AsMap().Put("k", "changed");
  EXPECT_EQ(GetAppSettings().map().Find("nested")->Find("k")->AsString(), "v");
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace qx::webapi
