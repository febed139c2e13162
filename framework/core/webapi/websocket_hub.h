// The tables of the websocket hub: the queues and maps a websocket server keeps of its
// connections.
//
// - broadcast: texts to send to every connection, room for 5;
// - registering and unregistering: connections joining and leaving, handed over directly
//   (no room: a send waits for the hub's receiver);
// - connections (every live connection), sessions (connection by session id), handlers
//   (message handler by command) and usage (help text by command), empty at start.
// The package's hub (WebsocketHub) is made at start-up; no websocket server runs in this
// program, so its tables stay empty. The maps are the hub task's alone; the queues are safe
// between tasks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/net/conn.h"
#include "platform/runtime/chan.h"

namespace qx::webapi {

using WebsocketConn = std::shared_ptr<net::Conn>;
// Answers one message of a command on the connection it came from.
using WebsocketHandler = std::function<void(const WebsocketConn& c, const std::string& message)>;

struct Hub {
  inline static constexpr size_t kBroadcastRoom = 5;

  runtime::Chan<std::string> broadcast{kBroadcastRoom};
  runtime::Chan<WebsocketConn> registering{0};
  runtime::Chan<WebsocketConn> unregistering{0};
  std::map<WebsocketConn, bool> connections;
  std::map<std::string, WebsocketConn> sessions;
  std::map<std::string, WebsocketHandler> handlers;
  std::map<std::string, std::string> usage;
};

// The package's hub (process-wide, made once and kept for the process's life).
Hub& WebsocketHub();

}  // namespace qx::webapi
