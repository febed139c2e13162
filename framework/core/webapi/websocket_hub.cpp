#include "framework/core/webapi/websocket_hub.h"

namespace qx::webapi {

Hub& WebsocketHub() {
  static auto* hub = new Hub();
  return *hub;
}

}  // namespace qx::webapi
