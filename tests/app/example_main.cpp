// A small program built on App, with no load generator: the process-level tests of the
// application shell run it. It registers one user plugin, "demo", whose Start fails when
// QX_EXAMPLE_FAIL_START is set; QX_EXAMPLE_UNIT_DIR and QX_EXAMPLE_SYSTEMCTL point the service
// wrapper at a test's unit directory and tool.
#include <memory>
#include <string>

#include "framework/app/app.h"
#include "framework/core/module/module.h"
#include "platform/flag/command_line.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"

namespace {

class DemoModule : public qx::module::Module {
 public:
  std::string Name() const override { return "demo"; }
  void Setup() override {}
  qx::Error Start() override {
    if (qx::process::Getenv("QX_EXAMPLE_FAIL_START")) return qx::NewError("demo cannot start");
    return {};
  }
  qx::Error Stop() override {
    qx::log::Infof("demo stopped");
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  qx::flag::SetProcessArgs(argc, argv);
  auto app =
      qx::framework::NewApp("qxexample", "an example application", "0.1.0", "00000001",
                            "0123456789abcdef0123456789abcdef01234567", "2026-01-01T00:00:00Z",
                            "2030-01-01T00:00:00Z", "== qxexample ==\n", "");
  app->IgnoreMainConfigMissing();
  qx::service::Settings settings;
  if (auto dir = qx::process::Getenv("QX_EXAMPLE_UNIT_DIR")) settings.unit_dir = *dir;
  if (auto tool = qx::process::Getenv("QX_EXAMPLE_SYSTEMCTL")) settings.systemctl = {*tool};
  app->SetServiceSettings(settings);
  app->Main(nullptr, [&] {
    auto setup = [] {
      qx::module::RegisterUserPlugin(std::make_shared<DemoModule>());
      qx::module::Start();
    };
    if (app->Setup(
            setup, [] { qx::log::Infof("example started"); }, nullptr))
      app->Run();
  });
}
