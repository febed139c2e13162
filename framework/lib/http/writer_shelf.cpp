#include "framework/lib/http/writer_shelf.h"

namespace qx::http::detail {

WriterShelf::~WriterShelf() {
  for (size_t i = 0; i < OwnedSlots<Shelf>::kSlots; ++i) {
    shelves_.With(i, [](Shelf& s) {
      while (!s.idle.empty()) {
        delete s.idle.back();
        s.idle.pop_back();
      }
    });
  }
}

}  // namespace qx::http::detail
