#include "host_test_support.h"
#include "process.h"

namespace velto::testing {
namespace {

class FfmpegTest : public HostTest {
 protected:
  fs::path folder() {
    const fs::path f = home / "Velto Edit";
    fs::create_directories(f);
    return f;
  }
};

TEST_F(FfmpegTest, ConvertsARealWebmToH264AndAac) {
  const fs::path webm = folder() / "clip.webm";
  const fs::path mp4 = folder() / "clip.mp4";
  ProcessOutput made;
  ASSERT_FALSE(run_process("/usr/bin/ffmpeg",
                           {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libvpx", "-c:a", "libopus",
                            webm.string()},
                           made));
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const Json info = ok("ffmpeg_check");
  EXPECT_EQ(info.dump(), dump_compact(Json{{"found", true}, {"path", info["path"]}, {"version", info["version"]}}));
  EXPECT_TRUE(info["found"].get<bool>());
  EXPECT_TRUE(fs::is_regular_file(info["path"].get<std::string>()));
  EXPECT_EQ(info["version"].get<std::string>().rfind("ffmpeg version ", 0), 0u) << info;
  EXPECT_EQ(info["version"].get<std::string>().find('\n'), std::string::npos);

  EXPECT_EQ(ok("ffmpeg_transcode", {{"source", webm.string()}, {"target", mp4.string()}}), mp4.string());
  ProcessOutput probe;
  ASSERT_FALSE(run_process("/usr/bin/ffprobe",
                           {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", mp4.string()}, probe));
  EXPECT_EQ(probe.out, "h264\naac\n");
  EXPECT_TRUE(fs::exists(webm)) << "the source stays";
}

TEST_F(FfmpegTest, VersionIsTheFirstLineWithoutItsLineEnd) {
  const fs::path bin = fake_bin();
  struct Case {
    const char* printed;
    const char* version;
  };
  const Case cases[] = {
      {"ffmpeg version 9.9-test Copyright\\r\\nbuilt with gcc\\r\\n", "ffmpeg version 9.9-test Copyright"},
      {"one line only", "one line only"},
      {"", ""},
      {"\\nsecond", ""},
      {"bad \\377 byte\\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    write_script(bin / "ffmpeg", std::string("#!/bin/sh\nprintf '") + c.printed + "'\nexit 3\n");
    const Json info = ok("ffmpeg_check");
    EXPECT_EQ(info["path"], (bin / "ffmpeg").string());
    EXPECT_EQ(info["version"], c.version) << c.printed;
  }
}

TEST_F(FfmpegTest, FailedConversionReportsTheLastFourLinesLastFirst) {
  const fs::path bin = fake_bin();
  const fs::path args_log = home / "args.log";
  write_script(bin / "ffmpeg", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_log.string() +
                                   "'\nprintf 'a\\nb\\r\\nc\\nd\\ne\\n' >&2\nexit 1\n");
  const fs::path source = folder() / "in put.webm";
  write_text(source, "webm");
  const std::string target = (folder() / "in put.mp4").string();
  EXPECT_EQ(err("ffmpeg_transcode", {{"source", source.string()}, {"target", target}}),
            "ffmpeg could not convert the file: e | d | c | b");
  EXPECT_EQ(read_text(args_log), "-y\n-i\n" + source.string() +
                                     "\n-c:v\nlibx264\n-preset\nveryfast\n-crf\n18\n-pix_fmt\nyuv420p\n-c:a\naac\n-b:a\n"
                                     "192k\n-movflags\n+faststart\n" +
                                     target + "\n");

  write_script(bin / "ffmpeg", "#!/bin/sh\nprintf 'only\\n' >&2\nexit 2\n");
  EXPECT_EQ(err("ffmpeg_transcode", {{"source", source.string()}, {"target", target}}),
            "ffmpeg could not convert the file: only");
  write_script(bin / "ffmpeg", "#!/bin/sh\nexit 2\n");
  EXPECT_EQ(err("ffmpeg_transcode", {{"source", source.string()}, {"target", target}}),
            "ffmpeg could not convert the file: ");
}

TEST_F(FfmpegTest, AFileThatCannotBeRun) {
  const fs::path bin = fake_bin();
  const fs::path source = folder() / "a.webm";
  write_text(source, "webm");
  const Json args = {{"source", source.string()}, {"target", (folder() / "a.mp4").string()}};
  struct Case {
    const char* content;
    mode_t mode;
    const char* reason;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", 0644, "Permission denied"},
      {"not a program at all\n", 0755, "Exec format error"},
  };
  for (const auto& c : cases) {
    write_script(bin / "ffmpeg", c.content, c.mode);
    const Json info = ok("ffmpeg_check");
    EXPECT_EQ(info.dump(), dump_compact(Json{{"found", true}, {"path", (bin / "ffmpeg").string()}, {"version", ""}}));
    EXPECT_EQ(err("ffmpeg_transcode", args), std::string("could not run ffmpeg: ") + c.reason);
  }
}

TEST_F(FfmpegTest, ConvertsOnlyInsideTheExportFolder) {
  const fs::path bin = fake_bin();
  const fs::path log = home / "ran.log";
  write_script(bin / "ffmpeg", "#!/bin/sh\nprintf ran > '" + log.string() + "'\n");
  const fs::path inside = folder() / "a.webm";
  const fs::path outside = home / "private.webm";
  write_text(inside, "webm");
  write_text(outside, "webm");
  fs::create_symlink(outside, folder() / "link.webm");
  fs::create_symlink(home / "elsewhere.mp4", folder() / "dangling.mp4");

  EXPECT_EQ(err("ffmpeg_transcode", {{"source", (folder() / "gone.webm").string()}, {"target", "x.mp4"}}),
            "the rendered file no longer exists");
  const std::pair<fs::path, fs::path> refused[] = {
      {outside, folder() / "a.mp4"},
      {folder() / "link.webm", folder() / "a.mp4"},
      {inside, home / "a.mp4"},
      {inside, folder() / ".." / "a.mp4"},
      {inside, folder() / "dangling.mp4"},
      {inside, fs::path("relative.mp4")},
  };
  for (const auto& [source, target] : refused) {
    EXPECT_EQ(err("ffmpeg_transcode", {{"source", source.string()}, {"target", target.string()}}),
              "ffmpeg converts only files inside the export folder")
        << source << " -> " << target;
  }
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(ok("ffmpeg_transcode", {{"source", inside.string()}, {"target", (folder() / "a.mp4").string()}}),
            (folder() / "a.mp4").string());
  EXPECT_TRUE(fs::exists(log));
}

}  // namespace
}  // namespace velto::testing
