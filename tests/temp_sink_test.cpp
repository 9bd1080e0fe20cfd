/*
 * Exercises the temp sink commands through the fixture's command calls. temp_begin opens a file in
 * the data folder's temp subfolder and answers an id that starts with tmp. temp_chunk appends
 * base64-decoded bytes and answers their count. temp_finish closes the upload and answers its
 * path, temp_abort drops an open upload together with its file, and temp_discard removes a
 * finished file. The tests check that the file name joins a sanitised name, the id's text after
 * tmp and the extension. They also check that bad extensions and a blocked folder are refused,
 * that open uploads are bounded, and that discard leaves outside files, subfolders and link
 * targets alone.
 */
#include <sys/stat.h>

#include "base64.h"
#include "host_test_support.h"

namespace velto::testing {
namespace {

class TempSinkTest : public HostTest {
 protected:
  fs::path temp() const { return root / "temp"; }
  std::string begin(const std::string& name, const std::string& ext = ".wav") {
    // Answers the upload id; ok also fails the test when the command reports an error.
    return ok("temp_begin", {{"name", name}, {"ext", ext}}).get<std::string>();
  }
  // The one file of the temp folder whose name starts with `prefix`.
  std::string only_file() const {
    // Lists every entry of the temp folder and expects exactly one, so each test must leave a
    // single entry before calling it. An empty folder answers an empty name, so the comparison
    // fails instead of indexing past the end.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : names[0];
  }
};

TEST_F(TempSinkTest, FileAndIdShareTheMilliseconds) {
  // The folder is absent before the first begin, so this also shows that temp_begin creates it.
  EXPECT_FALSE(fs::exists(temp()));
  const std::string id = begin("transcribe-0123456789abcdef");
  // rfind at position 0 matches only at the start, so this asserts the tmp prefix; the rest of the
  // id reappears in the file name.
  ASSERT_EQ(id.rfind("tmp", 0), 0u);
  const std::string ms = id.substr(3);
  // For an id tmp<digits> the file is transcribe-0123456789abcdef-<digits>.wav: sanitised name, a
  // dash, the id's text after tmp, then the extension exactly as given.
  EXPECT_EQ(only_file(), "transcribe-0123456789abcdef-" + ms + ".wav");
  struct stat st {};
  ASSERT_EQ(::stat(temp().c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits; 0700 lets only the owner list or enter the
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the temp folder is private";
}

TEST_F(TempSinkTest, NamesAreSanitisedAndExtensionsKeptVerbatim) {
  struct Case {
    const char* name;
    const char* ext;
    const char* stem;  // before "-<ms>"
    const char* tail;  // after "<ms>"
  };
  // Each row traces the sanitiser. The space and dot of "my clip.wav" become dashes, each slash or
  // backslash becomes a dash, and an empty name gives an empty stem. The non-ASCII runs on either
  // side of the underscore each become one dash. The extension keeps its case and its leading dot,
  // or its lack of one.
  const Case cases[] = {
      {"my clip.wav", ".wav", "my-clip-wav", ".wav"},
      {"caf\xC3\xA9_\xF0\x9F\x8E\xA4", ".wav", "caf-_-", ".wav"},
      {"", ".wav", "", ".wav"},
      {"a/b\\c", "wav", "a-b-c", "wav"},
      {"x", ".WAV", "x", ".WAV"},
  };
  for (const auto& c : cases) {
    const std::string id = begin(c.name, c.ext);
    // Finishing closes the upload, so the removal below leaves no open handle behind.
    ok("temp_finish", {{"id", id}});
    EXPECT_EQ(only_file(), std::string(c.stem) + "-" + id.substr(3) + c.tail) << c.name;
    // Each iteration starts from an absent folder, so only_file sees this case's single file.
    fs::remove_all(temp());
  }
}

TEST_F(TempSinkTest, ExtensionsThatLeaveTheFolderAreRefused) {
  // Also control characters: a line break would end up in a file name.
  // And what would read otherwise than it is (see the export sink's test).
  for (const char* ext : {"/../../escape", ".wav\n", ".w\rav", "\t.wav", ".wav\x1b", ".wav\x7f", ".wa\u0085v",
                          ".wav\u2028", ".\u202Evaw", ".w\u200Bav", " .wav", ".wav ", "", ".", "..", ".w\\av"}) {
    // Path climbing, stray whitespace, an empty extension, a lone dot, a double dot, a backslash,
    // and control, invisible or direction-changing characters all get the same message.
    EXPECT_EQ(err("temp_begin", {{"name", "x"}, {"ext", ext}}), "could not create temp file: invalid extension") << ext;
  }
  // The leading dot makes each entry look like a normal extension, so only its characters can
  // cause the refusal.
  for (const std::string& ext : kNotLettersAndDigits) {
    EXPECT_EQ(err("temp_begin", {{"name", "x"}, {"ext", "." + ext}}), "could not create temp file: invalid extension")
        << ext;
  }
  // The raw JSON text lets the parser itself produce the NUL; a C++ literal holding that byte
  // would end there when passed as a const char*.
  EXPECT_EQ(dispatch_command(registry, "temp_begin", R"({"name":"x","ext":".wa\u0000v"})")->text,
            "could not create temp file: invalid extension");
  // is_empty would throw if the folder were missing, so the folder is created even though every
  // extension was refused.
  EXPECT_TRUE(fs::is_empty(temp()));
}

// Uploads never finished each hold a file handle: past a bound the next
// begin is refused, and an upload can be thrown away with its file.
TEST_F(TempSinkTest, OpenFilesAreBoundedAndCanBeAborted) {
  Answer refused;
  // The returned ids are the begins that succeeded, and refused holds the answer that failed, as
  // the checks below use them.
  const std::vector<std::string> ids = begin_until_refused("temp_begin", {{"name", "open"}, {"ext", ".wav"}}, refused);
  EXPECT_EQ(refused.text, "could not create temp file: too many temporary files are open");
  ASSERT_GE(ids.size(), 4u);
  size_t files = 0;
  // Only regular files are counted; one file per accepted id shows that the refused begin created
  // none.
  for (const auto& e : fs::directory_iterator(temp())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, ids.size()) << "a refused begin leaves no file";

  // The first upload's file name follows the same rule: name, dash, the id's text after tmp, then
  // the extension.
  const fs::path aborted = temp() / ("open-" + ids[0].substr(3) + ".wav");
  ASSERT_TRUE(fs::exists(aborted));
  // A chunk is written first, so abort is shown to remove a file that has content.
  ok("temp_chunk", {{"id", ids[0]}, {"chunk", base64_encode("part")}});
  EXPECT_TRUE(ok("temp_abort", {{"id", ids[0]}}).is_null());
  EXPECT_FALSE(fs::exists(aborted));
  // After abort the id is forgotten: a chunk fails as for any unknown id, and a second abort still
  // answers null instead of an error.
  EXPECT_EQ(err("temp_chunk", {{"id", ids[0]}, {"chunk", "QUJD"}}), "unknown temp file");
  EXPECT_TRUE(ok("temp_abort", {{"id", ids[0]}}).is_null()) << "an id that is not open answers null";
  // An id that was never handed out here is answered with null as well.
  EXPECT_TRUE(ok("temp_abort", {{"id", "tmp1"}}).is_null());

  // The aborted upload freed a slot, so this begin succeeds despite the bound. Finishing without
  // any chunk leaves an empty file.
  const std::string id = begin("more");
  EXPECT_EQ(read_text(ok("temp_finish", {{"id", id}}).get<std::string>()), "");
}

TEST_F(TempSinkTest, TempFolderThatCannotBeCreated) {
  // A regular file sits where the folder belongs, so creating the folder fails and the message
  // carries the system's error text.
  write_text(temp(), "a file in the way");
  EXPECT_EQ(err("temp_begin", {{"name", "x"}, {"ext", ".wav"}}), "could not create temp folder: Not a directory");
}

TEST_F(TempSinkTest, ChunksAnswerTheirOwnSizeAndFinishAnswersThePath) {
  const std::string id = begin("audio");
  // 2097152 bytes encode to 2796204 base64 characters, so one chunk that large must be accepted
  // and answered with its decoded size.
  const std::string big(2097152, 'a');
  EXPECT_EQ(ok("temp_chunk", {{"id", id}, {"chunk", base64_encode(big)}}).get<std::uint64_t>(), 2097152u);
  EXPECT_EQ(ok("temp_chunk", {{"id", id}, {"chunk", base64_encode("tail")}}).get<std::uint64_t>(), 4u);
  // QUJD= has five characters, not a multiple of four, so decoding fails. The read below shows
  // this failed chunk wrote nothing.
  EXPECT_EQ(err("temp_chunk", {{"id", id}, {"chunk", "QUJD="}}), "bad audio chunk: invalid length");
  const std::string path = ok("temp_finish", {{"id", id}}).get<std::string>();
  EXPECT_EQ(path, (temp() / ("audio-" + id.substr(3) + ".wav")).string());
  EXPECT_EQ(read_text(path), big + "tail");

  // finish both closes and forgets the id, so later chunks and a second finish fail.
  EXPECT_EQ(err("temp_chunk", {{"id", id}, {"chunk", "QUJD"}}), "unknown temp file");
  EXPECT_EQ(err("temp_finish", {{"id", id}}), "unknown temp file");
  // Decoding runs before the id lookup. With an unknown id and bad base64, the decoding error
  // wins: the space at offset 3 is symbol 32. Valid base64 with the same id gives unknown temp
  // file.
  EXPECT_EQ(err("temp_chunk", {{"id", "tmp1"}, {"chunk", "not base64!"}}),
            "bad audio chunk: invalid symbol 32 at offset 3");
  EXPECT_EQ(err("temp_chunk", {{"id", "tmp1"}, {"chunk", "QUJD"}}), "unknown temp file");
}

TEST_F(TempSinkTest, FilesBegunInOneMillisecondStayApart) {
  std::vector<std::string> ids;
  // Five begins in a tight loop are likely to share a millisecond, yet the ids and files must
  // still differ.
  for (int i = 0; i < 5; ++i) ids.push_back(begin("same"));
  for (size_t i = 0; i < ids.size(); ++i) {
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    // Distinct content per upload makes any mix-up of handles show at finish.
    ok("temp_chunk", {{"id", ids[i]}, {"chunk", base64_encode("file " + std::to_string(i))}});
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(read_text(ok("temp_finish", {{"id", ids[i]}}).get<std::string>()), "file " + std::to_string(i));
  }
}

TEST_F(TempSinkTest, DiscardDeletesOnlyFilesOfTheTempFolder) {
  const std::string id = begin("gone");
  const std::string path = ok("temp_finish", {{"id", id}}).get<std::string>();
  const fs::path outside = home / "keep.wav";
  write_text(outside, "mine");
  fs::create_directories(temp() / "folder");
  // The link lies inside the temp folder but points at the file outside it.
  fs::create_symlink(outside, temp() / "link.wav");

  EXPECT_TRUE(ok("temp_discard", {{"path", path}}).is_null());
  EXPECT_FALSE(fs::exists(path));
  for (const fs::path& p :
       {outside, temp() / ".." / ".." / ".." / "keep.wav", temp() / "folder", temp() / "missing.wav", fs::path("")}) {
    // Each of these answers null and removes nothing: an outside path, one that climbs out through
    // .., a subfolder, a missing file and an empty path.
    EXPECT_TRUE(ok("temp_discard", {{"path", p.string()}}).is_null()) << p;
  }
  EXPECT_EQ(read_text(outside), "mine");
  EXPECT_TRUE(fs::is_directory(temp() / "folder"));
  // A link inside the folder goes; what it points to stays.
  EXPECT_TRUE(ok("temp_discard", {{"path", (temp() / "link.wav").string()}}).is_null());
  // is_symlink looks at the link itself without following it; the next line checks that the target
  // kept its content.
  EXPECT_FALSE(fs::is_symlink(temp() / "link.wav"));
  EXPECT_EQ(read_text(outside), "mine");
}

}  // namespace
}  // namespace velto::testing
