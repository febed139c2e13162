#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <thread>

#include "framework/core/errors/errors.h"
#include "framework/core/global/registry.h"
#include "framework/core/kv/kv.h"
#include "framework/core/orm/orm.h"
#include "framework/core/security/authenticators.h"
#include "framework/core/security/permission.h"
#include "framework/core/security/role.h"
#include "framework/core/security/schemas.h"
#include "framework/core/security/secret.h"
#include "framework/core/security/token.h"
#include "framework/core/security/user.h"
#include "framework/core/util/base64url.h"
#include "framework/core/webapi/routes.h"
#include "platform/json/json.h"
#include "platform/process/environ.h"
#include "platform/runtime/time.h"
#include "tests/testing/matchers.h"
#include "tests/testing/memory_kv.h"
#include "tests/testing/temp_dir.h"

namespace qx::security {
namespace {

using ::qx::testing::IsOk;
using testing::ErrorIs;
using testing::HasErrorText;

// Runs first (tests run in declaration order): the registry as the package leaves it.
TEST(Permissions, RegistryAfterStart) {
  InitPackage();
  std::vector<PermissionItem> items = GetPermissionItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(
      json::Write(items[0].ToValue()).value(),
      R"({"action":"read","category":"generic","id":"generic#security:permission/read","resource":"security:permission"})");
  std::optional<webapi::RegisteredAPIHandler> route =
      webapi::FindUIRoute(webapi::kGET, kPermissionListPath);
  ASSERT_TRUE(route);
  EXPECT_TRUE(route->Options->RequireLogin);
  EXPECT_THAT(route->Options->RequirePermission, ::testing::ElementsAre(kPermissionRead));
  webapi::ResponseRecorder rec;
  auto r = webapi::Request::New("GET", kPermissionListPath);
  route->Handler(rec, *r, {});
  EXPECT_EQ(rec.Body(), "[" + json::Write(items[0].ToValue()).value() + "]");

  EXPECT_EQ(Permissions().GetOrInitPermissionIDByKey(kPermissionRead), 1u);
  EXPECT_EQ(GetOrInitPermission("generic", "system:queue", "update"),
            "generic#system:queue/update");
  EXPECT_EQ(Permissions().GetOrInitPermissionIDByKey("generic#system:queue/update"), 2u);
  EXPECT_EQ(Permissions().GetOrInitPermissionIDByKey("generic#system:queue/update"), 2u);
  EXPECT_EQ(MustGetPermissionKey(2), "generic#system:queue/update");
  try {
    MustGetPermissionKey(999);
    ADD_FAILURE() << "no raise";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "invalid permission, id: 999 not registered");
  }
}

TEST(Permissions, BuiltinKeysAndSplitting) {
  const std::vector<PermissionKey>& keys = BuiltinPermissionKeys();
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_EQ(keys.front(), "generic#system:stats/read");
  EXPECT_EQ(keys[1], "generic#system:queue/read");
  EXPECT_EQ(keys.back(), "generic#palomyrest:cluster/search");
  struct Case {
    const char* key;
    const char* category;
    const char* resource;
    const char* action;
  };
  for (const Case& c : {Case{"a#b/c", "a", "b", "c"}, Case{"b/c", "", "b", "c"},
                        Case{"a#b", "a", "b", ""}, Case{"a#b/c/d", "a", "b", "c/d"}}) {
    PermissionItem item = PermissionItem::FromKey(c.key);
    EXPECT_EQ(item.Category, c.category) << c.key;
    EXPECT_EQ(item.Resource, c.resource) << c.key;
    EXPECT_EQ(item.Action, c.action) << c.key;
  }
}

std::optional<UserAssignedPermission> Assigned(std::vector<PermissionID> allow,
                                               std::vector<PermissionID> deny) {
  UserAssignedPermission p;
  p.AllowedPermissions = PermissionBitmap(allow);
  // Through the wire form, as a token would carry it.
  p.DeniedPermissions = PermissionBitmap::Deserialize(PermissionBitmap(deny).Serialize()).value();
  return p;
}

TEST(AssignedPermissions, Checks) {
  std::optional<UserAssignedPermission> p = Assigned({1, 2, 3}, {3});
  struct Case {
    PermissionID id;
    bool want;
  };
  for (const Case& c : {Case{1, true}, Case{3, false}, Case{4, false}}) {
    EXPECT_EQ(ValidateFor(p, c.id), c.want) << c.id;
  }
  EXPECT_FALSE(ValidateFor(std::nullopt, 1));
  std::vector<PermissionID> none;
  EXPECT_TRUE(Validate(p, none));
  std::vector<PermissionID> ok{1, 2}, bad{1, 3};
  EXPECT_TRUE(Validate(p, ok));
  EXPECT_FALSE(Validate(p, bad));
  EXPECT_TRUE(NeedRefresh(std::nullopt));
  EXPECT_FALSE(NeedRefresh(p));
  EXPECT_TRUE(GetPermissionKeys(std::nullopt).empty());
  // Id 1 is registered; 777 is not and is skipped rather than raising.
  EXPECT_THAT(GetPermissionKeys(Assigned({1, 777}, {})), ::testing::ElementsAre(kPermissionRead));
  EXPECT_FALSE(PermissionBitmap::Deserialize("junk").has_value());
}

TEST(UserSessionInfo, Validity) {
  UserSessionInfo u{.Provider = "native", .Login = "", .UserID = "u1"};
  EXPECT_THAT(u.Check(), ErrorIs(kErrInvalidUser));
  EXPECT_EQ(errors::Of(kErrInvalidUser)->HTTPCode(), 400);
  EXPECT_THROW(u.IsValid(), Panic);
  u.Login = "ann";
  EXPECT_TRUE(u.IsValid());
  EXPECT_EQ(u.GetKey(), "native-ann-u1");
  EXPECT_EQ(u.ToString(), "user_id: u1, provider: native, login: ann");
  u.UserID.clear();
  EXPECT_THROW(u.MustGetUserID(), Panic);
}

TEST(UserSessionInfo, TokenCarriesTheBagAndLastLogin) {
  UserClaims c = NewUserClaims();
  c.Session->Provider = "native";
  c.Session->Login = "ann";
  c.Session->UserID = "u1";
  c.Session->Roles = {"admin", "ops"};
  c.Session->Params->Set("tenant.id", "t-7");
  ASSERT_THAT(
      c.Session->Params->PutValue("@timestamp", util::Time::Parse("2026-01-02T03:04:05Z").value())
          .error(),
      IsOk());
  c.Session->Last = {util::Time::Parse("2026-01-01T10:00:00.5Z").value(), "10.0.0.9"};
  EXPECT_EQ(
      json::Write(c.Session->ToValue()).value(),
      R"({"Timestamp":"2026-01-02T03:04:05Z","data":{"tenant":{"id":"t-7"}},"last_login":{"client_ip":"10.0.0.9","timestamp":"2026-01-01T10:00:00.5Z"},"login":"ann","provider":"native","roles":["admin","ops"],"userid":"u1"})");

  std::string token = SignToken(c, "HS256", "k").value();
  Result<UserClaims> back = ParseToken(token, [](std::string_view) { return std::string("k"); });
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  const UserSessionInfo& u = *back->Session;
  EXPECT_EQ(u.Params->GetStringOrDefault("tenant.id", ""), "t-7");
  EXPECT_EQ(u.Params->GetTime("@timestamp").first, c.Session->Params->GetTime("@timestamp").first);
  EXPECT_THAT(u.Roles, ::testing::ElementsAre("admin", "ops"));
  EXPECT_EQ(u.Last.Timestamp, c.Session->Last.Timestamp);
  EXPECT_EQ(u.Last.ClientIP, "10.0.0.9");

  // Claims of the wrong kind are refused with their name.
  for (const char* bad : {R"({"login":7})", R"({"last_login":{"timestamp":"yesterday"}})"}) {
    EXPECT_FALSE(UserSessionInfo::FromValue(json::Read(bad).value()).has_value()) << bad;
  }
  // The assigned permissions are checked through the user as well.
  EXPECT_FALSE(u.ValidateFor(1));  // assigned permissions do not travel in the token
  UserSessionInfo with{.Permissions = Assigned({1}, {})};
  EXPECT_TRUE(with.ValidateFor(1));
  EXPECT_FALSE(with.NeedRefresh());
  EXPECT_THAT(with.GetPermissionKeys(), ::testing::ElementsAre(kPermissionRead));
}

TEST(Roles, KeysAndVersions) {
  RoleRegistry roles = NewRoleRegistry();
  EXPECT_FALSE(roles.GetRolePermissions("admin"));
  EXPECT_EQ(roles.GetRoleVersion("admin"), 0u);
  roles.SetRolePermissions("admin", {kPermissionRead});
  roles.SetRolePermissions("admin", {kPermissionRead, "generic#system:queue/read"});
  EXPECT_THAT(roles.GetRolePermissions("admin").value(),
              ::testing::ElementsAre(kPermissionRead, "generic#system:queue/read"));
  EXPECT_EQ(roles.GetRoleVersion("admin"), 2u);
  EXPECT_EQ(roles.GetRoleVersion("ops"), 0u);
}

TEST(Schemas, RegisteredInOrderWithTheirJSON) {
  InitPackage();
  std::vector<std::string> names;
  for (const orm::Schema& s : orm::Schemas()) names.push_back(s.entry.Key);
  EXPECT_THAT(names, ::testing::ElementsAre("principals-cache", "external_permission"));
  // The prototypes are empty records: every key is left out.
  for (const orm::Schema& s : orm::Schemas()) {
    EXPECT_EQ(json::Write(s.entry.Payload).value(), "{}") << s.entry.Key;
  }

  ExternalPermission p;
  p.Base.ID = "ep1";
  p.ResourceID = "r1";
  p.ResourceType = "folder";
  p.Explicit = true;
  p.ExternalUpdatedAt = util::Time::Parse("2026-03-04T05:06:07Z").value();
  p.Permissions.push_back({.PrincipalID = "g1", .Role = "reader"});
  p.Permissions.push_back({.PrincipalID = "u2", .Inherited = true, .InheritedFromID = "r0"});
  const std::string want =
      R"({"explicit":true,"external_updated_at":"2026-03-04T05:06:07Z","id":"ep1","permissions":[{"principal_id":"g1","role":"reader"},{"inherited":true,"inherited_from_id":"r0","principal_id":"u2"}],"resource_id":"r1","resource_type":"folder"})";
  EXPECT_EQ(json::Write(p.ToValue()).value(), want);
  Result<ExternalPermission> back = ExternalPermission::FromValue(p.ToValue());
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(json::Write(back->ToValue()).value(), want);

  OrganizationPrincipalCache c;
  c.Principal.Name = "Team";
  c.Version = "3";
  EXPECT_EQ(json::Write(c.ToValue()).value(), R"({"principal":{"name":"Team"},"version":"3"})");
  EXPECT_EQ(OrganizationPrincipalCache::FromValue(c.ToValue()).value().Principal.Name, "Team");

  for (const char* bad : {R"({"explicit":"yes"})", R"({"external_updated_at":"soon"})",
                          R"({"permissions":[{"inherited":1}]})", R"([1])"}) {
    EXPECT_FALSE(ExternalPermission::FromValue(json::Read(bad).value()).has_value()) << bad;
  }
}

TEST(Authenticators, PriorityOrder) {
  InitPackage();
  RegisterHTTPAuthFilterProviderWithPriority("mid", BearerTokenProvider, 15);
  RegisterHTTPAuthFilterProviderWithPriority("early", BearerTokenProvider, 10);
  std::vector<std::string> names;
  for (const AuthFilterEntry& e : AuthFilterProviders()) names.push_back(e.name);
  EXPECT_THAT(names, ::testing::ElementsAre("early", "session_token", "mid", "bearer_token"));
}

std::string Bearer(std::string_view header) {
  webapi::ResponseRecorder rec;
  auto r = webapi::Request::New("GET", "/");
  if (!header.empty()) r->header.Set("Authorization", header);
  Result<UserClaims> c = BearerTokenProvider(rec, *r);
  return c.has_value() ? "ok:" + c->Session->Login : std::string(c.error().Message());
}

// Mints the odd token by hand: only its header matters for the method check.
std::string B64URL(std::string_view s) { return util::EncodeBase64URL(s); }

// The time claims may be any JSON number: floats far outside the int64 range are held at
// its ends instead of wrapping (1e300 read as the earliest time would let a token whose "nbf"
// lies forever ahead pass, and fail one whose "exp" does).
TEST(Tokens, FloatTimeClaims) {
  auto parse = [](std::string_view claims) {
    std::string signing = B64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + B64URL(claims);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), "k", 1, reinterpret_cast<const unsigned char*>(signing.data()),
         signing.size(), mac, &len);
    std::string token = signing + "." + B64URL(std::string_view(reinterpret_cast<char*>(mac), len));
    Result<UserClaims> c =
        ParseToken(token, [](std::string_view) -> Result<std::string> { return std::string("k"); });
    return c.has_value() ? "ok:" + std::to_string(c->Registered->ExpiresAt.value_or(0))
                         : std::string(c.error().Message());
  };
  const int64_t soon = runtime::WallNowUnixSeconds() + 60;
  EXPECT_EQ(parse(R"({"login":"a","exp":)" + std::to_string(soon) + ".75}"),
            "ok:" + std::to_string(soon));
  EXPECT_EQ(parse(R"({"login":"a","exp":1e300})"), "ok:" + std::to_string(INT64_MAX));
  EXPECT_EQ(parse(R"({"login":"a","exp":-1e300})"), kErrTokenExpired.Message());
  EXPECT_EQ(parse(R"({"login":"a","nbf":1e300})"), kErrTokenNotValidYet.Message());
  EXPECT_EQ(parse(R"({"login":"a","exp":"soon"})"), kErrTokenMalformed.Message());
}

TEST(Tokens, SecretAndProviders) {
  testing::TempDir dir;
  ASSERT_THAT(process::Setenv("KEYSTORE_PATH", dir.Path("")), IsOk());
  // The secret is kept per instance id.
  config::SystemConfig sys;
  sys.node.id = "node-1";
  global::Env()->SetSystemConfig(sys);
  kv::RegisterKVHandler(nullptr);
  // Without a store the key-value facade raises, and so does GetSecret.
  try {
    (void)GetSecret();
    ADD_FAILURE() << "GetSecret without a store must raise";
  } catch (const qx::Panic& p) {
    EXPECT_THAT(std::string(p.message()),
                ::testing::HasSubstr("kv store handler is not registered"));
  }

  auto store = std::make_shared<testing::MemoryKV>();
  kv::RegisterKVHandler(store);
  std::vector<std::string> got(8);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] { got[i] = GetSecret().value_or("failed"); });
    }
    for (auto& t : threads) t.join();
  }
  const std::string secret = got[0];
  EXPECT_GE(secret.size(), 32u);
  EXPECT_THAT(got, ::testing::Each(secret));
  EXPECT_EQ(store->Adds(), 1);
  ASSERT_EQ(store->Size(), 1u);
  std::optional<std::string> stored =
      store->Stored(kSecretBucket, global::Env()->GetInstanceID().value());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("v1:")) << *stored;
  EXPECT_EQ(stored->find(secret), std::string::npos);

  int64_t now = runtime::WallNowUnixSeconds();
  auto mint = [&](std::string login, std::optional<int64_t> exp, std::string_view alg = "HS256",
                  std::string_view key = {}) {
    UserClaims c = NewUserClaims();
    *c.Session = UserSessionInfo{.Provider = "native", .Login = login, .UserID = "u1"};
    c.Registered->ExpiresAt = exp;
    return SignToken(c, alg, key.empty() ? std::string_view(secret) : key).value();
  };

  for (const char* alg : {"HS256", "HS384", "HS512"}) {
    EXPECT_EQ(Bearer("Bearer " + mint("ann", now + 60, alg)), "ok:ann") << alg;
  }
  EXPECT_EQ(Bearer(""), "Authorization not found");
  EXPECT_EQ(Bearer("Bearer a b"), "authorization header is invalid");
  EXPECT_EQ(Bearer("bearer " + mint("ann", now + 60)), "authorization header is invalid");
  EXPECT_EQ(Bearer("Basic abc"), "authorization header is invalid");
  EXPECT_EQ(Bearer("Bearer " + mint("ann", std::nullopt)), "token is expire in");
  EXPECT_EQ(Bearer("Bearer " + mint("ann", now - 1)), kErrTokenExpired.Message());
  {
    // An incomplete user is answered with the error, not raised.
    webapi::ResponseRecorder rec;
    auto r = webapi::Request::New("GET", "/");
    r->header.Set("Authorization", "Bearer " + mint("", now + 60));
    EXPECT_THAT(BearerTokenProvider(rec, *r), ErrorIs(kErrInvalidUser));
  }
  EXPECT_EQ(Bearer("Bearer " + mint("ann", now + 60, "HS256", "another key")),
            kErrTokenSignature.Message());
  std::string rs = B64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + B64URL(R"({"login":"ann"})") +
                   "." + B64URL("sig");
  EXPECT_EQ(Bearer("Bearer " + rs), "unexpected signing method: RS256");
  EXPECT_EQ(Bearer("Bearer not.a-token"), kErrTokenMalformed.Message());

  // The session provider reads its token through the session layer.
  auto session = [&](std::optional<value::Value> token) {
    SetSessionTokenReader([token](webapi::ResponseWriter&, webapi::Request&,
                                  std::string_view key) -> std::optional<value::Value> {
      if (key != "user_session_access_token") return std::nullopt;
      return token;
    });
    webapi::ResponseRecorder rec;
    auto r = webapi::Request::New("GET", "/");
    Result<UserClaims> c = SessionTokenProvider(rec, *r);
    SetSessionTokenReader({});
    return c.has_value() ? "ok:" + c->Session->Login : std::string(c.error().Message());
  };
  EXPECT_EQ(session(value::Value(mint("bo", now + 60))), "ok:bo");
  EXPECT_EQ(session(std::nullopt), "invalid session");
  EXPECT_EQ(session(value::Value(7)), "authorization token is empty");
  EXPECT_EQ(session(value::Value(mint("bo", std::nullopt))), "token is expired");
  kv::RegisterKVHandler(nullptr);
  EXPECT_THAT(process::Unsetenv("KEYSTORE_PATH"), IsOk());
}

}  // namespace
}  // namespace qx::security
