#include "domain/prepared_template.h"

namespace qx::domain {

const tagtemplate::Template& PreparedTemplate::Empty() {
  // What an unset slot held before it was a handle: a template of no text, never changed.
  static const tagtemplate::Template kEmpty;
  return kEmpty;
}

}  // namespace qx::domain
