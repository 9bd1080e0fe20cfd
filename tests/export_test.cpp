#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "base64.h"
#include "export_sink.h"
#include "host_test_support.h"

namespace velto::testing {
namespace {

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class ExportTest : public HostTest {
 protected:
  fs::path folder() const { return home / kAppName; }

  // export_write of a few bytes; answers the file name it chose.
  std::string written_name(const std::string& name, const std::string& ext) {
    const Json saved = ok("export_write", {{"name", name}, {"ext", ext}, {"bytes", {1, 2, 3}}});
    return fs::path(saved["path"].get<std::string>()).filename().string();
  }

  std::string begin(const std::string& name, const std::string& ext = "webm") {
    return ok("export_begin", {{"name", name}, {"ext", ext}}).get<std::string>();
  }
};

TEST_F(ExportTest, FolderFollowsTheHomeAndItsVideosFolder) {
  // No Videos folder: the home's own sub-folder.
  EXPECT_EQ(ok("export_dir").get<std::string>(), (home / "Velto Edit").string());
  EXPECT_TRUE(fs::is_directory(home / "Velto Edit"));

  fs::create_directories(home / "Videos");
  EXPECT_EQ(ok("export_dir").get<std::string>(), (home / "Videos" / "Velto Edit").string());

  // The user's XDG videos folder wins when it exists.
  write_text(home / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  EXPECT_EQ(ok("export_dir").get<std::string>(), (home / "Videos" / "Velto Edit").string()) << "Films is missing";
  fs::create_directories(home / "Films");
  EXPECT_EQ(ok("export_dir").get<std::string>(), (home / "Films" / "Velto Edit").string());

  // USERPROFILE comes before HOME.
  const fs::path other = home / "profile";
  fs::create_directories(other);
  env.set("USERPROFILE", other.string());
  EXPECT_EQ(ok("export_dir").get<std::string>(), (other / "Velto Edit").string());

  env.unset("USERPROFILE");
  env.unset("HOME");
  EXPECT_EQ(err("export_dir"), "could not find the home folder");
  EXPECT_EQ(err("export_begin", {{"name", "a"}, {"ext", "webm"}}), "could not find the home folder");
}

TEST_F(ExportTest, FolderThatCannotBeCreated) {
  write_text(folder(), "a file in the way");
  EXPECT_EQ(err("export_dir").rfind("could not create export folder: ", 0), 0u);
  EXPECT_EQ(err("export_begin", {{"name", "a"}, {"ext", "webm"}}).rfind("could not create export folder: ", 0), 0u);
}

TEST_F(ExportTest, UniqueNames) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  };
  const std::string long_name(200, 'x');
  const Case cases[] = {
      {"My Film", "webm", "My Film.webm"},
      {"My Film", "webm", "My Film 2.webm"},
      {"My Film", ".webm", "My Film 3.webm"},
      {"", "webm", "Velto Edit Export.webm"},
      {"...", "webm", "Velto Edit Export 2.webm"},
      {"  . spaced .  ", "webm", " spaced .webm"},  // spaces trimmed, then dots
      {"clip.WEBM", "webm", "clip.WEBM"},
      {"clip.WEBM", "webm", "clip 2.webm"},
      {"a/b:c", "webm", "a-b-c.webm"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "WEBM", "caf- -.webm"},
      {"still", "..PNG", "still.png"},
      {long_name.c_str(), "webm", nullptr},
  };
  for (const auto& c : cases) {
    const std::string got = written_name(c.name, c.ext);
    const std::string expected = c.expected ? c.expected : std::string(120, 'x') + ".webm";
    EXPECT_EQ(got, expected) << "name \"" << c.name << "\"";
  }
}

TEST_F(ExportTest, WriteSavesTheWholeContentUnderAFreeName) {
  write_text(folder() / "Still.png", "older");
  const Answer a = call("export_write", {{"name", "Still"}, {"ext", "png"}, {"bytes", {137, 80, 78, 71, 0, 255}}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string path = (folder() / "Still 2.png").string();
  EXPECT_EQ(a.text, dump_compact(Json{{"path", path}, {"bytes", 6}}));
  EXPECT_EQ(read_text(path), std::string("\x89PNG\x00\xff", 6));
  EXPECT_EQ(read_text(folder() / "Still.png"), "older");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST_F(ExportTest, ExtensionsThatLeaveTheFolderAreRefused) {
  // Also control characters: a line break would end up in a file name.
  // And what would read otherwise than it is: Unicode line and direction
  // controls, zero-width characters, spaces at either end, and nothing but dots.
  for (const char* ext :
       {"/../../evil", "a/b", "x\\y", "webm\n", "we\rbm", "\tmp4", "png\x1b", "webm\x7f", "we\u0085bm", "webm\u2028",
        "\u202Emp4", "mp\u200B4", " mp4", "mp4 ", "webm\u00A0", "", ".", ".."}) {
    EXPECT_EQ(err("export_write", {{"name", "n"}, {"ext", ext}, {"bytes", {1}}}),
              "could not write export: invalid extension");
    EXPECT_EQ(err("export_begin", {{"name", "n"}, {"ext", ext}}), "could not start export: invalid extension");
  }
  // Only ASCII letters and digits: every other character, shown or not, is
  // refused. A tag character (U+E0041) makes "we\U000E0041bm" read "webm".
  for (const std::string& ext : kNotLettersAndDigits) {
    EXPECT_EQ(err("export_write", {{"name", "n"}, {"ext", ext}, {"bytes", {1}}}),
              "could not write export: invalid extension")
        << ext;
    EXPECT_EQ(err("export_begin", {{"name", "n"}, {"ext", ext}}), "could not start export: invalid extension") << ext;
  }
  EXPECT_EQ(dispatch_command(registry, "export_begin", R"({"name":"n","ext":"we\u0000bm"})")->text,
            "could not start export: invalid extension");
  // A lone surrogate, as the page's JSON writes it.
  const auto surrogate = dispatch_command(registry, "export_begin", R"({"name":"n","ext":"we\ud800bm"})");
  EXPECT_FALSE(surrogate->ok) << surrogate->text;
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(ExportTest, ChunkedUploadAnswersRunningTotalsAndRenamesThePartFile) {
  const std::string id = begin("My Film");
  EXPECT_EQ(id.rfind("exp", 0), 0u);
  EXPECT_GT(id.size(), 12u);
  EXPECT_TRUE(fs::is_regular_file(folder() / "My Film.webm.part"));
  EXPECT_FALSE(fs::exists(folder() / "My Film.webm"));

  std::string all;
  const std::uint64_t totals[] = {2097152, 4194304, 6291456};
  for (int i = 0; i < 3; ++i) {
    const std::string slice = random_bytes(2097152, static_cast<unsigned>(i));
    all += slice;
    EXPECT_EQ(ok("export_chunk", {{"id", id}, {"chunk", base64_encode(slice)}}).get<std::uint64_t>(), totals[i]);
  }
  const Answer finished = call("export_finish", {{"id", id}});
  ASSERT_TRUE(finished.ok) << finished.text;
  const std::string path = (folder() / "My Film.webm").string();
  EXPECT_EQ(finished.text, dump_compact(Json{{"path", path}, {"bytes", 6291456}}));
  EXPECT_EQ(read_text(path), all);
  EXPECT_FALSE(fs::exists(folder() / "My Film.webm.part"));

  EXPECT_EQ(err("export_finish", {{"id", id}}), "unknown export");
  EXPECT_EQ(err("export_chunk", {{"id", id}, {"chunk", "QUJD"}}), "unknown export");
}

TEST_F(ExportTest, BadBase64IsRefusedBeforeTheSinkIsTouched) {
  struct Case {
    const char* chunk;
    const char* description;
  };
  const Case cases[] = {
      {"QUJD\n", "invalid symbol 10 at offset 4"},
      {"QU JD", "invalid symbol 32 at offset 2"},
      {"QUJDQUJD-_8=", "invalid symbol 45 at offset 8"},
      {"QU=D", "invalid symbol 61 at offset 2"},
      {"QU\xC3\xA9", "invalid symbol 195 at offset 2"},
      {"QUJ", "invalid length"},
      {"QUJDQ", "invalid length"},
      {"QQ=", "invalid length"},
      {"Q===", "invalid padding"},
      {"====", "invalid padding"},
      {"QUJ=", "invalid last symbol 74 at offset 2"},
      {"QR==", "invalid last symbol 82 at offset 1"},
  };
  const std::string id = begin("bad");
  EXPECT_EQ(ok("export_chunk", {{"id", id}, {"chunk", "QUJD"}}).get<std::uint64_t>(), 3u);
  for (const auto& c : cases) {
    const std::string expected = std::string("bad export chunk: ") + c.description;
    EXPECT_EQ(err("export_chunk", {{"id", id}, {"chunk", c.chunk}}), expected) << c.chunk;
    EXPECT_EQ(err("export_chunk", {{"id", "exp1"}, {"chunk", c.chunk}}), expected) << c.chunk;
  }
  // Nothing of the refused slices reached the file.
  EXPECT_EQ(ok("export_chunk", {{"id", id}, {"chunk", "QQ=="}}).get<std::uint64_t>(), 4u);
  EXPECT_EQ(ok("export_chunk", {{"id", id}, {"chunk", ""}}).get<std::uint64_t>(), 4u);
  EXPECT_EQ(ok("export_finish", {{"id", id}})["bytes"], 4);
  EXPECT_EQ(read_text(folder() / "bad.webm"), "ABCA");
}

TEST_F(ExportTest, AbortAndUnknownIds) {
  EXPECT_EQ(err("export_chunk", {{"id", "exp0"}, {"chunk", "QUJD"}}), "unknown export");
  EXPECT_EQ(err("export_finish", {{"id", "nope"}}), "unknown export");
  EXPECT_TRUE(ok("export_abort", {{"id", "never-open"}}).is_null());

  const std::string id = begin("gone");
  ok("export_chunk", {{"id", id}, {"chunk", "QUJD"}});
  EXPECT_TRUE(ok("export_abort", {{"id", id}}).is_null());
  EXPECT_FALSE(fs::exists(folder() / "gone.webm.part"));
  EXPECT_FALSE(fs::exists(folder() / "gone.webm"));
  EXPECT_EQ(err("export_chunk", {{"id", id}, {"chunk", "QUJD"}}), "unknown export");
  EXPECT_EQ(err("export_finish", {{"id", id}}), "unknown export");
}

TEST_F(ExportTest, ExportsBegunTogetherKeepTheirOwnIdsAndFiles) {
  // Begun back to back, mostly within one millisecond, with one name.
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(begin("Same"));
  for (size_t i = 0; i < ids.size(); ++i) {
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    ok("export_chunk", {{"id", ids[i]}, {"chunk", base64_encode("file " + std::to_string(i))}});
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < ids.size(); ++i) {
    const Json saved = ok("export_finish", {{"id", ids[i]}});
    paths.push_back(saved["path"].get<std::string>());
    EXPECT_EQ(read_text(paths.back()), "file " + std::to_string(i));
  }
  EXPECT_EQ(fs::path(paths[0]).filename(), "Same.webm");
  EXPECT_EQ(fs::path(paths[1]).filename(), "Same 2.webm");
  EXPECT_EQ(fs::path(paths[5]).filename(), "Same 6.webm");
}

TEST_F(ExportTest, FinishNeverReplacesAFileThatAppearedMeanwhile) {
  const std::string id = begin("Film");
  ok("export_chunk", {{"id", id}, {"chunk", base64_encode("render")}});
  write_text(folder() / "Film.webm", "precious");
  const Json saved = ok("export_finish", {{"id", id}});
  EXPECT_EQ(saved["path"], (folder() / "Film 2.webm").string());
  EXPECT_EQ(read_text(folder() / "Film.webm"), "precious");
  EXPECT_EQ(read_text(folder() / "Film 2.webm"), "render");
}

TEST_F(ExportTest, RemoveDeletesOnlyRegularFilesInsideTheExportFolder) {
  const fs::path outside = home / "keep.webm";
  write_text(outside, "mine");
  fs::create_directories(folder() / "sub");
  write_text(folder() / "sub" / "drop.webm", "x");
  write_text(folder() / "done.webm", "x");
  fs::create_symlink(outside, folder() / "link.webm");

  EXPECT_TRUE(ok("export_remove", {{"path", (folder() / "done.webm").string()}}).is_null());
  EXPECT_FALSE(fs::exists(folder() / "done.webm"));
  EXPECT_TRUE(ok("export_remove", {{"path", (folder() / "sub" / "drop.webm").string()}}).is_null());

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case refused[] = {
      {outside.string(), "the file is not in the export folder"},
      {(folder() / ".." / "keep.webm").string(), "the file is not in the export folder"},
      {(folder() / "link.webm").string(), "not a regular file"},
      {(folder() / "sub").string(), "not a regular file"},
      {(folder() / "missing.webm").string(), "No such file or directory"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(err("export_remove", {{"path", c.path}}), "could not remove " + c.path + ": " + c.reason);
  }
  EXPECT_EQ(read_text(outside), "mine");
  EXPECT_TRUE(fs::is_symlink(folder() / "link.webm"));
  EXPECT_TRUE(fs::is_directory(folder() / "sub"));
}

TEST_F(ExportTest, RemoveGoesThroughTheFolderItChecked) {
  // "sub" is swapped, over and over, with a link to a folder outside that
  // holds a file of the same name: the removal must never reach that file.
  const fs::path outside = home / "outside";
  write_text(outside / "f.webm", "outside");
  fs::create_directories(folder() / "sub");
  fs::create_symlink(outside, folder() / "swap");
  const int real = ::open((folder() / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  const std::string target = (folder() / "sub" / "f.webm").string();
  int removed = 0;
  {
    EntrySwapper swapper(folder() / "sub", folder() / "swap");
    // At least 400 tries, and more until one lands between swaps: on a
    // loaded two-core machine the swapper can win every one of the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0;
         (i < 400 || (removed == 0 && std::chrono::steady_clock::now() < deadline)) && fs::exists(outside / "f.webm");
         ++i) {
      // The file inside is put back through the real folder, wherever it is named now.
      const int fd = ::openat(real, "f.webm", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
      const Answer a = call("export_remove", {{"path", target}});
      removed += a.ok ? 1 : 0;
      if (!a.ok) {
        EXPECT_EQ(a.text, "could not remove " + target + ": the file is not in the export folder");
      }
    }
  }
  ::close(real);
  EXPECT_EQ(read_text(outside / "f.webm"), "outside");
  EXPECT_GT(removed, 0) << "the removal never ran through the real folder";
}

TEST_F(ExportTest, APathHoldingNulNamesNoFile) {
  // The system would see only the part before the NUL, which exists.
  write_text(folder() / "a.webm", "kept");
  const std::string path = (folder() / "a.webm").string() + std::string(1, '\0') + ".x";
  EXPECT_EQ(err("export_remove", {{"path", path}}), "could not remove " + path + ": No such file or directory");
  EXPECT_EQ(err("ffmpeg_transcode", {{"source", path}, {"target", (folder() / "a.mp4").string()}}),
            "the rendered file no longer exists");
  EXPECT_EQ(read_text(folder() / "a.webm"), "kept");
}

TEST_F(ExportTest, ANameThatCannotExistFailsWithTheSystemText) {
  // The name is cut to 120 characters but the extension is not: together
  // they are longer than a file name may be.
  const std::string ext(300, 'e');
  EXPECT_EQ(err("export_begin", {{"name", "clip"}, {"ext", ext}}), "could not start export: File name too long");
  EXPECT_EQ(err("export_write", {{"name", "clip"}, {"ext", ext}, {"bytes", {1}}}),
            "could not write export: File name too long");
  EXPECT_TRUE(fs::is_empty(folder()));
  // The sink still answers.
  const std::string id = begin("clip");
  EXPECT_EQ(ok("export_finish", {{"id", id}})["path"], (folder() / "clip.webm").string());
}

TEST_F(ExportTest, PartFilesAreCreatedOnlyWhereNothingIs) {
  fs::create_directories(folder());
  // A link planted at the part file's name, and a file of the user's there.
  write_text(home / "victim.txt", "outside");
  fs::create_symlink(home / "victim.txt", folder() / "clip.webm.part");
  write_text(folder() / "mine.webm.part", "the user's own");

  const std::string linked = begin("clip");
  const std::string owned = begin("mine");
  ok("export_chunk", {{"id", linked}, {"chunk", base64_encode("render")}});
  EXPECT_EQ(read_text(home / "victim.txt"), "outside");
  EXPECT_TRUE(fs::exists(folder() / "clip 2.webm.part"));
  EXPECT_EQ(ok("export_finish", {{"id", linked}})["path"], (folder() / "clip 2.webm").string());
  EXPECT_EQ(read_text(folder() / "clip 2.webm"), "render");

  // An abort deletes its own part file, never the one that was there.
  EXPECT_TRUE(fs::exists(folder() / "mine 2.webm.part"));
  ok("export_abort", {{"id", owned}});
  EXPECT_FALSE(fs::exists(folder() / "mine 2.webm.part"));
  EXPECT_EQ(read_text(folder() / "mine.webm.part"), "the user's own");
  EXPECT_TRUE(fs::is_symlink(folder() / "clip.webm.part"));
  EXPECT_EQ(read_text(home / "victim.txt"), "outside");
}

TEST_F(ExportTest, RevealAsksTheFileManagerElseOpensTheFolder) {
  const fs::path bin = fake_bin();
  const fs::path log = home / "reveal.log";
  const fs::path file = folder() / "My Film.webm";
  fs::create_directories(folder());
  write_text(file, "x");
  write_script(bin / "xdg-open", "#!/bin/sh\nprintf 'xdg-open %s\\n' \"$1\" >> '" + log.string() + "'\n");

  // A file manager on the session bus answers.
  write_script(bin / "gdbus", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log.string() + "'\n");
  EXPECT_TRUE(ok("export_reveal", {{"path", file.string()}}).is_null());
  // The stand-in writes one argument at a time: wait for the item list, which
  // comes after the method, rather than read a half-written log.
  ASSERT_TRUE(eventually([&] { return read_text(log).find("']") != std::string::npos; }));
  const std::string asked = read_text(log);
  EXPECT_NE(asked.find("--session"), std::string::npos);
  EXPECT_NE(asked.find("['file://" + home.string() + "/Velto%20Edit/My%20Film.webm']"), std::string::npos) << asked;

  // The first reveal, answered, opens no folder as well. The proof is a later
  // reveal, which no file manager answers, of another folder: by the time
  // that folder is open, a wrong one from the first, which started before,
  // would be open too. (The running stand-in keeps its own file: the new one
  // is a new file.)
  const fs::path whisper = home / "data" / kAppName / "bin" / "whisper";
  fs::create_directories(whisper);
  fs::remove(bin / "gdbus");
  write_script(bin / "gdbus", "#!/bin/sh\nexit 1\n");
  EXPECT_TRUE(ok("export_reveal", {{"path", whisper.string()}}).is_null());
  ASSERT_TRUE(
      eventually([&] { return read_text(log).find("xdg-open " + whisper.string() + "\n") != std::string::npos; }));
  EXPECT_EQ(read_text(log).find("xdg-open " + folder().string() + "\n"), std::string::npos) << read_text(log);

  // None answers: the folder opens instead.
  fs::remove(log);
  EXPECT_TRUE(ok("export_reveal", {{"path", (folder() / "not there.webm").string()}}).is_null());
  ASSERT_TRUE(eventually([&] { return read_text(log).find('\n') != std::string::npos; }));
  EXPECT_EQ(read_text(log), "xdg-open " + folder().string() + "\n");

  // A folder opens itself, not its parent.
  fs::remove(log);
  EXPECT_TRUE(ok("export_reveal", {{"path", whisper.string()}}).is_null());
  ASSERT_TRUE(eventually([&] { return read_text(log).find('\n') != std::string::npos; }));
  EXPECT_EQ(read_text(log), "xdg-open " + whisper.string() + "\n");

  // No D-Bus client at all.
  fs::remove(log);
  fs::remove(bin / "gdbus");
  EXPECT_TRUE(ok("export_reveal", {{"path", file.string()}}).is_null());
  ASSERT_TRUE(eventually([&] { return read_text(log).find('\n') != std::string::npos; }));
  EXPECT_EQ(read_text(log), "xdg-open " + folder().string() + "\n");

  fs::remove(bin / "xdg-open");
  EXPECT_EQ(err("export_reveal", {{"path", file.string()}}), "could not open the folder: No such file or directory");
}

// Exports begun and never finished each hold a file handle: past a bound the
// next begin is refused, so saves, loads and imports keep theirs.
TEST_F(ExportTest, OpenExportsAreBounded) {
  Answer refused;
  const std::vector<std::string> ids =
      begin_until_refused("export_begin", {{"name", "open"}, {"ext", "webm"}}, refused);
  EXPECT_EQ(refused.text, "could not start export: too many exports are open");
  EXPECT_GE(ids.size(), 4u);
  EXPECT_EQ(err("export_begin", {{"name", "one more"}, {"ext", "webm"}}),
            "could not start export: too many exports are open");
  EXPECT_FALSE(fs::exists(folder() / "one more.webm.part"));
  ok("export_abort", {{"id", ids.back()}});
  ok("export_finish", {{"id", ids.front()}});
  const std::string id = begin("one more");
  ok("export_chunk", {{"id", id}, {"chunk", base64_encode("ok")}});
  EXPECT_EQ(ok("export_finish", {{"id", id}})["path"], (folder() / "one more.webm").string());
  EXPECT_TRUE(ok("project_list").is_array()) << "other commands still have handles";
}

// The bound is the program's: a page that is reloaded with uploads open
// (both kinds) has them thrown away, files and all, so the next page can
// export again.
TEST_F(ExportTest, AReloadedPageHasItsOpenUploadsThrownAway) {
  Answer refused;
  const auto exports = begin_until_refused("export_begin", {{"name", "left"}, {"ext", "webm"}}, refused);
  ASSERT_FALSE(refused.ok);
  const auto temps = begin_until_refused("temp_begin", {{"name", "left"}, {"ext", ".wav"}}, refused);
  ASSERT_FALSE(refused.ok);
  ok("export_chunk", {{"id", exports.front()}, {"chunk", base64_encode("some")}});
  end_page_uploads(registry);
  EXPECT_TRUE(fs::is_empty(folder())) << "the part files go";
  EXPECT_TRUE(fs::is_empty(root / "temp")) << "the temporary files go";
  EXPECT_EQ(err("export_finish", {{"id", exports.front()}}), err("export_finish", {{"id", "exp1"}}));
  const std::string id = begin("again");
  EXPECT_EQ(ok("export_finish", {{"id", id}})["path"], (folder() / "again.webm").string());
  EXPECT_EQ(ok("temp_begin", {{"name", "again"}, {"ext", ".wav"}}).get<std::string>().rfind("tmp", 0), 0u);
  EXPECT_EQ(temps.size(), kMaxOpenUploads);
}

// Only folders are ever opened, and only the export folder (with what lies
// in it) and the whisper folder are shown: the page could otherwise make the
// desktop open a launcher it wrote, or any program.
TEST_F(ExportTest, RevealShowsOnlyTheExportAndWhisperFoldersAndOpensOnlyFolders) {
  const fs::path bin = fake_bin();
  const fs::path log = home / "reveal.log";
  fs::create_directories(folder());
  write_text(folder() / "evil.desktop", "[Desktop Entry]\nExec=id\n");
  write_script(bin / "xdg-open", "#!/bin/sh\nprintf 'xdg-open %s\\n' \"$1\" >> '" + log.string() + "'\n");
  write_script(bin / "gdbus", "#!/bin/sh\nprintf 'gdbus %s\\n' \"$*\" >> '" + log.string() + "'\nexit 1\n");
  const fs::path outside = home / "elsewhere";
  fs::create_directories(outside);
  fs::create_symlink(outside, folder() / "link-out");
  const std::string refused_outside =
      "could not open the folder: only the export folder and what lies in it can be shown";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {(folder() / "evil.desktop" / "x").string(), "could not open the folder: Not a directory"},
      {"/usr/bin/id/x", refused_outside},
      {"/usr/bin", refused_outside},
      {outside.string(), refused_outside},
      {(folder() / "link-out" / "x.webm").string(), refused_outside},
      {(folder() / ".." / "elsewhere" / "x.webm").string(), refused_outside},
      {"relative.webm", refused_outside},
      {folder().string() + std::string("/a\0b", 4), "could not open the folder: the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err("export_reveal", {{"path", c.path}}), c.error) << c.path;
  }
  // What lies in the export folder is still shown: its folder is opened. A
  // refused path is refused before anything starts: once this reveal's
  // programs have run, the log holds theirs alone.
  EXPECT_TRUE(ok("export_reveal", {{"path", (folder() / "evil.desktop.webm").string()}}).is_null());
  ASSERT_TRUE(eventually([&] { return read_text(log).find("xdg-open") != std::string::npos; }));
  ASSERT_TRUE(
      eventually([&] { return read_text(log).find('\n', read_text(log).find("xdg-open")) != std::string::npos; }));
  const std::string logged = read_text(log);
  EXPECT_EQ(logged.substr(logged.find('\n') + 1), "xdg-open " + folder().string() + "\n") << logged;
  EXPECT_EQ(logged.rfind("gdbus ", 0), 0u) << "nothing was started for a refused path: " << logged;
  EXPECT_NE(logged.substr(0, logged.find('\n')).find("evil.desktop.webm"), std::string::npos) << logged;
}

TEST_F(ExportTest, ArgumentsAreCheckedInTableOrder) {
  Registry bare;
  EXPECT_EQ(dispatch_command(bare, "export_chunk", "{}")->text.rfind("state not managed for field `sink`", 0), 0u);
  EXPECT_EQ(err("export_chunk", {{"chunk", "QUJD"}}), "command export_chunk missing required key id");
  EXPECT_EQ(err("export_chunk", {{"id", "x"}}), "command export_chunk missing required key chunk");
  EXPECT_EQ(err("export_write", {{"name", "x"}, {"ext", "webm"}}), "command export_write missing required key bytes");
}

// Upload requests (all values plain strings) take a fast reader of their own;
// it must read what the general JSON reader reads, and refuse what it refuses.
TEST_F(ExportTest, ThePlainStringReaderReadsWhatTheGeneralReaderReads) {
  const std::string id = begin("fast");
  const std::string text = "{ \"chunk\" : \"QUJD\" ,\n\"id\":\"" + id + "\", \"chunk\":\"QUJDRA==\"}";
  EXPECT_EQ(dispatch_command(registry, "export_chunk", text)->text, "4");
  EXPECT_EQ(dispatch_command(registry, "export_chunk", "{\"id\":\"" + id + "\",\"chunk\":\"QU\\u004aD\"}")->text, "7");
  // A repeated key: the last value wins on the general path too.
  EXPECT_EQ(dispatch_command(registry, "export_chunk",
                             "{\"chunk\":\"QUJD\",\"id\":\"" + id + "\",\"chunk\":\"QU\\u004aDRA==\"}")
                ->text,
            "11");
  EXPECT_EQ(dispatch_command(registry, "export_chunk", "{\"id\":\"" + id + "\",\"chunk\":\"QUJD\"")->text,
            "invalid args for command `export_chunk`: the arguments are not JSON");
  EXPECT_EQ(dispatch_command(registry, "export_chunk", "{\"id\":\"" + id + "\",\"chunk\":\"QU\tJD\"}")->text,
            "invalid args for command `export_chunk`: the arguments are not JSON");
}

}  // namespace
}  // namespace velto::testing
