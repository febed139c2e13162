#include "framework/modules/configs/common/register.h"

#include "framework/modules/configs/common/json_fields.h"
#include "platform/json/json.h"

namespace qx::configs::common {

using detail::ObjectReader;
using detail::ObjectWriter;

std::string InstanceRegisterRequest::ToJSON() const {
  std::string out;
  ObjectWriter w(out);
  detail::AppendInstance(w.Member("client"), client);
  if (access_token) {
    ObjectWriter t(w.Member("access_token"));
    t.TextOmitEmpty("name", access_token->name);
    t.TextOmitEmpty("description", access_token->description);
    t.TextOmitEmpty("value", access_token->value);
  }
  w.Close();
  return out;
}

Result<RegisterResponse> RegisterResponse::FromJSON(std::string_view text) {
  return detail::FromJSONText<RegisterResponse>(text);
}

Result<RegisterResponse> RegisterResponse::FromValue(const value::Value& doc) {
  RegisterResponse res;
  ObjectReader r(doc, "registration answer");
  r.Bool("approved", &res.approved);
  r.Text("manager_token", &res.manager_token);
  if (r.error()) return r.error();
  return res;
}

}  // namespace qx::configs::common
