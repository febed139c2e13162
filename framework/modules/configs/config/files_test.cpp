#include "framework/modules/configs/config/files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/env/env.h"
#include "framework/core/global/registry.h"
#include "framework/modules/configs/config/markers.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::configs::config {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The virtual clock's wall time (2026-01-01T00:00:00Z) in milliseconds.
constexpr std::string_view kStampMs = "1767225600000";

// Every entry below `dir` that is not a directory, hidden ones included, relative, sorted.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ConfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("main.yml", "path:\n  configs: config\n");
    Configure([](::qx::config::SystemConfig&) {});
  }

  // Publishes an Env over the temporary directory with `edit` applied to its settings.
  void Configure(const std::function<void(::qx::config::SystemConfig&)>& edit) {
    env::EnvPtr e = env::EmptyEnv();
    ::qx::config::SystemConfig sys = *e->GetSystemConfig();
    sys.path.configs = dir_.Path("config");
    edit(sys);
    e->SetSystemConfig(std::move(sys));
    e->SetConfigFile(dir_.Path("main.yml"));
    global::RegisterEnv(e);
  }

  std::string Conf(std::string_view rel = {}) const {
    return dir_.Path("config") + (rel.empty() ? "" : "/" + std::string(rel));
  }
  std::string Put(std::string_view rel, std::string_view text) const {
    return dir_.Write("config/" + std::string(rel), text);
  }
  std::vector<std::string> Entries() const { return FilesBelow(Conf()); }
  static void SetModTime(const std::string& path, time_t secs) {
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  testing::TempDir dir_;
};

TEST_F(ConfigFilesTest, ListingKeysEveryValidFileByRelativePath) {
  const std::string top = "#MANAGED_CONFIG_VERSION: 3\na: 1\n";
  SetModTime(Put("a.yml", top), 1700000000);
  Put("sub/a.yml", "b: 2\n");  // the same base name one level down
  Put("sub/deep/c.json", "{}\n#MANAGED: false\n");
  Put(".hidden.yml", "x: 1\n");
  Put("notes.txt", "x\n");
  Put("a.yml.1767225600000.bak", "old\n");
  Put("x.yml.orig", "a saved copy\n");  // a ".orig" file
  SetModTime(dir_.Path("main.yml"), 1700000100);

  Configure([](auto& sys) { sys.configs.config_file_managed_by_default = false; });
  Result<common::ConfigList> list = GetConfigs(/*with_contents=*/false, /*managed_only=*/false);
  ASSERT_THAT(list, IsOk());

  std::vector<std::string> keys;
  for (const auto& [k, f] : list->configs) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("a.yml", "sub/a.yml", "sub/deep/c.json"));

  const common::ConfigFile& a = list->configs.at("a.yml");
  EXPECT_EQ(a.name, "a.yml");
  EXPECT_EQ(a.location, Conf("a.yml"));
  EXPECT_EQ(a.content, "");
  EXPECT_EQ(a.updated, 1700000000);
  EXPECT_EQ(a.size, static_cast<int64_t>(top.size()));
  EXPECT_EQ(a.version, 3);
  EXPECT_TRUE(a.managed);  // a version above 0 makes it managed
  EXPECT_FALSE(a.readonly);
  EXPECT_EQ(a.hash, ContentHash(top));

  const common::ConfigFile& sub = list->configs.at("sub/a.yml");
  EXPECT_EQ(sub.name, "sub/a.yml");
  EXPECT_EQ(sub.version, -1);
  EXPECT_FALSE(sub.managed);  // config_file_managed_by_default
  EXPECT_FALSE(list->configs.at("sub/deep/c.json").managed);

  EXPECT_EQ(list->main.name, "main.yml");
  EXPECT_EQ(list->main.location, dir_.Path("main.yml"));
  EXPECT_EQ(list->main.updated, 1700000100);
  EXPECT_TRUE(list->main.readonly);
  EXPECT_FALSE(list->main.managed);
  EXPECT_EQ(list->main.version, 0);
  EXPECT_EQ(list->main.hash, "");
  EXPECT_EQ(list->main.content, "");

  Result<common::ConfigList> managed = GetConfigs(/*with_contents=*/true, /*managed_only=*/true);
  ASSERT_THAT(managed, IsOk());
  ASSERT_EQ(managed->configs.size(), 1u);
  EXPECT_EQ(managed->configs.at("a.yml").content, top);
  EXPECT_EQ(managed->main.content, "path:\n  configs: config\n");
}

TEST_F(ConfigFilesTest, ListingFailuresAndAMissingDirectory) {
  // No configurations directory yet: the main file alone.
  Result<common::ConfigList> list = GetConfigs(false, false);
  ASSERT_THAT(list, IsOk());
  EXPECT_TRUE(list->configs.empty());
  EXPECT_EQ(list->main.name, "main.yml");

  // A main file that cannot be read fails the listing.
  std::filesystem::remove(dir_.Path("main.yml"));
  list = GetConfigs(false, false);
  ASSERT_FALSE(list.has_value());
  EXPECT_THAT(list.error().Message(), HasSubstr("main.yml"));
}

TEST_F(ConfigFilesTest, PathValidation) {
  const std::vector<std::string> defaults = {".tpl", ".json", ".yml", ".yaml"};
  const std::string dir = Conf();
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {dir + "/a.yml", ""},
      {dir + "/sub/b.yaml", ""},
      {dir + "/t.tpl", ""},
      {dir + "/../x.yml",
       "invalid config file: " + dir_.Path("x.yml") + ", outside of path: " + dir},
      {dir + "2/x.yml", "invalid config file: " + dir + "2/x.yml, outside of path: " + dir},
      {dir + "/.x.yml", "invalid config filename"},
      {dir + "/sub/.env", "invalid config filename"},
      {dir + "/x.txt",
       "invalid config file: " + dir + "/x.txt, only support: [.tpl .json .yml .yaml]"},
      // The extension (from the last ".") holds an entry.
      {dir + "/a.json5", ""},
      {dir + "/x.yml~", ""},
      {dir + "/a.yamlx", ""},
      {dir + "/v1.2.yml", ""},
      {dir + "/.yamlx", "invalid config filename"},
      {dir + "/x.yml.sh",
       "invalid config file: " + dir + "/x.yml.sh, only support: [.tpl .json .yml .yaml]"},
      {dir + "/yml", "invalid config file: " + dir + "/yml, only support: [.tpl .json .yml .yaml]"},
      {dir + "/a.yml.1767225600000.bak", "invalid config file: " + dir +
                                             "/a.yml.1767225600000.bak, only support: [.tpl "
                                             ".json .yml .yaml]"},
      {dir, "invalid config file: " + dir + ", only support: [.tpl .json .yml .yaml]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = ValidateConfigPath(dir, c.path, defaults);
    if (c.error.empty()) {
      EXPECT_THAT(err, IsOk());
    } else {
      EXPECT_THAT(err, HasErrorText(c.error));
    }
  }
  EXPECT_THAT(ValidateConfigPath(dir, dir + "/.x.yml", defaults),
              ErrorIs(kErrInvalidConfigFilename));
  // Without extensions any name inside goes, and the directory itself is still refused.
  EXPECT_THAT(ValidateConfigPath(dir, dir + "/x.txt", {}), IsOk());
  EXPECT_THAT(ValidateConfigPath(dir, dir, {}),
              HasErrorText("invalid config file: " + dir + ", outside of path: " + dir));
}

TEST_F(ConfigFilesTest, SaveManagedRecordWritesMarkersAndKeepsBackups) {
  runtime::VirtualClock clock;
  common::ConfigFile f;
  f.name = "sub/a.yml";
  f.content = "a: 1";
  f.managed = true;
  f.version = 4;
  ASSERT_THAT(SaveConfig(f.name, f), IsOk());
  const std::string first = "a: 1\n#MANAGED_CONFIG_VERSION: 4\n#MANAGED: true\n";
  EXPECT_EQ(dir_.Read("config/sub/a.yml"), first);
  EXPECT_THAT(Entries(), ElementsAre("sub/a.yml"));  // no backup of a new file, no temp file

  // Read back and saved again under its own name: the same place, markers replaced in place,
  // the earlier content kept under its backup name (soft_delete is on by default).
  ::chmod(Conf("sub/a.yml").c_str(), 0600);
  Result<common::ConfigFile> read = GetConfigFromFile(Conf(), Conf("sub/a.yml"));
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->version, 4);
  read->version = 5;
  ASSERT_THAT(SaveConfig(read->name, *read), IsOk());
  EXPECT_EQ(dir_.Read("config/sub/a.yml"), "a: 1\n#MANAGED_CONFIG_VERSION: 5\n#MANAGED: true\n");
  const std::string backup = "sub/a.yml." + std::string(kStampMs) + ".bak";
  EXPECT_THAT(Entries(), ElementsAre("sub/a.yml", backup));
  EXPECT_EQ(dir_.Read("config/" + backup), first);
  EXPECT_TRUE(IsBackupPath(Conf(backup)));
  struct stat st {};
  ASSERT_EQ(::stat(Conf("sub/a.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a replaced file keeps its mode

  // Saved again within the same millisecond: the save succeeds and the backup of that
  // millisecond holds the content it replaced.
  ASSERT_THAT(SaveConfigStr("sub/a.yml", "c: 3\n"), IsOk());
  EXPECT_EQ(dir_.Read("config/sub/a.yml"), "c: 3\n");
  EXPECT_EQ(dir_.Read("config/" + backup), "a: 1\n#MANAGED_CONFIG_VERSION: 5\n#MANAGED: true\n");
  EXPECT_THAT(Entries(), ElementsAre("sub/a.yml", backup));

  // An unmanaged record is saved as it stands; without soft_delete no backup is made.
  Configure([](auto& sys) { sys.configs.soft_delete = false; });
  f.managed = false;
  f.content = "b: 2\n#MANAGED: false\n";
  ASSERT_THAT(SaveConfig("sub/a.yml", f), IsOk());
  EXPECT_EQ(dir_.Read("config/sub/a.yml"), f.content);
  EXPECT_THAT(Entries(), ElementsAre("sub/a.yml", backup));
}

TEST_F(ConfigFilesTest, SaveRefusesInvalidNamesAndLogsNoContent) {
  testing::LogCapture logs(log::Level::kTrace);
  const std::string secret = "password: hunter2\n";
  EXPECT_THAT(SaveConfigStr("../escape.yml", secret),
              HasErrorText("invalid config file: " + dir_.Path("escape.yml") +
                           ", outside of path: " + Conf()));
  EXPECT_THAT(SaveConfigStr("x.txt", secret),
              HasErrorText("invalid config file: " + Conf("x.txt") +
                           ", only support: [.tpl .json .yml .yaml]"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("escape.yml")));
  EXPECT_FALSE(std::filesystem::exists(Conf("x.txt")));

  // The system calls read a path only up to a NUL byte: a name that passes the checks only
  // by what follows one ("a\0.yml" would write and delete the file "a") is refused.
  const std::string nul_name("a\0.yml", 6);
  EXPECT_THAT(SaveConfigStr(nul_name, secret), ErrorIs(kErrInvalidConfigFilename));
  EXPECT_FALSE(std::filesystem::exists(Conf("a")));
  Put("a", "not a configuration file\n");
  EXPECT_THAT(GetConfigFromFile(Conf(), Conf() + "/" + nul_name),
              ErrorIs(kErrInvalidConfigFilename));
  Configure([](auto& sys) { sys.configs.soft_delete = false; });
  EXPECT_THAT(DeleteConfig(nul_name), ErrorIs(kErrInvalidConfigFilename));
  EXPECT_TRUE(std::filesystem::exists(Conf("a")));
  Configure([](auto&) {});

  ASSERT_THAT(SaveConfigStr("ok.yml", secret), IsOk());
  EXPECT_EQ(dir_.Read("config/ok.yml"), secret);
  EXPECT_THAT(logs.Messages(), ::testing::Contains("write config file: " + Conf("ok.yml")));
  EXPECT_THAT(logs.Text(), Not(HasSubstr("hunter2")));
}

TEST_F(ConfigFilesTest, DeleteMovesToBackupOrRemoves) {
  runtime::VirtualClock clock;
  Put("a.yml", "a: 1\n");
  ASSERT_THAT(DeleteConfig("a.yml"), IsOk());
  const std::string backup = "a.yml." + std::string(kStampMs) + ".bak";
  EXPECT_THAT(Entries(), ElementsAre(backup));
  EXPECT_EQ(dir_.Read("config/" + backup), "a: 1\n");

  EXPECT_THAT(DeleteConfig("a.yml"), HasErrorText("file not exists: " + Conf("a.yml")));
  EXPECT_THAT(DeleteConfig(".a.yml"), ErrorIs(kErrInvalidConfigFilename));

  Configure([](auto& sys) { sys.configs.soft_delete = false; });
  Put("sub/b.yml", "b: 2\n");
  ASSERT_THAT(DeleteConfig("sub/b.yml"), IsOk());
  EXPECT_THAT(Entries(), ElementsAre(backup));
}

// A linked folder is followed to where it really lies: one leading out of the directory (or
// nowhere) is refused before anything is written, made, moved or removed there; one leading
// to a folder inside is written through. A linked file is replaced or removed as a link, and
// the file it names stays as it was.
TEST_F(ConfigFilesTest, SaveAndDeleteStayInTheRealDirectory) {
  namespace fs = std::filesystem;
  const std::string kept = dir_.Write("elsewhere/kept.yml", "outside: 1\n");
  Put("sub/in.yml", "in: 1\n");
  fs::create_directory_symlink(dir_.Path("elsewhere"), Conf("link"));
  fs::create_directory_symlink(dir_.Path("missing"), Conf("gone"));
  fs::create_directory_symlink(Conf("sub"), Conf("alias"));
  const auto outside = [&](std::string_view rel) {
    return HasErrorText("invalid config file: " + Conf(rel) + ", outside of path: " + Conf());
  };

  for (bool soft_delete : {true, false}) {
    SCOPED_TRACE(soft_delete);
    Configure([&](auto& sys) { sys.configs.soft_delete = soft_delete; });
    EXPECT_THAT(SaveConfigStr("link/through.yml", "x: 1\n"), outside("link/through.yml"));
    EXPECT_THAT(SaveConfigStr("link/kept.yml", "x: 1\n"), outside("link/kept.yml"));
    EXPECT_THAT(SaveConfigStr("link/new/deeper.yml", "x: 1\n"), outside("link/new/deeper.yml"));
    EXPECT_THAT(DeleteConfig("link/kept.yml"), outside("link/kept.yml"));
    EXPECT_THAT(SaveConfigStr("gone/x.yml", "x: 1\n"), outside("gone/x.yml"));
    EXPECT_THAT(SaveConfigStr("gone/new/x.yml", "x: 1\n"), outside("gone/new/x.yml"));
    EXPECT_EQ(FilesBelow(dir_.Path("elsewhere")), std::vector<std::string>{"kept.yml"});
    EXPECT_EQ(dir_.Read("elsewhere/kept.yml"), "outside: 1\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.Path("missing"))));
  }

  // Inside, through a link: the file lands in the folder the link names.
  ASSERT_THAT(SaveConfigStr("alias/x.yml", "x: 2\n"), IsOk());
  EXPECT_EQ(dir_.Read("config/sub/x.yml"), "x: 2\n");
  ASSERT_THAT(DeleteConfig("alias/in.yml"), IsOk());
  EXPECT_FALSE(fs::exists(Conf("sub/in.yml")));

  // Linked files, with and without backups.
  fs::create_symlink(kept, Conf("l.yml"));
  fs::create_symlink(kept, Conf("m.yml"));
  Configure([](auto&) {});
  ASSERT_THAT(SaveConfigStr("l.yml", "new: 1\n"), IsOk());
  EXPECT_FALSE(fs::is_symlink(Conf("l.yml")));
  EXPECT_EQ(dir_.Read("config/l.yml"), "new: 1\n");
  ASSERT_THAT(DeleteConfig("m.yml"), IsOk());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Conf("m.yml"))));
  fs::create_symlink(kept, Conf("m.yml"));
  Configure([](auto& sys) { sys.configs.soft_delete = false; });
  ASSERT_THAT(SaveConfigStr("m.yml", "new: 2\n"), IsOk());
  fs::create_symlink(kept, Conf("n.yml"));
  ASSERT_THAT(DeleteConfig("n.yml"), IsOk());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Conf("n.yml"))));
  EXPECT_EQ(FilesBelow(dir_.Path("elsewhere")), std::vector<std::string>{"kept.yml"});
  EXPECT_EQ(dir_.Read("elsewhere/kept.yml"), "outside: 1\n");
}

// The configurations directory may itself be a link: saves land in the folder it names.
TEST_F(ConfigFilesTest, ALinkedConfigurationsDirectoryIsWrittenThrough) {
  dir_.Write("real/a.yml", "a: 1\n");
  std::filesystem::create_directory_symlink(dir_.Path("real"), Conf());
  ASSERT_THAT(SaveConfigStr("sub/b.yml", "b: 2\n"), IsOk());
  EXPECT_EQ(dir_.Read("real/sub/b.yml"), "b: 2\n");
  Configure([](auto& sys) { sys.configs.soft_delete = false; });
  ASSERT_THAT(DeleteConfig("a.yml"), IsOk());
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("real/a.yml")));
}

TEST(BackupPathTest, NamesWrittenAndRecognised) {
  std::chrono::system_clock::time_point at{std::chrono::milliseconds(1767225600123)};
  EXPECT_EQ(BackupPath("/c/a.yml", at), "/c/a.yml.1767225600123.bak");
  struct Case {
    std::string path;
    bool ours;
  };
  const Case cases[] = {
      {"/c/a.yml.1767225600123.bak", true},
      {"/c/sub/b.json.5.bak", true},
      {"/c/a.yml.bak", false},
      {"/c/operator.bak", false},
      {"/c/a.yml.12x.bak", false},
      {"/c/a.yml..bak", false},
      {"/c/.5.bak", false},
      {"/c/a.yml.5.bak~", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBackupPath(c.path), c.ours) << c.path;
}

}  // namespace
}  // namespace qx::configs::config
