// The quorlix program: the application shell around the load generator and the test suite.
#include "domain/config.h"
#include "framework/app/app.h"
#include "main/app_setup.h"
#include "main/build_info.h"
#include "main/dispatch.h"
#include "main/options.h"
#include "main/run_exit.h"
#include "platform/flag/command_line.h"
#include "platform/process/std_streams.h"

int main(int argc, char** argv) {
  qx::process::OpenMissingStandardStreams();
  qx::flag::SetProcessArgs(argc, argv);
  qx::main::DeclareLoaderOptions();
  qx::main::InstallRunExit();
  const qx::main::BuildInfo& b = qx::main::Build();
  qx::framework::AppPtr app =
      qx::framework::NewApp(b.name, b.description, b.version, b.build_number, b.commit,
                            b.build_date, b.eol_date, b.banner, "");
  app->IgnoreMainConfigMissing();
  // Written by the setup callback on the main task, only read once the dispatch task runs;
  // never destroyed, as the process ends by _exit.
  auto* config = new qx::domain::AppConfig();
  app->Main(nullptr, [&] {
    if (app->Setup([config] { qx::main::SetupApp(config); },
                   [config] { qx::main::StartApp(*config); }, nullptr)) {
      app->Run();
    }
  });
}
