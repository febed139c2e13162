#include "framework/core/security/user.h"

#include <roaring/roaring.h>

#include "framework/core/errors/errors.h"
#include "framework/core/global/registry.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace qx::security {

const Error kErrInvalidUser = errors::SentinelWithHTTPCode(400, "invalid user");

PermissionBitmap::PermissionBitmap() : bm_(roaring_bitmap_create()) {}

PermissionBitmap::PermissionBitmap(std::span<const PermissionID> ids)
    : bm_(roaring_bitmap_of_ptr(ids.size(), ids.data())) {}

PermissionBitmap::PermissionBitmap(const PermissionBitmap& o) : bm_(roaring_bitmap_copy(o.bm_)) {}

PermissionBitmap& PermissionBitmap::operator=(const PermissionBitmap& o) {
  if (this != &o) {
    roaring_bitmap_free(bm_);
    bm_ = roaring_bitmap_copy(o.bm_);
  }
  return *this;
}

PermissionBitmap::~PermissionBitmap() { roaring_bitmap_free(bm_); }

Result<PermissionBitmap> PermissionBitmap::Deserialize(std::string_view bytes) {
  roaring_bitmap_t* bm = roaring_bitmap_portable_deserialize_safe(bytes.data(), bytes.size());
  if (bm == nullptr) return errors::New("invalid permission bitmap");
  PermissionBitmap out;
  roaring_bitmap_free(out.bm_);
  out.bm_ = bm;
  return out;
}

std::string PermissionBitmap::Serialize() const {
  std::string out(roaring_bitmap_portable_size_in_bytes(bm_), '\0');
  roaring_bitmap_portable_serialize(bm_, out.data());
  return out;
}

bool PermissionBitmap::Contains(PermissionID id) const { return roaring_bitmap_contains(bm_, id); }

std::vector<PermissionID> PermissionBitmap::ToVector() const {
  std::vector<PermissionID> out(roaring_bitmap_get_cardinality(bm_));
  roaring_bitmap_to_uint32_array(bm_, out.data());
  return out;
}

std::string PermissionBitmap::ToString() const {
  std::string out = "{";
  bool first = true;
  for (PermissionID id : ToVector()) {
    if (!first) out.push_back(',');
    first = false;
    out += std::to_string(id);
  }
  out.push_back('}');
  return out;
}

bool ValidateFor(const std::optional<UserAssignedPermission>& p, PermissionID id) {
  if (!p) return false;
  if (p->DeniedPermissions && p->DeniedPermissions->Contains(id)) return false;
  return p->AllowedPermissions && p->AllowedPermissions->Contains(id);
}

bool Validate(const std::optional<UserAssignedPermission>& p, std::span<const PermissionID> ids) {
  for (PermissionID id : ids) {
    if (!ValidateFor(p, id)) return false;
  }
  return true;
}

std::vector<PermissionKey> GetPermissionKeys(const std::optional<UserAssignedPermission>& p) {
  std::vector<PermissionKey> out;
  if (!p || !p->AllowedPermissions) return out;
  for (PermissionID id : p->AllowedPermissions->ToVector()) {
    PermissionKey key = Permissions().FindKey(id);
    if (key.empty()) {
      // A token minted elsewhere may carry ids this process never registered.
      log::Warnf("skipping permission id %v: not registered", id);
      continue;
    }
    out.push_back(std::move(key));
  }
  return out;
}

bool NeedRefresh(const std::optional<UserAssignedPermission>& p) {
  return !p || NeedRefreshPermission(p->PermissionVersion);
}

void Dump(const std::optional<UserAssignedPermission>& p) {
  if (!p) return;
  if (p->AllowedPermissions) log::Tracef("allow:%s", p->AllowedPermissions->ToString());
  if (p->DeniedPermissions) log::Tracef("deny:%s", p->DeniedPermissions->ToString());
}

Result<std::string> UserSessionInfo::GetUserID() const {
  if (UserID.empty()) return kErrInvalidUser;
  return UserID;
}

std::string UserSessionInfo::MustGetUserID() const {
  if (UserID.empty()) throw Panic(kErrInvalidUser);
  return UserID;
}

Error UserSessionInfo::Check() const {
  if (!Provider.empty() && !Login.empty() && !UserID.empty()) return Error();
  env::EnvPtr e = global::Env();
  if (e != nullptr && e->IsDebug) {
    log::Errorf("%s%v", json::Write(ToValue()).value_or(""), UserID);
  }
  return kErrInvalidUser;
}

bool UserSessionInfo::IsValid() const {
  if (Error err = Check()) throw Panic(err);
  return true;
}

std::string UserSessionInfo::GetKey() const {
  return format::Sprintf("%v-%v-%v", Provider, Login, UserID);
}

std::string UserSessionInfo::ToString() const {
  return format::Sprintf("user_id: %v, provider: %v, login: %v", UserID, Provider, Login);
}

value::Value UserSessionInfo::ToValue() const {
  value::Map m;
  if (auto [t, ok] = Params->GetTime("@timestamp"); ok) m.Put("Timestamp", t.String());
  if (util::MapStr data = Params->CloneData(); !data.empty()) m.Put("data", data.ToValue());
  value::List roles;
  for (const std::string& r : Roles) roles.Append(r);
  m.Put("provider", Provider);
  m.Put("login", Login);
  m.Put("roles", roles);
  m.Put("userid", UserID);
  if (Last.Timestamp || !Last.ClientIP.empty()) {
    value::Map last;
    if (Last.Timestamp) last.Put("timestamp", Last.Timestamp->String());
    if (!Last.ClientIP.empty()) last.Put("client_ip", Last.ClientIP);
    m.Put("last_login", last);
  }
  return m;
}

namespace {

// The text under key into out; null and absent leave it.
Error ReadText(const value::Map& m, std::string_view key, std::string& out) {
  const value::Value* f = m.Find(key);
  if (f == nullptr || f->is_null()) return Error();
  if (!f->is_string()) return errors::Errorf("claim %q is not a string", key);
  out.assign(f->AsString());
  return Error();
}

Result<std::optional<util::Time>> ReadTime(const value::Map& m, std::string_view key) {
  std::string text;
  QX_RETURN_IF_ERROR(ReadText(m, key, text));
  if (text.empty()) return std::optional<util::Time>();
  Result<util::Time> t = util::Time::Parse(text);
  if (!t.has_value()) return t.error();
  return std::optional<util::Time>(*t);
}

}  // namespace

Result<UserSessionInfo> UserSessionInfo::FromValue(const value::Value& v) {
  if (!v.is_map()) return errors::New("user session information is not an object");
  UserSessionInfo u;
  const value::Map m = v.AsMap();
  if (const value::Value* data = m.Find("data"); data != nullptr && data->is_map()) {
    u.Params = std::make_unique<param::Parameters>(util::MapStr(data->AsMap()));
  }
  Result<std::optional<util::Time>> stamp = ReadTime(m, "Timestamp");
  if (!stamp.has_value()) return stamp.error();
  if (*stamp) QX_RETURN_IF_ERROR(u.Params->PutValue("@timestamp", **stamp).error());
  QX_RETURN_IF_ERROR(ReadText(m, "provider", u.Provider));
  QX_RETURN_IF_ERROR(ReadText(m, "login", u.Login));
  QX_RETURN_IF_ERROR(ReadText(m, "userid", u.UserID));
  if (const value::Value* roles = m.Find("roles"); roles != nullptr && roles->is_list()) {
    for (const value::Value& r : roles->Items()) u.Roles.emplace_back(r.AsString());
  }
  if (const value::Value* last = m.Find("last_login"); last != nullptr && last->is_map()) {
    const value::Map lm = last->AsMap();
    Result<std::optional<util::Time>> at = ReadTime(lm, "timestamp");
    if (!at.has_value()) return at.error();
    u.Last.Timestamp = *at;
    QX_RETURN_IF_ERROR(ReadText(lm, "client_ip", u.Last.ClientIP));
  }
  return u;
}

UserClaims NewUserClaims() {
  return UserClaims{std::make_shared<RegisteredClaims>(), std::make_shared<UserSessionInfo>()};
}

}  // namespace qx::security
