#include "framework/modules/configs/common/register.h"

#include "framework/modules/configs/common/json_fields.h"
#include "platform/json/json.h"

namespace qx::configs::common {

using detail::ObjectReader;
using detail::ObjectWriter;

std::string InstanceRegisterRequest::ToJSON() const {
  std::string out;
  ObjectWriter w(out);
  if (Error err = json::Append(w.Member("client"), client.ToValue())) {
    // An Instance holds only texts, lists and maps of texts, so it always has a JSON form.
    out += "{}";
  }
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
  QX_ASSIGN_OR_RETURN(value::Value doc, detail::ParseDocument(text));
  RegisterResponse res;
  ObjectReader r(doc, "registration answer");
  r.Bool("approved", &res.approved);
  r.Text("manager_token", &res.manager_token);
  if (r.error()) return r.error();
  return res;
}

}  // namespace qx::configs::common
