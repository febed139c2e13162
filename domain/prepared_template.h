// `PreparedTemplate`: a parsed template as a request record holds it, shared by the copies of
// the record. Most requests have no template, and a parsed one is never changed once made,
// so a record keeps a handle (two words) rather than a whole template in each URL, body and
// header slot of every request of a large set.
//
//   PreparedTemplate t;                      // none: renders nothing, NumTags() == 0
//   t = *tagtemplate::NewTemplate(text, "$[[", "]]");
//   t.ExecuteFunc(w, tag);
//
// An empty handle reads as a default-constructed template. Assigning replaces the handle;
// copies made before keep the template they had. Reads are safe from any number of tasks.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "framework/lib/tagtemplate/template.h"
#include "platform/io/io.h"

namespace qx::domain {

class PreparedTemplate {
 public:
  PreparedTemplate() = default;
  PreparedTemplate& operator=(tagtemplate::Template parsed) {
    parsed_ = std::make_shared<const tagtemplate::Template>(std::move(parsed));
    return *this;
  }

  tagtemplate::ExecResult ExecuteFunc(io::Writer& w, tagtemplate::TagFuncRef f) const {
    return Parsed().ExecuteFunc(w, f);
  }
  size_t NumTags() const { return Parsed().NumTags(); }
  // The template held, or an empty one.
  const tagtemplate::Template& Parsed() const { return parsed_ ? *parsed_ : Empty(); }

 private:
  static const tagtemplate::Template& Empty();

  std::shared_ptr<const tagtemplate::Template> parsed_;
};

}  // namespace qx::domain
