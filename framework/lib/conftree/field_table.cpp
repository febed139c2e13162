#include "framework/lib/conftree/field_table.h"

#include "framework/lib/conftree/tags.h"

namespace qx::conftree::detail {

FieldDesc MakeField(std::string_view name, std::string_view tag, std::string_view validate,
                    decltype(FieldDesc::read) read, decltype(FieldDesc::fill_inline) fill_inline,
                    decltype(FieldDesc::check) check, decltype(FieldDesc::to_any) to_any,
                    const FieldDecode& decoding) {
  FieldDesc d;
  d.name = name;
  d.tag = tag;
  d.validate = validate;
  d.tags = ParseTags(tag);
  d.key = FieldName(d.tags.key, name);
  d.read = read;
  d.fill_inline = fill_inline;
  d.check = check;
  d.to_any = to_any;
  d.decoding = decoding;
  return d;
}

}  // namespace qx::conftree::detail
