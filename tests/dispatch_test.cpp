#include <gtest/gtest.h>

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
  EXPECT_EQ(a.text, R"({"key":"1fb931da326f564f","name":"x.TXT","path":")" + path + R"(","bytes":3})");
  ASSERT_TRUE(call("project_save", {{"name", "p"}, {"json", "{}"}}).ok);
  const Answer list = call("project_list");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.text.rfind(R"([{"name":"p","modified":)", 0), 0u) << list.text;
  EXPECT_NE(list.text.find(R"(,"bytes":2}])"), std::string::npos) << list.text;
  EXPECT_EQ(call("project_delete", {{"name", "p"}}).text, "null");
}

TEST(SetupApp, CreatesTheDataFolderAndRegistersEveryRecord) {
  const fs::path home = make_temp_dir("setup");
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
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
  ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(home);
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
