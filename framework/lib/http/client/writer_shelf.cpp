#include "framework/lib/http/client/writer_shelf.h"

namespace qx::http::detail {

WriterShelf::~WriterShelf() {
  auto free_all = [](Ring<bufio::Writer*>& idle) {
    for (size_t i = 0; i < idle.size(); ++i) delete idle[i];
    idle.clear();
  };
  for (Shelf& s : shelves_) free_all(s.idle);
  free_all(others_);
}

}  // namespace qx::http::detail
