#include "domain/config_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/config/system_config.h"
#include "framework/core/global/registry.h"
#include "tests/testing/log_capture.h"

namespace qx::domain {
namespace {

// Sets panic_on_config_error of the published Env, as loading a main configuration does.
void SetPanicOnConfigError(bool on) {
  config::SystemConfig sys = *global::Env()->GetSystemConfig();
  sys.configs.panic_on_config_error = on;
  global::Env()->SetSystemConfig(std::move(sys));
}

TEST(ConfigError, RaisedWhileTheSwitchIsOnElseLogged) {
  const Error err = NewError("error unpacking 'total_rounds': want an integer");
  struct Case {
    const char* name;
    bool on;
    bool request_file;  // RequestFileError, else OnConfigError
  };
  const std::vector<Case> cases = {
      {"section, on", true, false},
      {"section, off", false, false},
      {"request file, on", true, true},
      {"request file, off", false, true},
  };
  const bool previous = global::Env()->GetSystemConfig()->configs.panic_on_config_error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPanicOnConfigError(c.on);
    testing::LogCapture logs(log::Level::kError);
    bool raised = false;
    int code = -1;
    try {
      if (c.request_file) {
        code = RequestFileError(err);
      } else {
        OnConfigError(err);
      }
    } catch (const Panic& p) {
      raised = true;
      EXPECT_EQ(p.message(), err.Message());
      EXPECT_EQ(p.cause(), err);
    }
    EXPECT_EQ(raised, c.on);
    if (c.on) {
      EXPECT_TRUE(logs.Messages().empty()) << logs.Text();
    } else {
      EXPECT_EQ(logs.Messages(), std::vector<std::string>{std::string(err.Message())});
      if (c.request_file) {
        EXPECT_EQ(code, 1);
      }
    }
  }
  SetPanicOnConfigError(previous);
}

}  // namespace
}  // namespace qx::domain
