#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utime.h>
#include <csignal>
#include <ctime>
#include <map>

#include "test_support.h"

namespace velto::testing {
namespace {

class ProjectsTest : public DataDirTest {
 protected:
  void set_mtime(const fs::path& p, time_t t) {
    struct utimbuf times {
      t, t
    };
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
  }

  // A save over a file already there: replaced, or refused naming the
  // project the file holds, which it then keeps.
  struct SaveCase {
    std::string held;   // the text of the file there
    std::string name;   // the name saved under now
    std::string saved;  // the text saved now
    std::string file;   // the file both clean to
    std::string named;  // the project the refusal names, or empty: replaced
  };
  void expect_save(const SaveCase& c) {
    const fs::path file = root / "projects" / (c.file + ".velto");
    write_text(file, c.held);
    const Answer answer = call("project_save", {{"name", c.name}, {"json", c.saved}});
    if (c.named.empty()) {
      EXPECT_EQ(answer.text, Json(file.string()).dump()) << c.held << " -> " << c.saved;
      EXPECT_EQ(read_text(file), c.saved);
    } else {
      EXPECT_EQ(answer.text, "could not save project: " + c.file + ".velto holds another project, " + c.named +
                                 "; give this one another name to keep both")
          << c.held << " -> " << c.saved;
      EXPECT_EQ(read_text(file), c.held) << "the file keeps its project";
    }
    fs::remove(file);
  }
};

TEST_F(ProjectsTest, SaveCleansTheNameAndAnswersThePath) {
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {"My Film", "My Film"},
      {"a/b:c*?", "a-b-c--"},
      {"Caf\xC3\xA9.txt", "Caf--txt"},
      {"", "Untitled"},
      {"    ", "Untitled"},
      {"...", "---"},
      {"  padded  ", "padded"},
      {"emoji \xF0\x9F\x8E\xAC!", "emoji --"},
      {"tab\tand\nnewline", "tab-and-newline"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'y') + " z", std::string(79, 'y') + " "},
  };
  for (const auto& c : cases) {
    const Json path = ok("project_save", {{"name", c.name}, {"json", "{\"v\":3}"}});
    const fs::path expected = root / "projects" / (c.file + ".velto");
    EXPECT_EQ(path, expected.string()) << c.name;
    EXPECT_EQ(read_text(expected), "{\"v\":3}") << c.name;
  }
}

TEST_F(ProjectsTest, SaveLoadRoundTripsTheTextByteForByte) {
  const std::string text = "{\"name\":\"Fil\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC\",\"n\":18446744073709551615}\n";
  ok("project_save", {{"name", "Round"}, {"json", text}});
  EXPECT_EQ(ok("project_load", {{"name", "Round"}}), text);
  ok("project_save", {{"name", "Round"}, {"json", "short"}});
  EXPECT_EQ(ok("project_load", {{"name", "Round"}}), "short");
  // No temporary files are left beside the project.
  int files = 0;
  for (const auto& e : fs::directory_iterator(root / "projects")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// Names are cleaned to ASCII for their files, so different names can share
// one. A save never replaces a file that holds a project of another name:
// it is refused, naming that project, and the file keeps it. The same
// project saved again replaces its file.
TEST_F(ProjectsTest, ASaveNeverReplacesAnotherProjectOfTheSameFileName) {
  const auto doc = [](const std::string& name) {
    return dump_compact(Json{{"name", name}, {"tracks", Json::array()}});
  };
  const std::string nihon = "Trip \xE6\x97\xA5\xE6\x9C\xAC", chugoku = "Trip \xE4\xB8\xAD\xE5\x9B\xBD";
  const std::string natsu = "\xE5\xA4\x8F\xE4\xBC\x91\xE3\x81\xBF", tanjo = "\xE8\xAA\x95\xE7\x94\x9F\xE6\x97\xA5";
  const std::string long_a = std::string(90, 'x') + "\xE6\x97\xA5", long_b = std::string(90, 'x') + "\xE6\x9C\xAC";
  const SaveCase cases[] = {
      {doc(nihon), chugoku, doc(chugoku), "Trip --", "\"" + nihon + "\""},
      {doc(natsu), tanjo, doc(tanjo), "---", "\"" + natsu + "\""},
      {doc("Trip"), "Trip ", doc("Trip "), "Trip", "\"Trip\""},
      // The editor calls a project without a name (or with an empty one)
      // "Untitled Project".
      {R"({"tracks":[]})", "Untitled", doc("Untitled"), "Untitled", "\"Untitled Project\""},
      {doc(""), "Untitled", doc("Untitled"), "Untitled", "\"Untitled Project\""},
      // Only the top level's name counts.
      {R"({"tracks":[{"name":"B!"}],"name":"B?"})", "B!", doc("B!"), "B-", "\"B?\""},
      {R"({"version":3,"name":7})", "Untitled", doc("Untitled"), "Untitled", "\"Untitled Project\""},
      // A file cut short still holds the project it names.
      {R"({"version":3,"name":"Other","tracks":[{"na)", "Trip", doc("Trip"), "Trip", "\"Other\""},
      // A long name is cut in the message.
      {doc(long_a), long_b, doc(long_b), std::string(80, 'x'), "\"" + std::string(80, 'x') + "\xE2\x80\xA6\""},
      // The same project again.
      {doc(nihon), nihon, doc(nihon), "Trip --", ""},
      {R"({"tracks":[]})", "Untitled Project", doc(""), "Untitled Project", ""},
      {doc(""), "Untitled Project", doc("Untitled Project"), "Untitled Project", ""},
      // A text that holds no project the editor could name is replaced as
      // before, and so is any file by a text that is no project.
      {"not json", "Trip", doc("Trip"), "Trip", ""},
      {R"(["name","Other"])", "Trip", doc("Trip"), "Trip", ""},
      {doc("Other"), "Other", "short", "Other", ""},
  };
  for (const auto& c : cases) expect_save(c);
  EXPECT_TRUE(fs::is_empty(root / "projects")) << "no temporary file is left";
}

// A project is known by its creation time (`createdAt`, kept by every edit
// and rename), so a save replaces the file of the same project whatever its
// name now, and never the file of another project, whatever its name. A
// file without one (written by an earlier version, or by hand) is judged by
// its name as before.
TEST_F(ProjectsTest, ASaveKnowsItsProjectByItsCreationTime) {
  const auto doc = [](const std::string& name, const Json& created) {
    Json j = {{"name", name}, {"tracks", Json::array({{{"name", "Video 1"}, {"clips", Json::array()}}})}};
    if (!created.is_null()) j["createdAt"] = created;
    return dump_compact(j);
  };
  const Json none;
  const std::string cafe = "Caf\xC3\xA9", cafe_grave = "Caf\xC3\xA8";
  const SaveCase cases[] = {
      // Renamed, the same project replaces its own file.
      {doc("Trip: day 1", 1734000000000), "Trip, day 1", doc("Trip, day 1", 1734000000000), "Trip- day 1", ""},
      {doc(cafe, 1734000000000), cafe_grave, doc(cafe_grave, 1734000000000), "Caf-", ""},
      {doc("Trip", 1734000000000), "Trip", doc("Trip", 1734000000000.0), "Trip", ""},
      // Another project of the same name is not replaced.
      {doc("Untitled Project", 1734000000000), "Untitled Project", doc("Untitled Project", 1734000000001),
       "Untitled Project", "\"Untitled Project\""},
      {doc("Trip", 1734000000000), "Trip", doc("Trip", 1734000005000), "Trip", "\"Trip\""},
      {doc("Trip: day 1", 1), "Trip, day 1", doc("Trip, day 1", 2), "Trip- day 1", "\"Trip: day 1\""},
      // Only the top level's creation time counts, wherever it stands.
      {R"({"tracks":[{"createdAt":5}],"name":"Trip","createdAt":7})", "Trip!", doc("Trip!", 5), "Trip-", "\"Trip\""},
      {R"({"createdAt":7,"name":"Trip","tracks":[{"createdAt":5}]})", "Trip?", doc("Trip?", 7), "Trip-", ""},
      // Files of earlier versions have none: judged by their names.
      {doc("Trip", none), "Trip", doc("Trip", 1734000000000), "Trip", ""},
      {doc("Trip: day 1", none), "Trip, day 1", doc("Trip, day 1", 1734000000000), "Trip- day 1", "\"Trip: day 1\""},
      {doc("Trip", 1734000000000), "Trip", doc("Trip", none), "Trip", ""},
      {doc("Trip", 1734000000000), "Trip?", doc("Trip?", none), "Trip-", "\"Trip\""},
      // A creation time that is no number is none.
      {doc("Trip", "1734000000000"), "Trip", doc("Trip", 1734000005000), "Trip", ""},
      {doc("Trip", "yesterday"), "Trip!", doc("Trip!", 1734000005000), "Trip-", "\"Trip\""},
      // A file cut short before its creation time is judged by its name.
      {R"({"version":3,"name":"Other","tracks":[{"na)", "Other", doc("Other", 3), "Other", ""},
      {R"({"version":3,"name":"Other","tracks":[{"na)", "Trip", doc("Trip", 3), "Trip", "\"Other\""},
  };
  for (const auto& c : cases) expect_save(c);
  EXPECT_TRUE(fs::is_empty(root / "projects")) << "no temporary file is left";
}

// A file of an earlier version (no creation time) opens as it was; saved
// again from the editor, which gives the document one, it is replaced by
// name; from then on its renames replace it too.
TEST_F(ProjectsTest, AnOldFileOpensRenamesAndSaves) {
  const std::string old = R"({"version":3,"name":"Trip","aspect":"16:9","tracks":[{"kind":"video","clips":[]}]})";
  write_text(root / "projects" / "Trip.velto", old);
  EXPECT_EQ(ok("project_load", {{"name", "Trip"}}), old);
  Json opened = Json::parse(old);
  opened["createdAt"] = 1734000000000;  // as the editor fills it in on opening
  ok("project_save", {{"name", "Trip"}, {"json", dump_compact(opened)}});
  opened["name"] = "Trip ";
  EXPECT_EQ(ok("project_save", {{"name", "Trip "}, {"json", dump_compact(opened)}}),
            (root / "projects" / "Trip.velto").string());
  EXPECT_EQ(Json::parse(read_text(root / "projects" / "Trip.velto"))["name"], "Trip ");
  opened["name"] = "Trip again";
  ok("project_save", {{"name", "Trip again"}, {"json", dump_compact(opened)}});
  EXPECT_EQ(Json::parse(read_text(root / "projects" / "Trip.velto"))["name"], "Trip ") << "a new name, a new file";
  EXPECT_EQ(Json::parse(read_text(root / "projects" / "Trip again.velto"))["name"], "Trip again");
}

TEST_F(ProjectsTest, FailuresCarryTheirPrefixAndTheSystemText) {
  EXPECT_EQ(err("project_load", {{"name", "nope"}}), "could not open project: No such file or directory");
  EXPECT_EQ(call_apart("project_delete", {{"name", "nope"}}).text,
            "could not move the project to the trash: No such file or directory");

  // A folder where the project file should be.
  fs::create_directories(root / "projects" / "Dir.velto");
  EXPECT_EQ(err("project_load", {{"name", "Dir"}}), "could not open project: Is a directory");
  EXPECT_EQ(err("project_save", {{"name", "Dir"}, {"json", "{}"}}).rfind("could not save project: ", 0), 0u);
  EXPECT_EQ(call_apart("project_delete", {{"name", "Dir"}}).text,
            "could not move the project to the trash: Is a directory");
  EXPECT_TRUE(fs::is_directory(root / "projects" / "Dir.velto"));

  // Not UTF-8.
  write_text(root / "projects" / "Bad.velto", "\xFF\xFE{}");
  EXPECT_EQ(err("project_load", {{"name", "Bad"}}).rfind("could not open project: ", 0), 0u);

  // A file where the projects folder should be: save fails, nothing is lost.
  fs::remove_all(root / "projects");
  write_text(root / "projects", "not a folder");
  EXPECT_EQ(err("project_save", {{"name", "x"}, {"json", "{}"}}), "could not save project: Not a directory");
  EXPECT_EQ(read_text(root / "projects"), "not a folder");
  EXPECT_EQ(ok("project_list"), Json::array());
}

TEST_F(ProjectsTest, AFailedWriteKeepsThePreviousFileWhole) {
  ok("project_save", {{"name", "Keep"}, {"json", "original"}});
  ok("autosave_write", {{"json", "first autosave"}});
  {
    FileSizeLimit limit(16);
    EXPECT_EQ(err("project_save", {{"name", "Keep"}, {"json", std::string(4096, 'x')}}),
              "could not save project: File too large");
    EXPECT_EQ(err("autosave_write", {{"json", std::string(4096, 'y')}}), "autosave failed: File too large");
  }
  EXPECT_EQ(ok("project_load", {{"name", "Keep"}}), "original");
  EXPECT_EQ(ok("autosave_read"), "first autosave");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "projects")) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

// The files in the home trash's `files` folder, by name, with their texts.
std::map<std::string, std::string> trashed(const fs::path& trash) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash / "files", ec)) out[e.path().filename()] = read_text(e.path());
  return out;
}

// Delete moves the file into the home trash, as the freedesktop trash rules
// have it, so a file manager can put it back: `files` holds the file and
// `info` its original path and when it went.
TEST_F(ProjectsTest, DeleteMovesTheFileToTheTrash) {
  // A data folder whose path needs escaping in the trash's record.
  root = home / "data" /
         "Velto 100% \xC3\xA9"
         "dit";
  fs::create_directories(root / "projects");
  registry.dirs = std::make_unique<Dirs>(Dirs{root});
  const fs::path trash = home / "data" / "Trash";
  ok("project_save", {{"name", "One"}, {"json", "first One"}});
  ok("project_save", {{"name", "Two"}, {"json", "2"}});
  const Answer moved = call_apart("project_delete", {{"name", "One"}});
  EXPECT_TRUE(moved.ok) << moved.text;
  EXPECT_EQ(moved.text, "null");
  EXPECT_FALSE(fs::exists(root / "projects" / "One.velto"));
  EXPECT_EQ(read_text(root / "projects" / "Two.velto"), "2") << "only the named file goes";
  EXPECT_EQ(trashed(trash), (std::map<std::string, std::string>{{"One.velto", "first One"}}));

  const std::string info = read_text(trash / "info" / "One.velto.trashinfo");
  const std::string path = (home / "data").string() + "/Velto%20100%25%20%C3%A9dit/projects/One.velto";
  const std::string head = "[Trash Info]\nPath=" + path + "\nDeletionDate=";
  ASSERT_EQ(info.substr(0, head.size()), head) << info;
  // When it went, in local time, to the second.
  std::tm when{};
  const std::string date = info.substr(head.size());
  ASSERT_NE(::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &when), nullptr) << date;
  when.tm_isdst = -1;
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), std::mktime(&when))), 120.0) << date;

  // A name already in the trash: the second file takes a free variant, and
  // both can be put back.
  ok("project_save", {{"name", "One"}, {"json", "second One"}});
  EXPECT_TRUE(call_apart("project_delete", {{"name", "One"}}).ok);
  const auto both = trashed(trash);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both.at("One.velto"), "first One");
  for (const auto& [name, text] : both) {
    if (name == "One.velto") continue;
    EXPECT_EQ(text, "second One");
    EXPECT_NE(read_text(trash / "info" / (name + ".trashinfo")).find("\nPath=" + path + "\n"), std::string::npos);
  }
}

// Where the trash cannot take the file it stays where it was, whole, and the
// answer says why; nothing is ever removed for good.
TEST_F(ProjectsTest, ADeleteTheTrashRefusesLeavesTheFile) {
  const fs::path trash = home / "data" / "Trash";
  ok("project_save", {{"name", "Kept"}, {"json", "kept"}});
  write_text(trash, "a file where the trash goes");
  const Answer refused = call_apart("project_delete", {{"name", "Kept"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.rfind("could not move the project to the trash: ", 0), 0u) << refused.text;
  EXPECT_NE(refused.text.find("Not a directory"), std::string::npos) << refused.text;
  EXPECT_EQ(read_text(root / "projects" / "Kept.velto"), "kept");

  fs::remove(trash);
  fs::create_directories(trash);
  write_text(trash / "files", "in the way");
  EXPECT_FALSE(call_apart("project_delete", {{"name", "Kept"}}).ok);
  EXPECT_EQ(read_text(root / "projects" / "Kept.velto"), "kept");
}

TEST_F(ProjectsTest, ListShowsVeltoEntriesNewestFirst) {
  write_text(root / "projects" / "old.velto", "12345");
  write_text(root / "projects" / "new.velto", "1");
  write_text(root / "projects" / "my.notes.velto", "abc");
  write_text(root / "projects" / "upper.VELTO", "x");
  write_text(root / "projects" / "other.txt", "x");
  write_text(root / "projects" / ".velto", "x");
  fs::create_directories(root / "projects" / "folder.velto");
  set_mtime(root / "projects" / "old.velto", 1000);
  set_mtime(root / "projects" / "new.velto", 3000);
  set_mtime(root / "projects" / "my.notes.velto", 2000);
  set_mtime(root / "projects" / "folder.velto", 1500);

  const Json list = ok("project_list");
  ASSERT_EQ(list.size(), 4u) << list.dump();
  const char* names[] = {"new", "my.notes", "folder", "old"};
  const std::uint64_t times[] = {3000, 2000, 1500, 1000};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]["name"], names[i]);
    EXPECT_EQ(list[i]["modified"], times[i]);
  }
  EXPECT_EQ(list[0]["bytes"], 1);
  EXPECT_EQ(list[3]["bytes"], 5);
  // The listed name opens the cleaned file, as the host cleans it again.
  EXPECT_EQ(err("project_load", {{"name", "my.notes"}}), "could not open project: No such file or directory");
}

TEST_F(ProjectsTest, ListKeepsListingOrderForEqualTimesAndClampsOldTimes) {
  for (const char* n : {"a", "b", "c", "d"}) {
    write_text(root / "projects" / (std::string(n) + ".velto"), "x");
    set_mtime(root / "projects" / (std::string(n) + ".velto"), 5000);
  }
  write_text(root / "projects" / "ancient.velto", "x");
  set_mtime(root / "projects" / "ancient.velto", -100);
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(root / "projects")) {
    if (e.path().stem() != "ancient") listing.push_back(e.path().stem().string());
  }
  const Json list = ok("project_list");
  ASSERT_EQ(list.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(list[i]["name"], listing[i]);
  EXPECT_EQ(list[4]["name"], "ancient");
  EXPECT_EQ(list[4]["modified"], 0);
}

TEST_F(ProjectsTest, ListNamesThatAreNotUtf8ComeOutReplaced) {
  write_text(root / "projects" / "bad\xFFname.velto", "x");
  const Answer a = call("project_list");
  ASSERT_TRUE(a.ok);
  const Json list = Json::parse(a.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "bad\xEF\xBF\xBDname");
}

TEST_F(ProjectsTest, AutosaveWritesAndReads) {
  EXPECT_EQ(ok("autosave_read"), nullptr);
  EXPECT_EQ(ok("autosave_write", {{"json", "{\"a\":1}"}}), nullptr);
  EXPECT_EQ(ok("autosave_read"), "{\"a\":1}");
  EXPECT_EQ(ok("autosave_write", {{"json", ""}}), nullptr);
  EXPECT_EQ(ok("autosave_read"), "");
  // The autosave is never listed as a project.
  EXPECT_EQ(ok("project_list"), Json::array());
}

TEST_F(ProjectsTest, AutosaveRestoreMarkTellsOfARestoreThatNeverEnded) {
  const auto mark = root / "autosave.velto.restoring";
  EXPECT_EQ(ok("autosave_restore_begin"), false);
  EXPECT_TRUE(fs::exists(mark));
  // The page stopped before it ended the restore: the next start hears of it.
  EXPECT_EQ(ok("autosave_restore_begin"), true);
  EXPECT_EQ(ok("autosave_restore_end"), nullptr);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(ok("autosave_restore_end"), nullptr);  // nothing to remove
  EXPECT_EQ(ok("autosave_restore_begin"), false);
  // The mark is never listed as a project and leaves the autosave alone.
  EXPECT_EQ(ok("project_list"), Json::array());
  EXPECT_EQ(ok("autosave_read"), nullptr);
}

TEST_F(ProjectsTest, AutosaveSetAsideKeepsTheNewestBadCopy) {
  EXPECT_EQ(ok("autosave_set_aside"), nullptr);  // nothing to move
  write_text(root / "autosave.velto", "older bad");
  EXPECT_EQ(ok("autosave_set_aside"), nullptr);
  write_text(root / "autosave.velto", "newer bad");
  EXPECT_EQ(ok("autosave_set_aside"), nullptr);
  EXPECT_FALSE(fs::exists(root / "autosave.velto"));
  EXPECT_EQ(read_text(root / "autosave.velto.bad"), "newer bad");
  EXPECT_EQ(ok("autosave_read"), nullptr);
}

TEST_F(ProjectsTest, AutosaveFailures) {
  fs::create_directories(root / "autosave.velto");
  EXPECT_EQ(err("autosave_write", {{"json", "{}"}}).rfind("autosave failed: ", 0), 0u);
  EXPECT_EQ(err("autosave_read"), "Is a directory");
  fs::remove(root / "autosave.velto");
  write_text(root / "autosave.velto", "\xC3");
  EXPECT_FALSE(err("autosave_read").empty());
}

TEST_F(ProjectsTest, OnlyRegularFilesOfABoundedSizeAreRead) {
  // A FIFO would wait for a writer for ever; /dev/zero never ends.
  ASSERT_EQ(::mkfifo((root / "projects" / "Pipe.velto").c_str(), 0644), 0);
  EXPECT_EQ(err("project_load", {{"name", "Pipe"}}), "could not open project: not a regular file");
  fs::create_symlink("/dev/zero", root / "autosave.velto");
  EXPECT_EQ(err("autosave_read"), "not a regular file");
  fs::remove(root / "autosave.velto");

  // Larger than any text the page could be handed (sparse: no disk used).
  for (const fs::path& big : {root / "projects" / "Huge.velto", root / "autosave.velto"}) {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{256} << 20) + 1), 0);
    ::close(fd);
  }
  EXPECT_EQ(err("project_load", {{"name", "Huge"}}), "could not open project: the file is larger than 256 MiB");
  EXPECT_EQ(err("autosave_read"), "the file is larger than 256 MiB");

  // A link to a regular file still reads.
  write_text(home / "elsewhere.velto", "{\"linked\":true}");
  fs::create_symlink(home / "elsewhere.velto", root / "projects" / "Linked.velto");
  EXPECT_EQ(ok("project_load", {{"name", "Linked"}}), "{\"linked\":true}");
}

}  // namespace
}  // namespace velto::testing
