#include "framework/core/module/module.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace qx::module {
namespace {

// Records every call of every module in one journal.
class Recorder : public Module {
 public:
  Recorder(std::string name, std::vector<std::string>* journal, Error start_err = Error(),
           bool stop_throws = false)
      : name_(std::move(name)),
        journal_(journal),
        start_err_(std::move(start_err)),
        stop_throws_(stop_throws) {}
  std::string Name() const override { return name_; }
  void Setup() override { journal_->push_back("setup " + name_); }
  Error Start() override {
    journal_->push_back("start " + name_);
    return start_err_;
  }
  Error Stop() override {
    journal_->push_back("stop " + name_);
    if (stop_throws_) throw std::runtime_error("broken stop");
    return NewError("stop errors are ignored");
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
  Error start_err_;
  bool stop_throws_;
};

// Entries by name, from YAML texts.
EntryLookup Entries(std::map<std::string, std::string> yaml) {
  return [yaml = std::move(yaml)](std::string_view name) -> std::optional<config::Config> {
    auto it = yaml.find(std::string(name));
    if (it == yaml.end()) return std::nullopt;
    return config::NewConfigWithYAML(it->second, "test").value();
  };
}

TEST(ModulesTest, SetupAllThenStartInOrderAndStopBackwards) {
  std::vector<std::string> journal;
  Modules m;
  m.AddSystemModule(std::make_shared<Recorder>("s-late", &journal), 5);
  m.AddSystemModule(std::make_shared<Recorder>("s-b", &journal), 1);
  m.AddSystemModule(std::make_shared<Recorder>("s-a", &journal), 1);
  m.AddUserPlugin(std::make_shared<Recorder>("p-z", &journal));
  m.AddUserPlugin(std::make_shared<Recorder>("p-off", &journal));
  m.AddUserPlugin(std::make_shared<Recorder>("p-y", &journal));
  RunContext ctx;
  ctx.module_entry = Entries({{"s-b", "enabled: true\n"}, {"s-late", "other: 1\n"}});
  ctx.plugin_entry = Entries({{"p-off", "enabled: false\n"}});

  m.Start(ctx);
  EXPECT_EQ(journal, (std::vector<std::string>{"setup s-a", "setup s-b", "setup s-late",
                                               "setup p-y", "setup p-z", "start s-a", "start s-b",
                                               "start s-late", "start p-y", "start p-z"}));
  journal.clear();
  m.Stop(ctx);
  EXPECT_EQ(journal, (std::vector<std::string>{"stop p-z", "stop p-y", "stop s-late", "stop s-b",
                                               "stop s-a"}));
}

TEST(ModulesTest, AFailingStartRaisesAndLaterModulesAreNotStarted) {
  std::vector<std::string> journal;
  const Error boom = NewError("statsd: no collector");
  Modules m;
  m.AddUserPlugin(std::make_shared<Recorder>("a", &journal));
  m.AddUserPlugin(std::make_shared<Recorder>("b", &journal, boom));
  m.AddUserPlugin(std::make_shared<Recorder>("c", &journal));
  try {
    m.Start(RunContext{});
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.cause(), boom);
    EXPECT_EQ(p.message(), "statsd: no collector");
  }
  EXPECT_EQ(journal,
            (std::vector<std::string>{"setup a", "setup b", "setup c", "start a", "start b"}));
}

TEST(ModulesTest, ServiceModeStartsNothing) {
  std::vector<std::string> journal;
  Modules m;
  m.AddUserPlugin(std::make_shared<Recorder>("a", &journal));
  RunContext ctx;
  ctx.service_mode = true;
  m.Start(ctx);
  EXPECT_TRUE(journal.empty());
}

TEST(ModulesTest, AThrowingStopDoesNotKeepTheOthersRunning) {
  std::vector<std::string> journal;
  Modules m;
  m.AddSystemModule(std::make_shared<Recorder>("sys", &journal));
  m.AddUserPlugin(std::make_shared<Recorder>("a", &journal));
  m.AddUserPlugin(std::make_shared<Recorder>("b", &journal, Error(), true));
  m.Stop(RunContext{});
  EXPECT_EQ(journal, (std::vector<std::string>{"stop b", "stop a", "stop sys"}));

  journal.clear();
  RunContext debug;
  debug.debug = true;
  EXPECT_THROW(m.Stop(debug), std::runtime_error);
  EXPECT_EQ(journal, (std::vector<std::string>{"stop b"}));
}

}  // namespace
}  // namespace qx::module
