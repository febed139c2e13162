#include "framework/core/security/schemas.h"

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::security {
namespace {

// Writes only what is not empty.
class Writer {
 public:
  Writer& Text(std::string_view key, const std::string& v) {
    if (!v.empty()) m_.Put(key, v);
    return *this;
  }
  Writer& Flag(std::string_view key, bool v) {
    if (v) m_.Put(key, true);
    return *this;
  }
  Writer& Part(std::string_view key, const value::Value& v) {
    if (!v.AsMap().empty()) m_.Put(key, v);
    return *this;
  }
  value::Map& map() { return m_; }

 private:
  value::Map m_;
};

// Reads keys of one record's map; the first wrong kind is kept as the error.
class Reader {
 public:
  explicit Reader(const value::Value& v) : ok_(v.is_map()), m_(ok_ ? v.AsMap() : value::Map()) {
    if (!ok_) err_ = errors::New("a stored record is not an object");
  }
  Reader& Text(std::string_view key, std::string& out) {
    if (const value::Value* f = Field(key)) {
      if (f->is_string()) {
        out.assign(f->AsString());
      } else {
        Fail(key);
      }
    }
    return *this;
  }
  Reader& Flag(std::string_view key, bool& out) {
    if (const value::Value* f = Field(key)) {
      if (f->is_bool()) {
        out = f->AsBool();
      } else {
        Fail(key);
      }
    }
    return *this;
  }
  Reader& Time(std::string_view key, std::optional<util::Time>& out) {
    std::string text;
    Text(key, text);
    if (!err_ && !text.empty()) {
      Result<util::Time> t = util::Time::Parse(text);
      if (t.has_value()) {
        out = *t;
      } else {
        err_ = t.error();
      }
    }
    return *this;
  }
  // The value under key, or null.
  const value::Value* Field(std::string_view key) const {
    if (err_) return nullptr;
    const value::Value* f = m_.Find(key);
    return f != nullptr && !f->is_null() ? f : nullptr;
  }
  void Fail(std::string_view key) {
    if (!err_) err_ = errors::Errorf("stored record key %q has the wrong kind", key);
  }
  void Keep(Error err) {
    if (!err_) err_ = std::move(err);
  }
  const Error& error() const { return err_; }

 private:
  bool ok_;
  value::Map m_;
  Error err_;
};

}  // namespace

value::Value OrganizationPrincipal::ToValue() const {
  Writer w;
  w.Text("id", ID).Text("type", Type).Text("name", Name).Text("description", Description);
  w.Text("avatar", Avatar);
  return w.map();
}

Result<OrganizationPrincipal> OrganizationPrincipal::FromValue(const value::Value& v) {
  OrganizationPrincipal p;
  Reader r(v);
  r.Text("id", p.ID).Text("type", p.Type).Text("name", p.Name);
  r.Text("description", p.Description).Text("avatar", p.Avatar);
  if (r.error()) return r.error();
  return p;
}

value::Value OrganizationPrincipalCache::ToValue() const {
  Writer w;
  Base.AppendTo(w.map());
  w.Part("principal", Principal.ToValue()).Text("version", Version);
  return w.map();
}

Result<OrganizationPrincipalCache> OrganizationPrincipalCache::FromValue(const value::Value& v) {
  OrganizationPrincipalCache c;
  Reader r(v);
  if (!r.error()) r.Keep(c.Base.ReadFrom(v));
  if (const value::Value* p = r.Field("principal")) {
    Result<OrganizationPrincipal> principal = OrganizationPrincipal::FromValue(*p);
    if (principal.has_value()) {
      c.Principal = std::move(*principal);
    } else {
      r.Keep(principal.error());
    }
  }
  r.Text("version", c.Version);
  if (r.error()) return r.error();
  return c;
}

value::Value ExternalPermissionEntry::ToValue() const {
  Writer w;
  w.Text("principal_type", PrincipalType).Text("principal_id", PrincipalID);
  w.Text("primary_identity", PrimaryIdentity).Text("display_name", DisplayName);
  w.Text("role", Role).Flag("inherited", Inherited).Text("inherited_from_id", InheritedFromID);
  return w.map();
}

Result<ExternalPermissionEntry> ExternalPermissionEntry::FromValue(const value::Value& v) {
  ExternalPermissionEntry e;
  Reader r(v);
  r.Text("principal_type", e.PrincipalType).Text("principal_id", e.PrincipalID);
  r.Text("primary_identity", e.PrimaryIdentity).Text("display_name", e.DisplayName);
  r.Text("role", e.Role).Flag("inherited", e.Inherited);
  r.Text("inherited_from_id", e.InheritedFromID);
  if (r.error()) return r.error();
  return e;
}

value::Value ExternalPermission::ToValue() const {
  Writer w;
  Base.AppendTo(w.map());
  w.Text("batch_number", BatchNumber).Text("source", Source).Text("external_id", ExternalID);
  w.Text("resource_id", ResourceID).Text("resource_type", ResourceType);
  w.Text("resource_path", ResourcePath);
  if (!Permissions.empty()) {
    value::List list;
    for (const ExternalPermissionEntry& e : Permissions) list.Append(e.ToValue());
    w.map().Put("permissions", list);
  }
  w.Flag("explicit", Explicit).Text("parent_id", ParentID);
  if (ExternalUpdatedAt) w.map().Put("external_updated_at", ExternalUpdatedAt->String());
  return w.map();
}

Result<ExternalPermission> ExternalPermission::FromValue(const value::Value& v) {
  ExternalPermission p;
  Reader r(v);
  if (!r.error()) r.Keep(p.Base.ReadFrom(v));
  r.Text("batch_number", p.BatchNumber).Text("source", p.Source);
  r.Text("external_id", p.ExternalID).Text("resource_id", p.ResourceID);
  r.Text("resource_type", p.ResourceType).Text("resource_path", p.ResourcePath);
  if (const value::Value* list = r.Field("permissions")) {
    if (!list->is_list()) r.Fail("permissions");
    for (size_t i = 0; list->is_list() && i < list->Items().size() && !r.error(); ++i) {
      Result<ExternalPermissionEntry> e = ExternalPermissionEntry::FromValue(list->Items()[i]);
      if (e.has_value()) {
        p.Permissions.push_back(std::move(*e));
      } else {
        r.Keep(e.error());
      }
    }
  }
  r.Flag("explicit", p.Explicit).Text("parent_id", p.ParentID);
  r.Time("external_updated_at", p.ExternalUpdatedAt);
  if (r.error()) return r.error();
  return p;
}

void RegisterPrincipalsCacheSchema() {
  orm::MustRegisterSchemaWithIndexName<OrganizationPrincipalCache>(kPrincipalsCacheIndex);
}

void RegisterExternalPermissionSchema() {
  orm::MustRegisterSchemaWithIndexName<ExternalPermission>(kExternalPermissionIndex);
}

}  // namespace qx::security
