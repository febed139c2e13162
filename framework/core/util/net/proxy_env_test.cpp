// The proxy environment rules, over the real process environment.
#include "framework/core/util/net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/process/environ.h"
#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::IsOk;

const char* const kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",   "https_proxy",
                              "NO_PROXY",   "no_proxy",   "REQUEST_METHOD"};

// Sets exactly the given proxy variables for its lifetime and restores the earlier ones.
class ProxyEnv {
 public:
  explicit ProxyEnv(const std::map<std::string, std::string>& vars) {
    for (const char* name : kNames) {
      saved_[name] = process::Getenv(name);
      EXPECT_THAT(process::Unsetenv(name), IsOk());
    }
    for (const auto& [k, v] : vars) EXPECT_THAT(process::Setenv(k, v), IsOk());
  }
  ~ProxyEnv() {
    for (const auto& [k, v] : saved_) {
      EXPECT_THAT(v ? process::Setenv(k, *v) : process::Unsetenv(k), IsOk());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProxyFromEnvironment, Rules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme, host, port;
    std::string want;
  } cases[] = {
      {{}, "http", "example.org", "", ""},
      {{{"HTTP_PROXY", "proxy:3128"}}, "http", "example.org", "", "http://proxy:3128"},
      {{{"http_proxy", "http://lower:1"}}, "http", "example.org", "", "http://lower:1"},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
       "http",
       "example.org",
       "",
       "http://upper:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https", "example.org", "", ""},
      {{{"HTTPS_PROXY", "socks5://s:1080"}}, "https", "example.org", "", "socks5://s:1080"},
      // A CGI process: HTTP_PROXY may be a request header, only http_proxy counts.
      {{{"HTTP_PROXY", "http://evil:1"}, {"REQUEST_METHOD", "GET"}}, "http", "a.org", "", ""},
      {{{"HTTP_PROXY", "http://evil:1"}, {"http_proxy", "http://ok:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       "a.org",
       "",
       "http://ok:1"},
      // Loopback never goes through a proxy.
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "localhost", "8080", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "127.9.0.1", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "::1", "", ""},
      // NO_PROXY forms.
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http", "a.org", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "x.net, Example.ORG"}},
       "http",
       "api.example.org",
       "",
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.org"}}, "http", "example.org", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.org"}},
       "http",
       "badexample.org",
       "",
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.org"}},
       "http",
       "example.org",
       "",
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.org"}},
       "http",
       "a.example.org",
       "",
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.org"}},
       "http",
       "a.example.org",
       "",
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "example.org:8080"}},
       "http",
       "example.org",
       "",
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "example.org:80"}},
       "http",
       "example.org",
       "",
       ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http", "10.2.3.4", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http",
       "11.2.3.4",
       "",
       "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, "http", "fd12::1", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.1.1"}}, "http", "192.168.1.1", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.1.1"}},
       "http",
       "192.168.1.2",
       "",
       "http://p:1"},
  };
  for (const Case& c : cases) {
    ProxyEnv env(c.env);
    qx::Result<std::string> got = ProxyFromEnvironment(c.scheme, c.host, c.port);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.scheme << "://" << c.host << ":" << c.port;
  }
}

TEST(ProxyFromEnvironment, UnknownProxySchemeIsAnError) {
  ProxyEnv env(std::map<std::string, std::string>{{"HTTPS_PROXY", "ftp://p:21"}});
  qx::Result<std::string> got = ProxyFromEnvironment("https", "example.org", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "invalid proxy address \"ftp://p:21\": unsupported scheme \"ftp\"");
  // The proxy's credentials stay out of the error, however they are written.
  ProxyEnv with_password(
      std::map<std::string, std::string>{{"HTTPS_PROXY", "ftp://admin:hun ter2@p:21"}});
  got = ProxyFromEnvironment("https", "example.org", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "invalid proxy address \"ftp://***@p:21\": unsupported scheme \"ftp\"");
}

}  // namespace
}  // namespace qx::util
