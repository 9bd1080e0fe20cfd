/*
 * Tests how dispatch_command handles a command name and its JSON argument text on the DataDirTest
 * registry. It checks exact name matching, the order of checks (state records, then missing keys,
 * then value types), that unknown keys are ignored, the compact form of the results, and how lone
 * UTF-16 surrogate escapes are replaced. Rejected calls must store nothing under the data folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace velto::testing {
namespace {

class DispatchTest : public DataDirTest {};

TEST_F(DispatchTest, NamesMatchExactly) {
  // Each of these differs from a real name by case, a space, one letter, a hyphen, or is empty. An
  // unknown name gives no answer at all, not a failed one.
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
  // Each case lacks one key. The second case lacks both keys and names "name", so name is checked
  // before json. Arguments that are an array rather than an object are reported as missing a key.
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
  // The first case, which lacked only json, must not have saved project "a".
  EXPECT_FALSE(fs::exists(root / "projects" / "a.velto"));
}

TEST_F(DispatchTest, WrongTypesAreRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    Json args;
    const char* starts;
    const char* mentions;
  };
  // Each element of bytes must be an integer from 0 to 255, so 256, -1 and 1.5 are each refused.
  // The message starts with the key and the command and mentions either the bad value or the type
  // that was found.
  const Case cases[] = {
      {"media_import",
       {{"name", "a.bin"}, {"bytes", {1, 2, 256}}},
       "invalid args `bytes` for command `media_import`",
       "256"},
      {"media_import", {{"name", "a.bin"}, {"bytes", {-1}}}, "invalid args `bytes` for command `media_import`", "-1"},
      {"media_import", {{"name", "a.bin"}, {"bytes", {1.5}}}, "invalid args `bytes` for command `media_import`", "1.5"},
      {"media_import",
       {{"name", 7}, {"bytes", Json::array()}},
       "invalid args `name` for command `media_import`",
       "integer"},
      {"media_sweep", {{"keep", {"a", 3}}}, "invalid args `keep` for command `media_sweep`", "integer"},
      {"media_sweep", {{"keep", "abc"}}, "invalid args `keep` for command `media_sweep`", "string"},
      {"project_save", {{"name", "a"}, {"json", nullptr}}, "invalid args `json` for command `project_save`", "null"},
  };
  for (const auto& c : cases) {
    const std::string text = err(c.command, c.args);
    // rfind(starts, 0) == 0 means that the text begins with starts.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
  // Nothing was stored by the rejected calls.
  EXPECT_TRUE(fs::is_empty(root / "media"));
  EXPECT_TRUE(fs::is_empty(root / "projects"));
}

TEST_F(DispatchTest, StateRecordsComeBeforeArguments) {
  // A registry with no state: the missing dirs record is reported before the missing name key.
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
  // The arguments are given with bytes before name, yet the result keys come in record order. The
  // ".TXT" extension is stored in lower case, and the bytes 97, 98, 99 count as 3.
  const Answer a = call("media_import", {{"bytes", {97, 98, 99}}, {"name", "x.TXT"}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string path = (root / "media" / "1fb931da326f564f.txt").string();
  EXPECT_EQ(a.text, R"({"key":"1fb931da326f564f","name":"x.TXT","path":")" + path + R"(","bytes":3,"added":true})");
  ASSERT_TRUE(call("project_save", {{"name", "p"}, {"json", "{}"}}).ok);
  const Answer list = call("project_list");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.text.rfind(R"([{"name":"p","modified":)", 0), 0u) << list.text;
  // The saved json "{}" is two bytes long.
  EXPECT_NE(list.text.find(R"(,"bytes":2}])"), std::string::npos) << list.text;
  EXPECT_EQ(call_apart("project_delete", {{"name", "p"}}).text, "null");
}

TEST_F(DispatchTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    const char* escaped;  // as the page's JSON.stringify writes it
    const char* stored;   // the UTF-8 text kept
  };
  // A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8. A high surrogate
  // followed by a low one becomes a single four-byte character.
  const Case cases[] = {
      {R"(a\udc80b)",
       "a\xEF\xBF\xBD"
       "b"},
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(\udc00\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // in the wrong order
      {R"(\ud800\ud83c\udfac)", "\xEF\xBF\xBD\xF0\x9F\x8E\xAC"},  // a lone one, then a pair
      {R"(\ud83c\udfac)", "\xF0\x9F\x8E\xAC"},                    // a pair stays one character
      {R"(\\udc80)", "\\udc80"},                                  // an escaped backslash, then text
  };
  for (const auto& c : cases) {
    const std::string args = std::string(R"({"name":"S","json":")") + c.escaped + "\"}";
    const auto saved = dispatch_command(registry, "project_save", args);
    ASSERT_TRUE(saved->ok) << c.escaped << ": " << saved->text;
    EXPECT_EQ(read_text(root / "projects" / "S.velto"), c.stored) << c.escaped;
  }
  // The string and the object are never closed, so the whole argument text fails as JSON.
  EXPECT_EQ(dispatch_command(registry, "project_save", R"({"name":"S","json":"\udc80)")->text,
            "invalid args for command `project_save`: the arguments are not JSON");
}

}  // namespace
}  // namespace velto::testing
