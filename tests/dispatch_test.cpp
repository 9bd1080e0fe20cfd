#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "test_support.h"

namespace velto::testing {
namespace {

class DispatchTest : public DataDirTest {};

TEST_F(DispatchTest, NamesMatchExactly) {
  for (const char* name : {"Project_list", "project_list ", " project_list", "project_lis", "project_lists", "",
                           "PROJECT_LIST", "project-list"}) {
    EXPECT_FALSE(dispatch_command(registry, name, "{}").has_value()) << '"' << name << '"';
  }
  EXPECT_TRUE(dispatch_command(registry, "project_list", "{}").has_value());
  EXPECT_EQ(not_found_text("Project_list"), "Command Project_list not found");
}

TEST_F(DispatchTest, MissingKeysAreNamed) {
  struct Case {
    const char* command;
    Json args;
    const char* text;
  };
  const Case cases[] = {
      {"project_save", {{"name", "a"}}, "command project_save missing required key json"},
      {"project_save", Json::object(), "command project_save missing required key name"},
      {"project_load", Json::object(), "command project_load missing required key name"},
      {"media_import", {{"name", "x.bin"}}, "command media_import missing required key bytes"},
      {"media_sweep", Json::object(), "command media_sweep missing required key keep"},
      {"media_path", {{"key", "ab"}}, "command media_path missing required key ext"},
      {"autosave_write", Json::array(), "command autosave_write missing required key json"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.text) << c.command;
  EXPECT_FALSE(fs::exists(root / "projects" / "a.velto"));
}

TEST_F(DispatchTest, WrongTypesAreRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    Json args;
    const char* starts;
    const char* mentions;
  };
  const Case cases[] = {
      {"media_import", {{"name", "a.bin"}, {"bytes", {1, 2, 256}}}, "invalid args `bytes` for command `media_import`", "256"},
      {"media_import", {{"name", "a.bin"}, {"bytes", {-1}}}, "invalid args `bytes` for command `media_import`", "-1"},
      {"media_import", {{"name", "a.bin"}, {"bytes", {1.5}}}, "invalid args `bytes` for command `media_import`", "1.5"},
      {"media_import", {{"name", 7}, {"bytes", Json::array()}}, "invalid args `name` for command `media_import`", "integer"},
      {"media_sweep", {{"keep", {"a", 3}}}, "invalid args `keep` for command `media_sweep`", "integer"},
      {"media_sweep", {{"keep", "abc"}}, "invalid args `keep` for command `media_sweep`", "string"},
      {"project_save", {{"name", "a"}, {"json", nullptr}}, "invalid args `json` for command `project_save`", "null"},
  };
  for (const auto& c : cases) {
    const std::string text = err(c.command, c.args);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
  // Nothing was stored by the rejected calls.
  EXPECT_TRUE(fs::is_empty(root / "media"));
  EXPECT_TRUE(fs::is_empty(root / "projects"));
}

TEST_F(DispatchTest, StateRecordsComeBeforeArguments) {
  Registry bare;
  const auto a = dispatch_command(bare, "project_save", "{}");
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->text.rfind("state not managed for field `dirs`", 0), 0u) << a->text;
}

TEST_F(DispatchTest, ExtraKeysAreIgnored) {
  const Json saved = ok("project_save", {{"name", "x"}, {"json", "{}"}, {"unrelated", {1, 2, 3}}, {"more", nullptr}});
  EXPECT_TRUE(saved.is_string());
  EXPECT_TRUE(ok("project_list", {{"anything", "goes"}}).is_array());
}

TEST_F(DispatchTest, ResultsAreCompactWithKeysInRecordOrder) {
  const Answer a = call("media_import", {{"bytes", {97, 98, 99}}, {"name", "x.TXT"}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string path = (root / "media" / "1fb931da326f564f.txt").string();
  EXPECT_EQ(a.text, R"({"key":"1fb931da326f564f","name":"x.TXT","path":")" + path + R"(","bytes":3,"added":true})");
  ASSERT_TRUE(call("project_save", {{"name", "p"}, {"json", "{}"}}).ok);
  const Answer list = call("project_list");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.text.rfind(R"([{"name":"p","modified":)", 0), 0u) << list.text;
  EXPECT_NE(list.text.find(R"(,"bytes":2}])"), std::string::npos) << list.text;
  EXPECT_EQ(call("project_delete", {{"name", "p"}}).text, "null");
}

TEST(SetupApp, CreatesTheDataFolderAndRegistersEveryRecord) {
  const fs::path home = make_temp_dir("setup");
  EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "share").string());
  auto reg = setup_app();
  ASSERT_TRUE(reg.ok()) << reg.error();
  const fs::path root = home / "share" / "app.velto.edit";
  EXPECT_TRUE(fs::is_directory(root / "media"));
  EXPECT_TRUE(fs::is_directory(root / "projects"));
  EXPECT_FALSE(fs::exists(root / "temp"));
  EXPECT_FALSE(fs::exists(root / "autosave.velto"));
  EXPECT_FALSE(fs::exists(root / "counter.json"));
  ASSERT_TRUE(reg->dirs && reg->sink && reg->state);
  EXPECT_EQ(reg->dirs->root, root);

  // A second start keeps what is there.
  write_text(root / "projects" / "kept.velto", "{}");
  ASSERT_TRUE(setup_app().ok());
  EXPECT_EQ(read_text(root / "projects" / "kept.velto"), "{}");

  // A file where the data folder should be: the system's text, nothing registered.
  fs::remove_all(home / "share");
  write_text(home / "share" / "app.velto.edit", "in the way");
  auto blocked = setup_app();
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
  fs::remove_all(home);
}

// A process id that no process has now: a child that has ended and been reaped.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(SetupApp, RemovesTemporaryFilesThatInterruptedWritersLeft) {
  const fs::path home = make_temp_dir("stale");
  EnvGuard env;
  env.set("HOME", home.string());
  env.set("XDG_DATA_HOME", (home / "share").string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  env.unset("USERPROFILE");
  const fs::path root = home / "share" / "app.velto.edit";
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getppid());
  // A process that starts now: a file last written an hour ago cannot be its
  // own, whatever id the file's name records (the writer's id was reused).
  const pid_t later = ::fork();
  if (later == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string reused = std::to_string(later);
  const fs::path old_file = root / "projects" / (".Old.velto.tmp-" + reused + "-0-1");
  const fs::path old_import = root / "media" / (".import-" + reused + "-4-2");
  const fs::path old_ffmpeg = home / "Velto Edit" / (".clip.tmp-" + reused + "-1-8.mp4");
  const fs::path fresh_file = root / "projects" / (".New.velto.tmp-" + reused + "-0-2");
  const std::vector<fs::path> stale = {
      root / (".autosave.velto.tmp-" + dead + "-0-12"),
      root / "projects" / (".Film.velto.tmp-" + dead + "-3-4"),
      root / "media" / (".import-" + dead + "-1-99"),
      root / "media" / (".0123456789abcdef.webm.tmp-" + dead + "-2-5"),
      home / "Velto Edit" / (".clip.tmp-" + dead + "-0-7.mp4"),
  };
  const std::vector<fs::path> kept = {
      root / "projects" / (".Film.velto.tmp-" + alive + "-0-1"),  // its writer still runs
      root / "projects" / "Film.velto",
      root / "projects" / "notes.tmp-1-2-3",
      root / "media" / ".import-notanumber",
      home / "Velto Edit" / "clip.webm.part",
  };
  for (const auto& p : stale) write_text(p, "left");
  for (const auto& p : kept) write_text(p, "kept");
  for (const auto& p : {old_file, old_import, old_ffmpeg}) {
    write_text(p, "left");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  write_text(fresh_file, "being written");
  ASSERT_TRUE(setup_app().ok());
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  for (const auto& p : {old_file, old_import, old_ffmpeg}) EXPECT_FALSE(fs::exists(p)) << p << ": its id was reused";
  EXPECT_TRUE(fs::exists(fresh_file)) << "its writer may still run";
  ::kill(later, SIGKILL);
  ::waitpid(later, nullptr, 0);
  fs::remove_all(home);
}

TEST(SetupApp, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
  const fs::path home = make_temp_dir("fsize");
  EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "share").string());
  // Whatever earlier tests set up: the program's own start decides.
  std::signal(SIGXFSZ, SIG_DFL);
  auto reg = setup_app();
  ASSERT_TRUE(reg.ok()) << reg.error();
  ASSERT_TRUE(dispatch_command(*reg, "project_save", R"({"name":"Big","json":"small"})")->ok);
  {
    FileSizeLimit limit(1024, false);
    const auto saved = dispatch_command(*reg, "project_save", dump_compact(Json{{"name", "Big"}, {"json", std::string(8192, 'x')}}));
    EXPECT_EQ(saved->text, "could not save project: File too large");
  }
  EXPECT_EQ(read_text(home / "share" / "app.velto.edit" / "projects" / "Big.velto"), "small");
  fs::remove_all(home);
}

TEST_F(DispatchTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    const char* escaped;  // as the page's JSON.stringify writes it
    const char* stored;   // the UTF-8 text kept
  };
  const Case cases[] = {
      {R"(a\udc80b)", "a\xEF\xBF\xBD" "b"},
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(\udc00\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // in the wrong order
      {R"(\ud800\ud83c\udfac)", "\xEF\xBF\xBD\xF0\x9F\x8E\xAC"},      // a lone one, then a pair
      {R"(\ud83c\udfac)", "\xF0\x9F\x8E\xAC"},                            // a pair stays one character
      {R"(\\udc80)", "\\udc80"},                                         // an escaped backslash, then text
  };
  for (const auto& c : cases) {
    const std::string args = std::string(R"({"name":"S","json":")") + c.escaped + "\"}";
    const auto saved = dispatch_command(registry, "project_save", args);
    ASSERT_TRUE(saved->ok) << c.escaped << ": " << saved->text;
    EXPECT_EQ(read_text(root / "projects" / "S.velto"), c.stored) << c.escaped;
  }
  EXPECT_EQ(dispatch_command(registry, "project_save", R"({"name":"S","json":"\udc80)")->text,
            "invalid args for command `project_save`: the arguments are not JSON");
}

TEST_F(DispatchTest, AssetFilesAreJudgedByWhatWasOpened) {
  // "sub" is swapped, over and over, with a link to an outside folder that
  // holds a file of the same name: only the inside file may ever be served.
  write_text(root / "media" / "sub" / "a.webm", "inside");
  write_text(home / "outside" / "a.webm", "outside");
  fs::create_symlink(home / "outside", root / "media" / "swap");
  const std::string asked = (root / "media" / "sub" / "a.webm").string();
  int served = 0;
  {
    EntrySwapper swapper(root / "media" / "sub", root / "media" / "swap");
    for (int i = 0; i < 400; ++i) {
      const FileHandle file = asset_file(registry, asked);
      if (!file) continue;
      char buf[16] = {};
      const ssize_t n = ::pread(file.get(), buf, sizeof buf, 0);
      ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "inside");
      ++served;
    }
  }
  EXPECT_GT(served, 0);

  // A FIFO is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((root / "media" / "pipe.webm").c_str(), 0644), 0);
  EXPECT_FALSE(asset_file(registry, (root / "media" / "pipe.webm").string()));
}

TEST_F(DispatchTest, AssetFilesStayInsideTheDataFolder) {
  write_text(root / "media" / "a.webm", "x");
  write_text(home / "outside.webm", "x");
  fs::create_symlink(home / "outside.webm", root / "media" / "link.webm");
  fs::create_directories(home / "data" / "app.velto.edit-evil");
  write_text(home / "data" / "app.velto.edit-evil" / "b.webm", "x");

  EXPECT_TRUE(static_cast<bool>(asset_file(registry, (root / "media" / "a.webm").string())));
  EXPECT_TRUE(static_cast<bool>(asset_file(registry, (root / "media" / ".." / "media" / "a.webm").string())));
  for (const fs::path& p : {root / ".." / ".." / "outside.webm", home / "outside.webm", root / "media" / "link.webm",
                            home / "data" / "app.velto.edit-evil" / "b.webm", fs::path("media/a.webm"),
                            root / "media" / "missing.webm"}) {
    EXPECT_FALSE(asset_file(registry, p.string())) << p;
  }
}

}  // namespace
}  // namespace velto::testing
