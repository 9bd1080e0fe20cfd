#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "media_library.h"
#include "process.h"
#include "test_support.h"

namespace velto::testing {
namespace {

class MediaTest : public DataDirTest {
 protected:
  // Each byte goes into the array as a number from 0 to 255; iterating as unsigned char keeps
  // bytes above 0x7F from becoming negative.
  Json import_bytes(const std::string& name, const std::string& content) {
    Json bytes = Json::array();
    for (unsigned char c : content) bytes.push_back(c);
    return ok("media_import", {{"name", name}, {"bytes", bytes}});
  }
  // Counts every entry directly in root/media, files and folders alike, without descending into
  // sub-folders.
  size_t media_files() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "media")) ++n;
    return n;
  }
};

TEST(MediaKey, KnownVectors) {
  // The empty-content key fixed here is also the name of the stored empty file in a later test.
  EXPECT_EQ(media_key(""), "76be999e3e25b2a0");
  EXPECT_EQ(media_key("abc"), "1fb931da326f564f");
  // Streaming and whole-buffer hashing agree across block and tail boundaries.
  std::string big(3 * 1024 * 1024 + 13, '\0');
  // The length is 3 MiB plus 13 bytes, so it spans whole blocks and leaves a tail; the pattern
  // mixes the index with its high bits, and dropping the first byte must change the key.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 7));
  EXPECT_EQ(media_key(big).size(), 16u);
  EXPECT_NE(media_key(big), media_key(big.substr(1)));
}

TEST(MediaExtension, Table) {
  // Only the last dot-suffix counts, lowered to lower case; an empty suffix, a dot in a folder
  // name, a leading-dot name or a space gives "bin". A six-letter "backup" gives "bin" while five
  // digits pass, so the length is bounded; one non-ASCII tail still yields "mkk", and a trailing
  // slash is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "mp4"},
      {"CLIP.JPEG", "jpeg"},
      {"clip", "bin"},
      {"clip.", "bin"},
      {"clip.backup", "bin"},
      {"clip.mp4~", "bin"},
      {".profile", "bin"},
      {"a.tar.gz", "gz"},
      {"dir.x/clip", "bin"},
      {"dir/clip.WebM", "webm"},
      {"x.m p4", "bin"},
      {"x.caf\xC3\xA9", "bin"},
      {"x.MK\xE2\x84\xAA", "mkk"},
      {"", "bin"},
      {"/", "bin"},
      {"x.12345", "12345"},
      {"..", "bin"},
      {"clip.mp4/", "mp4"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(media_extension(name), ext) << name;
}

TEST_F(MediaTest, ImportBytesStoresOnceByKeyAndExtension) {
  const Json a = import_bytes("a.mp4", "same content");
  // The extension is part of the stored name, so .mp4 and .MP4 share one file while .mov adds a
  // second, giving 2 files.
  const Json b = import_bytes("B.MP4", "same content");
  EXPECT_EQ(a["key"], b["key"]);
  EXPECT_EQ(a["path"], b["path"]);
  EXPECT_EQ(a["name"], "a.mp4");
  EXPECT_EQ(b["name"], "B.MP4");
  EXPECT_EQ(a["bytes"], 12);
  const Json c = import_bytes("clip.mov", "same content");
  EXPECT_EQ(c["key"], a["key"]);
  EXPECT_NE(c["path"], a["path"]);
  EXPECT_EQ(media_files(), 2u);

  // Empty content is still stored: a name without a suffix takes "bin", and a zero-byte file is
  // written.
  const Json empty = import_bytes("nothing", "");
  EXPECT_EQ(empty["key"], "76be999e3e25b2a0");
  EXPECT_EQ(empty["bytes"], 0);
  EXPECT_EQ(empty["path"], (root / "media" / "76be999e3e25b2a0.bin").string());
  EXPECT_TRUE(fs::exists(root / "media" / "76be999e3e25b2a0.bin"));
}

TEST_F(MediaTest, ImportPathCopiesTheFile) {
  const fs::path src = home / "src" / "Holiday Clip.MP4";
  // Over 5 MiB so the copy spans several read blocks; the pattern changes with the index, so a
  // misplaced block changes the content.
  std::string content(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 9));
  write_text(src, content);

  const Json first = ok("media_import_path", {{"path", src.string()}});
  EXPECT_EQ(first["key"], media_key(content));
  EXPECT_EQ(first["name"], "Holiday Clip.MP4");
  EXPECT_EQ(first["bytes"], content.size());
  const fs::path stored = root / "media" / (first["key"].get<std::string>() + ".mp4");
  EXPECT_EQ(first["path"], stored.string());
  EXPECT_EQ(read_text(stored), content);

  // added tells whether this import created the library file.
  EXPECT_EQ(first["added"], true);

  // The same file again: same answer, nothing rewritten, nothing added.
  const auto before = fs::last_write_time(stored);
  Json second = ok("media_import_path", {{"path", src.string()}});
  EXPECT_EQ(second["added"], false);
  // Setting added back to true lets the rest of the answer be compared whole with the first one.
  second["added"] = true;
  EXPECT_EQ(second, first);
  // An unchanged modification time shows the stored file was not rewritten.
  EXPECT_EQ(fs::last_write_time(stored), before);
  EXPECT_EQ(media_files(), 1u);

  // Bytes and path imports of one content agree on the key.
  EXPECT_EQ(import_bytes("x.mp4", content)["path"], first["path"]);
}

TEST_F(MediaTest, ImportPathFailures) {
  fs::create_directories(home / "folder.mp4");
  // A folder named like a media file counts as no file, and a relative path is reported as given.
  EXPECT_EQ(err("media_import_path", {{"path", (home / "folder.mp4").string()}}),
            "no such file: " + (home / "folder.mp4").string());
  EXPECT_EQ(err("media_import_path", {{"path", "relative/missing.mp4"}}), "no such file: relative/missing.mp4");

  // The media folder replaced by a file: storing fails, the source is untouched.
  write_text(home / "ok.webm", "data");
  fs::remove_all(root / "media");
  // With a plain file where the folder should be, storing fails and the system's error text
  // follows the prefix.
  write_text(root / "media", "blocker");
  const std::string text = err("media_import_path", {{"path", (home / "ok.webm").string()}});
  EXPECT_EQ(text, "could not store media: Not a directory");
  EXPECT_EQ(read_text(home / "ok.webm"), "data");
}

TEST_F(MediaTest, APathHoldingNulNamesNoFile) {
  // The system would see only the part before the NUL, which exists.
  write_text(home / "a.webm", "data");
  const std::string path = (home / "a.webm").string() + std::string(1, '\0') + "junk";
  EXPECT_EQ(err("media_import_path", {{"path", path}}), "no such file: " + path);
  // Nothing stored shows the file before the NUL was not read either.
  EXPECT_EQ(media_files(), 0u);
}

TEST_F(MediaTest, ImportPathNameOfALinkAndOfAnUnusualName) {
  write_text(home / "real.wav", "RIFF");
  fs::create_symlink(home / "real.wav", home / "link.WAV");
  // The answer carries the link's own name and its extension, but the library holds a regular copy
  // of the target's content.
  const Json j = ok("media_import_path", {{"path", (home / "link.WAV").string()}});
  EXPECT_EQ(j["name"], "link.WAV");
  EXPECT_TRUE(fs::is_regular_file(root / "media" / (j["key"].get<std::string>() + ".wav")));
  EXPECT_FALSE(fs::is_symlink(root / "media" / (j["key"].get<std::string>() + ".wav")));

  write_text(home / "odd\xFFname.png", "img");
  const Answer a = call("media_import_path", {{"path", std::string((home / "odd\xFFname.png").string())}});
  // A path that is not UTF-8 cannot even be sent as JSON text; the bytes are replaced on the way in.
  EXPECT_FALSE(a.ok);
}

TEST_F(MediaTest, AShortLibraryFileIsReplacedAndAFullOneReused) {
  const std::string content(100000, 'q');
  write_text(home / "v.webm", content);
  const std::string key = media_key(content);
  const fs::path stored = root / "media" / (key + ".webm");

  write_text(stored, content.substr(0, 100));  // left by a write that was cut short
  // A stored file shorter than the source is overwritten with the full content.
  ok("media_import_path", {{"path", (home / "v.webm").string()}});
  EXPECT_EQ(read_text(stored), content);

  // With the full file in place, a bytes import reuses the same path and leaves the content as it
  // was.
  const Json bytes_again = import_bytes("v.webm", content);
  EXPECT_EQ(bytes_again["path"], stored.string());
  EXPECT_EQ(read_text(stored), content);

  // A folder at the stored path is left alone.
  const std::string other = "other content";
  const fs::path folder = root / "media" / (media_key(other) + ".bin");
  fs::create_directories(folder);
  // The answer still names the folder's path though nothing was written there.
  EXPECT_EQ(import_bytes("o", other)["path"], folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(MediaTest, AFailedCopyLeavesNoLibraryFile) {
  const std::string content(64 * 1024, 'z');
  write_text(home / "big.webm", content);
  std::string text, text2;
  {
    // Inside this scope a 1024-byte file limit is in force, so both the 64 KiB copy and the
    // 4096-byte import fail while writing.
    FileSizeLimit limit(1024);
    text = err("media_import_path", {{"path", (home / "big.webm").string()}});
    text2 = err("media_import", {{"name", "b.webm"}, {"bytes", Json(std::vector<int>(4096, 1))}});
    // The deleted temporary file is closed too: held open, it would keep its space.
    EXPECT_EQ(open_deleted_files(".import-"), 0u);
  }
  EXPECT_EQ(text, "could not store media: File too large");
  EXPECT_EQ(text2, "could not store media: File too large");
  // Neither failure leaves a partial file in the library.
  EXPECT_EQ(media_files(), 0u);
  // The next import succeeds and stores the whole content.
  const Json j = ok("media_import_path", {{"path", (home / "big.webm").string()}});
  EXPECT_EQ(read_text(j["path"].get<std::string>()), content);
}

TEST_F(MediaTest, MediaPathChecksAndLooksUp) {
  write_text(root / "media" / "0123ABCDEF.MP4", "x");
  EXPECT_EQ(ok("media_path", {{"key", "0123ABCDEF"}, {"ext", "MP4"}}), (root / "media" / "0123ABCDEF.MP4").string());
  // Lookup is by exact name: the key and extension in another case find nothing and answer null,
  // not an error.
  EXPECT_EQ(ok("media_path", {{"key", "0123abcdef"}, {"ext", "mp4"}}), nullptr);
  // Both parts are checked: a key with letters outside hex, or a dot or slash in key or extension,
  // is refused.
  EXPECT_EQ(err("media_path", {{"key", "xyz"}, {"ext", "mp4"}}), "invalid media key");
  EXPECT_EQ(err("media_path", {{"key", "ab"}, {"ext", "m.p4"}}), "invalid media key");
  EXPECT_EQ(err("media_path", {{"key", "../../x"}, {"ext", "mp4"}}), "invalid media key");
  EXPECT_EQ(err("media_path", {{"key", "ab"}, {"ext", "/etc"}}), "invalid media key");
  // Empty texts pass the check; "media/." is the folder itself, and a folder counts.
  EXPECT_EQ(ok("media_path", {{"key", ""}, {"ext", ""}}), (root / "media" / ".").string());
}

TEST_F(MediaTest, DiscardTakesBackOneStoredFile) {
  write_text(home / "refused.mp4", "not a video");
  write_text(home / "kept.mp4", "another");
  const Json refused = ok("media_import_path", {{"path", (home / "refused.mp4").string()}});
  const Json kept = ok("media_import_path", {{"path", (home / "kept.mp4").string()}});
  const std::string key = refused["key"];
  // Only the named key and extension are removed; the other import keeps its file.
  EXPECT_EQ(ok("media_discard", {{"key", key}, {"ext", "mp4"}}), true);
  EXPECT_FALSE(fs::exists(refused["path"].get<std::string>()));
  EXPECT_TRUE(fs::exists(kept["path"].get<std::string>()));
  // nothing there (any more): false, not an error
  EXPECT_EQ(ok("media_discard", {{"key", key}, {"ext", "mp4"}}), false);
  // the key names the file again after the next import
  EXPECT_EQ(ok("media_import_path", {{"path", (home / "refused.mp4").string()}})["added"], true);
  // names that could reach outside the media folder, or name the folder itself
  for (const auto& [k, e] : std::vector<std::pair<std::string, std::string>>{
           {"../../x", "mp4"}, {"ab", "/etc"}, {"ab", "m.p4"}, {"", ""}, {"ab", ""}, {"", "mp4"}}) {
    // Unlike media_path, discard refuses an empty key or extension, so the media folder itself is
    // never removed, as the check after the loop shows.
    EXPECT_EQ(err("media_discard", {{"key", k}, {"ext", e}}), "invalid media key") << k << "." << e;
  }
  EXPECT_TRUE(fs::exists(root / "media"));
}

TEST_F(MediaTest, SweepRemovesFilesNoKeyNames) {
  write_text(root / "media" / "0123456789abcdef.mp4", "x");
  write_text(root / "media" / "0123456789abcdef.bin", "x");
  write_text(root / "media" / "fedcba9876543210.wav", "x");
  write_text(root / "media" / "a.tar.gz", "x");
  fs::create_directories(root / "media" / "sub");
  write_text(root / "media" / "sub" / "inner.mp4", "x");

  // A file is kept when the name before its last dot is listed, whatever its extension, so "a.tar"
  // keeps "a.tar.gz"; only the unlisted wav goes, answering 1.
  EXPECT_EQ(ok("media_sweep", {{"keep", {"0123456789abcdef", "a.tar"}}}), 1);
  EXPECT_TRUE(fs::exists(root / "media" / "0123456789abcdef.mp4"));
  EXPECT_TRUE(fs::exists(root / "media" / "0123456789abcdef.bin"));
  EXPECT_TRUE(fs::exists(root / "media" / "a.tar.gz"));
  EXPECT_FALSE(fs::exists(root / "media" / "fedcba9876543210.wav"));

  // Keys are compared exactly, so the upper-case key keeps nothing: the three remaining top-level
  // files go, while the sub folder and its file are not touched.
  EXPECT_EQ(ok("media_sweep", {{"keep", {"0123456789ABCDEF"}}}), 3);
  EXPECT_TRUE(fs::exists(root / "media" / "sub" / "inner.mp4"));
  // Nothing left to remove answers 0.
  EXPECT_EQ(ok("media_sweep", {{"keep", Json::array()}}), 0);

  fs::remove_all(root / "media");
  // A missing media folder also answers 0, not an error.
  EXPECT_EQ(ok("media_sweep", {{"keep", Json::array()}}), 0);
}

// Ogg sound plays in the web view only rewrapped into WebM: the library keeps
// the WebM, under the key of the file chosen, and a second import reuses it.
TEST_F(MediaTest, OggSoundIsRewrappedIntoWebm) {
  // The test makes a real Opus file with ffmpeg, so it cannot run without one.
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path src = home / "Voice Note.opus";
  ProcessOutput made;
  ASSERT_FALSE(run_process("/usr/bin/ffmpeg",
                           {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libopus", src.string()},
                           made));
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const Json first = ok("media_import_path", {{"path", src.string()}});
  // The key comes from the bytes of the chosen source file, while the stored extension is webm.
  const fs::path stored = root / "media" / (media_key(read_text(src)) + ".webm");
  EXPECT_EQ(first["name"], "Voice Note.opus");
  EXPECT_EQ(first["path"], stored.string());
  EXPECT_EQ(first["bytes"], fs::file_size(stored));
  EXPECT_EQ(first["added"], true);
  // The first four stored bytes must match a fixed signature, which a plain copy of the Ogg source
  // would not.
  EXPECT_EQ(read_text(stored).substr(0, 4), "\x1a\x45\xdf\xa3");

  Json second = ok("media_import_path", {{"path", src.string()}});
  EXPECT_EQ(second["added"], false);
  second["added"] = true;
  EXPECT_EQ(second, first);
  EXPECT_EQ(media_files(), 1u);
}

// An ffmpeg that fails: its own words in the error, and nothing stored.
TEST_F(MediaTest, OggSoundThatCannotBeRewrappedLeavesNothing) {
  EnvGuard env;
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  // The script writes one line to stderr and exits 1; the error carries that line without its
  // newline.
  write_text(bin / "ffmpeg", "#!/bin/sh\nprintf 'no muxer here\\n' >&2\nexit 1\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  env.set("PATH", bin.string());
  // The content is not real Ogg, yet the error shows the file was sent to the rewrap step.
  write_text(home / "song.ogg", "OggS not really");
  EXPECT_EQ(err("media_import_path", {{"path", (home / "song.ogg").string()}}),
            "could not rewrap the sound of the Ogg file: no muxer here");
  EXPECT_EQ(media_files(), 0u);
}

}  // namespace
}  // namespace velto::testing
