// nginx on 127.0.0.1 with a configuration of the test's making, in a folder of its own, as a
// child process of the test.
//
//   if (!qx::testing::Nginx::Installed()) GTEST_SKIP() << qx::testing::Nginx::kMissing;
//   qx::testing::Nginx nginx({.server = "location / { return 200 'ok'; }",
//                             .http = "keepalive_timeout 1s;"});
//   ... GET "http://" + nginx.Addr() + "/" ...
//   EXPECT_EQ(nginx.AccessLogLines(), 10);
//
// - One server block listens on a free port of 127.0.0.1 (Addr()); `server` goes inside it and
//   `http` into the http block, after the defaults (one worker, an access log of one line per
//   request in the folder, temporary files in the folder), so that either may override them.
// - `files` are written into the folder before nginx starts (parent folders are made); a
//   relative path in a directive is relative to the folder, so `root www;` serves the files
//   written under "www/".
// - With `tls_cert` and `tls_key` (PEM texts), the server block also listens with TLS on a
//   second free port (TLSAddr()), serving that certificate.
// - The constructor returns once the port accepts connections; nginx that does not start
//   within 10 s, or a folder that cannot be made, raises qx::Panic with nginx's error log.
// - The destructor stops nginx (SIGTERM, then waits for it) and removes the folder. nginx
//   also ends when the thread that made it ends, so make it on the test's own thread, outside
//   a runtime task (making and dropping it block the thread for a moment).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "tests/testing/temp_dir.h"

namespace qx::testing {

class Nginx {
 public:
  struct Config {
    std::string server;                        // directives inside the server block
    std::string http;                          // directives of the http block
    std::map<std::string, std::string> files;  // path in the folder -> content
    std::string tls_cert;                      // PEM certificate (chain) for TLSAddr()
    std::string tls_key;                       // its PEM private key
  };
  static constexpr const char* kMissing = "nginx is not installed (scripts/install-deps.sh)";

  // Whether an nginx binary is found (/usr/sbin/nginx or /usr/bin/nginx).
  static bool Installed();

  explicit Nginx(const Config& config);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // "127.0.0.1:PORT".
  const std::string& Addr() const { return addr_; }
  // "127.0.0.1:PORT" of the TLS listener; empty without tls_cert.
  const std::string& TLSAddr() const { return tls_addr_; }
  // The requests nginx has logged so far: the lines of its access log.
  int AccessLogLines() const;
  // The folder nginx runs in (its configuration, logs and temporary files).
  const std::string& Dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string addr_;
  std::string tls_addr_;
  pid_t pid_ = -1;
};

}  // namespace qx::testing
