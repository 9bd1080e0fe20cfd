#include "ffmpeg.h"
#include "host_test_support.h"
#include "process.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace velto::testing {
namespace {

class FfmpegTest : public HostTest {
 protected:
  fs::path folder() {
    const fs::path f = home / kAppName;
    fs::create_directories(f);
    return f;
  }
  // The names in the export folder, sorted.
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A stand-in ffmpeg that logs its arguments one a line and runs `body`,
  // where $out is its last argument (the file to write).
  // The read-back of the file it wrote ("-f null -") passes without a log.
  fs::path fake_ffmpeg(const std::string& body) {
    const fs::path log = home / "args.log";
    write_script(fake_bin() / "ffmpeg",
                 "#!/bin/sh\ncase \"$*\" in *' -f null -') exit 0;; esac\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; out=$a; done > '" +
                     log.string() + "'\n" + body);
    return log;
  }
  // A real WebM of `seconds` with moving picture and a tone.
  static void make_webm(const fs::path& webm, int seconds) {
    ProcessOutput made;
    ASSERT_FALSE(run_process("/usr/bin/ffmpeg",
                             {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-c:v", "libvpx",
                              "-c:a", "libopus", webm.string()},
                             made));
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
};

TEST_F(FfmpegTest, ConvertsARealWebmToH264AndAac) {
  const fs::path webm = folder() / "clip.webm";
  const fs::path mp4 = folder() / "clip.mp4";
  ProcessOutput made;
  ASSERT_FALSE(run_process(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libvpx", "-c:a", "libopus", webm.string()},
      made));
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const Json info = ok("ffmpeg_check");
  EXPECT_EQ(info.dump(), dump_compact(Json{{"found", true}, {"path", info["path"]}, {"version", info["version"]}}));
  EXPECT_TRUE(info["found"].get<bool>());
  EXPECT_TRUE(fs::is_regular_file(info["path"].get<std::string>()));
  EXPECT_EQ(info["version"].get<std::string>().rfind("ffmpeg version ", 0), 0u) << info;
  EXPECT_EQ(info["version"].get<std::string>().find('\n'), std::string::npos);

  const Json saved = ok("ffmpeg_transcode", {{"source", webm.string()}, {"target", mp4.string()}, {"fps", 12}});
  EXPECT_EQ(saved.dump(), dump_compact(Json{{"path", mp4.string()}, {"bytes", fs::file_size(mp4)}}));
  ProcessOutput probe;
  ASSERT_FALSE(run_process(
      "/usr/bin/ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_name,avg_frame_rate", "-of", "csv=p=0", mp4.string()}, probe));
  EXPECT_EQ(probe.out, "h264,12/1\naac,0/0\n");
  EXPECT_TRUE(fs::exists(webm)) << "the source stays";
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip.mp4", "clip.webm"}));
}

// A recording whose sound has holes (the page fell behind: its blocks' times
// jump forward) keeps each beep at its time in the MP4. Read sample after
// sample, the beeps after the first hole came 0.4 s early, after the second
// 0.65 s.
TEST_F(FfmpegTest, SoundStaysAtItsTimesAcrossHoles) {
  const fs::path webm = folder() / "holes.webm";
  const fs::path mp4 = folder() / "holes.mp4";
  // A 90-ms beep each second; the sound from 3.1 to 3.5 s and from 6.1 to
  // 6.35 s is lost, the times of what follows kept.
  ProcessOutput made;
  ASSERT_FALSE(run_process(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=160x90:r=30:d=10", "-f", "lavfi", "-i",
       "aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t,1),0.09)':s=48000:d=10", "-af",
       "aselect='not(between(t,3.1,3.5)+between(t,6.1,6.35))'", "-c:v", "libvpx", "-c:a", "libopus", webm.string()},
      made));
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ok("ffmpeg_transcode", {{"source", webm.string()}, {"target", mp4.string()}, {"fps", 30}});
  // The beeps' starts are where silence ends, the sound read sample after
  // sample (as many players read an MP4's sound).
  ProcessOutput heard;
  ASSERT_FALSE(run_process("/usr/bin/ffmpeg",
                           {"-v", "info", "-nostats", "-i", mp4.string(), "-map", "0:a", "-af",
                            "asetpts=N/SR/TB,silencedetect=n=-30dB:d=0.2", "-f", "null", "-"},
                           heard));
  std::vector<double> starts;
  const std::string sign = "silence_end: ";
  for (size_t at = heard.err.find(sign); at != std::string::npos; at = heard.err.find(sign, at + 1))
    starts.push_back(std::stod(heard.err.substr(at + sign.size())));
  ASSERT_GE(starts.size(), 9u) << heard.err;
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(starts[i], static_cast<double>(i + 1), 0.02) << "beep " << i + 1;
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
  // ffmpeg writes a temporary name beside the target, with the target's ending.
  const std::string logged = read_text(args_log);
  const std::string fixed = "-y\n-i\n" + source.string() +
                            "\n-c:v\nlibx264\n-preset\nveryfast\n-crf\n18\n-pix_fmt\nyuv420p\n-c:a\naac\n-b:a\n"
                            "192k\n-movflags\n+faststart\n-af\n" +
                            kPlaceSoundByTime + "\n" + (folder() / ".in put.tmp-").string();
  EXPECT_EQ(logged.substr(0, fixed.size()), fixed);
  EXPECT_EQ(logged.substr(logged.size() - 5), ".mp4\n");
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 20);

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
  EXPECT_EQ(ok("ffmpeg_transcode", {{"source", inside.string()}, {"target", (folder() / "a.mp4").string()}})["path"],
            (folder() / "a.mp4").string());
  EXPECT_TRUE(fs::exists(log));
}

TEST_F(FfmpegTest, FrameRateAndDurationShapeTheVideo) {
  const fs::path log = fake_ffmpeg("printf mp4 > \"$out\"\n");
  const fs::path source = folder() / "a.webm";
  write_text(source, "webm");
  struct Case {
    std::optional<Json> fps;        // absent when empty
    std::optional<Json> duration;   // absent when empty
    std::vector<std::string> tail;  // the arguments between the sound filter and the output
  };
  const Case cases[] = {
      {30, std::nullopt, {"-vf", "fps=30"}},
      {29.97, std::nullopt, {"-vf", "fps=29.97"}},
      {23.976, std::nullopt, {"-vf", "fps=23.976"}},
      {12.5, std::nullopt, {"-vf", "fps=12.5"}},
      {30, 1.5, {"-vf", "tpad=stop_mode=clone:stop_duration=0.06666666666666667,fps=30", "-t", "1.5"}},
      {25, 10, {"-vf", "tpad=stop_mode=clone:stop_duration=0.08,fps=25", "-t", "10"}},
      {std::nullopt, 2, {"-t", "2"}},
      {30, 0, {"-vf", "fps=30"}},
      {30, -1, {"-vf", "fps=30"}},
      {30, nullptr, {"-vf", "fps=30"}},
      {0, std::nullopt, {}},
      {-24, 2, {"-t", "2"}},
      {nullptr, std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Json args = {{"source", source.string()}, {"target", (folder() / "a.mp4").string()}};
    if (c.fps) args["fps"] = *c.fps;
    if (c.duration) args["duration"] = *c.duration;
    const Json saved = ok("ffmpeg_transcode", args);
    const std::vector<std::string> lines = output_lines(read_text(log));
    ASSERT_EQ(lines.size(), 20u + c.tail.size()) << args;
    EXPECT_EQ(lines[17], "-af");
    EXPECT_EQ(lines[18], kPlaceSoundByTime);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 19, lines.end() - 1), c.tail) << args;
    fs::remove(saved["path"].get<std::string>());
  }
  for (const char* key : {"fps", "duration"})
    EXPECT_EQ(err("ffmpeg_transcode", {{"source", source.string()}, {"target", "x.mp4"}, {key, "30"}}),
              std::string("invalid args `") + key +
                  "` for command `ffmpeg_transcode`: invalid type: string \"30\", expected a number or null");
}

// A recording as the page makes it: the lead-in's frames a millisecond apart
// at the start, then frames at the times they were drawn (late and early on
// a loaded machine), the sound starting a little after the picture. Its MP4
// lasts the range, and each of its frames is the recorded frame nearest its
// slot. ffmpeg's own rate conversion set the picture a frame late from the
// second lead-in frame on and dropped the last frame (44 frames for 1.5 s).
TEST_F(FfmpegTest, ARecordingsFramesKeepTheirTimesInTheMp4) {
  const std::vector<double> times = {0,     0.001, 0.002, 0.044, 0.078, 0.102, 0.144, 0.177, 0.209, 0.242, 0.268, 0.303,
                                     0.336, 0.372, 0.408, 0.442, 0.473, 0.503, 0.538, 0.576, 0.614, 0.647, 0.687, 0.715,
                                     0.749, 0.780, 0.812, 0.851, 0.881, 0.928, 0.951, 1.003, 1.042, 1.067, 1.102, 1.150,
                                     1.181, 1.220, 1.256, 1.300, 1.332, 1.362, 1.396, 1.436, 1.482};
  // Frame N is grey 16 + 4N, and stands at times[N].
  std::string at;
  for (size_t n = 0; n < times.size(); ++n) at += "if(eq(N," + std::to_string(n) + ")," + number_text(times[n]) + ",";
  at += "2" + std::string(times.size(), ')');
  const fs::path webm = folder() / "recorded.webm";
  const fs::path mp4 = folder() / "recorded.mp4";
  ProcessOutput made;
  ASSERT_FALSE(run_process(
      "/usr/bin/ffmpeg",
      {"-v",
       "error",
       "-f",
       "lavfi",
       "-i",
       "color=c=black:s=64x64:r=30:d=1.5,geq=lum='16+4*N':cb=128:cr=128,settb=1/1000,setpts='(" + at + ")/TB'",
       "-f",
       "lavfi",
       "-i",
       "sine=frequency=440:sample_rate=48000:duration=1.5",
       "-af",
       "asetpts=PTS+0.04/TB",
       "-vsync",
       "passthrough",
       "-enc_time_base",
       "1:1000",
       "-c:v",
       "libvpx",
       "-c:a",
       "libopus",
       "-avoid_negative_ts",
       "disabled",
       webm.string()},
      made));
  ASSERT_EQ(made.exit_code, 0) << made.err;

  ok("ffmpeg_transcode", {{"source", webm.string()}, {"target", mp4.string()}, {"fps", 30}, {"duration", 1.5}});
  ProcessOutput probe;
  ASSERT_FALSE(run_process("/usr/bin/ffprobe",
                           {"-v", "error", "-count_frames", "-show_entries",
                            "stream=codec_type,duration,nb_read_frames,avg_frame_rate", "-of", "csv=p=0", mp4.string()},
                           probe));
  EXPECT_EQ(probe.out, "video,30/1,1.500000,45\naudio,0/0,1.500000,71\n");
  // Each frame's grey, read back as full-range bytes: 4N * 255 / 219.
  ProcessOutput greys;
  ASSERT_FALSE(run_process(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-i", mp4.string(), "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", "-"}, greys));
  ASSERT_EQ(greys.out.size(), 45u);
  for (int k = 0; k < 45; ++k) {
    // The last frame whose time rounds to this slot or an earlier one.
    int expected = 0;
    for (size_t n = 0; n < times.size(); ++n)
      if (std::lround(times[n] * 30) <= k) expected = static_cast<int>(n);
    const double grey = static_cast<unsigned char>(greys.out[k]);
    EXPECT_EQ(std::lround(grey * 219 / 255 / 4), expected) << "slot " << k;
  }
}

TEST_F(FfmpegTest, AnEarlierMp4IsNeverReplaced) {
  const fs::path source = folder() / "clip.webm";
  write_text(source, "webm");
  const Json args = {{"source", source.string()}, {"target", (folder() / "clip.mp4").string()}};

  fake_ffmpeg("printf first > \"$out\"\n");
  EXPECT_EQ(ok("ffmpeg_transcode", args).dump(),
            dump_compact(Json{{"path", (folder() / "clip.mp4").string()}, {"bytes", 5}}));
  fake_ffmpeg("printf second-run > \"$out\"\n");
  EXPECT_EQ(ok("ffmpeg_transcode", args).dump(),
            dump_compact(Json{{"path", (folder() / "clip 2.mp4").string()}, {"bytes", 10}}));
  EXPECT_EQ(read_text(folder() / "clip.mp4"), "first");
  EXPECT_EQ(read_text(folder() / "clip 2.mp4"), "second-run");

  // A failed conversion leaves the earlier files and no temporary file,
  // whatever ffmpeg wrote before it gave up.
  fake_ffmpeg("printf partial > \"$out\"\nprintf 'broken\\n' >&2\nexit 1\n");
  EXPECT_EQ(err("ffmpeg_transcode", args), "ffmpeg could not convert the file: broken");
  // A name taken by a folder or a dangling link is skipped, not written through.
  fs::create_directory(folder() / "clip 3.mp4");
  fs::create_symlink(home / "elsewhere.mp4", folder() / "clip 4.mp4");
  fake_ffmpeg("printf third > \"$out\"\n");
  EXPECT_EQ(ok("ffmpeg_transcode", args)["path"], (folder() / "clip 5.mp4").string());
  EXPECT_FALSE(fs::exists(home / "elsewhere.mp4"));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip 2.mp4", "clip 3.mp4", "clip 4.mp4", "clip 5.mp4",
                                                      "clip.mp4", "clip.webm"}));
  EXPECT_EQ(read_text(folder() / "clip.mp4"), "first");
}

// A full disk fails the conversion with the line that says so, nothing is
// moved into place and the WebM stays. ffmpeg 5.1 on a disk that fills
// during the conversion prints "Error writing trailer ...: No space left on
// device" and exits 0; on one full from the start it prints "Could not write
// header ...: No space left on device" and exits 1, its last lines
// statistics. The export folder is a small tmpfs (mounting one needs root;
// elsewhere the test is skipped: AFailedConversionNamesTheFullDisk replays
// what ffmpeg printed).
TEST_F(FfmpegTest, AFullDiskFailsTheConversionWithItsReason) {
  const fs::path webm = home / "clip.webm";
  make_webm(webm, 4);
  const fs::path folder = this->folder();
  struct Case {
    std::uintmax_t room;  // bytes free once the WebM is in
    const char* line;     // how the answer's detail begins
  };
  const Case cases[] = {
      {32768, "Error writing trailer of "},
      {0, "Could not write header for output file #0"},
  };
  for (const auto& c : cases) {
    const std::string size = "size=" + std::to_string((fs::file_size(webm) + 4095) / 4096 * 4096 + c.room);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    fs::copy_file(webm, folder / "clip.webm");
    const std::string answer = err(
        "ffmpeg_transcode", {{"source", (folder / "clip.webm").string()}, {"target", (folder / "clip.mp4").string()}});
    EXPECT_EQ(answer.rfind(std::string("ffmpeg could not convert the file: ") + c.line, 0), 0u) << answer;
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip.webm"})) << "no MP4, no temporary file";
  }
}

// What ffmpeg 5.1 printed when the export folder's disk was full as the
// conversion started (its banner and stream list cut short): the reason
// stands five lines before the end.
TEST_F(FfmpegTest, AFailedConversionNamesTheFullDisk) {
  const fs::path printed = home / "printed.txt";
  write_text(printed,
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, matroska,webm, from 'clip.webm':\n"
             "Stream mapping:\n"
             "  Stream #0:0 -> #0:0 (vp8 (native) -> h264 (libx264))\n"
             "  Stream #0:1 -> #0:1 (opus (native) -> aac (native))\n"
             "Press [q] to stop, [?] for help\n"
             "[libx264 @ 0x5607b7437f00] profile High, level 1.3, 4:2:0, 8-bit\n"
             "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
             "Error initializing output stream 0:0 -- \n"
             "[aac @ 0x5607b7438fc0] Qavg: 31847.072\n"
             "[aac @ 0x5607b7438fc0] 2 frames left in the queue on closing\n"
             "Conversion failed!\n");
  fake_ffmpeg("/bin/cat '" + printed.string() + "' >&2\nexit 1\n");
  const fs::path source = folder() / "clip.webm";
  write_text(source, "webm");
  EXPECT_EQ(err("ffmpeg_transcode", {{"source", source.string()}, {"target", (folder() / "clip.mp4").string()}}),
            "ffmpeg could not convert the file: Could not write header for output file #0 (incorrect codec "
            "parameters ?): No space left on device");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip.webm"}));
}

// A file ffmpeg wrote and called a success, but which cannot be read back
// (its index missing), is not an MP4 either.
TEST_F(FfmpegTest, AnOutputThatCannotBeReadBackFailsTheConversion) {
  const fs::path source = folder() / "clip.webm";
  write_text(source, "webm");
  // A stand-in that writes the first 4 KB of a real MP4 without its index
  // and exits 0; the read-back runs the real ffmpeg.
  const fs::path webm = home / "real.webm";
  make_webm(webm, 1);
  const fs::path mp4 = home / "real.mp4";
  ProcessOutput made;
  ASSERT_FALSE(run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", webm.string(), mp4.string()}, made));
  ASSERT_EQ(made.exit_code, 0) << made.err;
  write_script(fake_bin() / "ffmpeg",
               "#!/bin/sh\ncase \"$*\" in *' -f null -') exec /usr/bin/ffmpeg \"$@\";; esac\n"
               "for a; do out=$a; done\n/usr/bin/head -c 4096 '" +
                   mp4.string() + "' > \"$out\"\n");
  const std::string answer =
      err("ffmpeg_transcode", {{"source", source.string()}, {"target", (folder() / "clip.mp4").string()}});
  EXPECT_EQ(answer.rfind("ffmpeg could not convert the file: the file it wrote cannot be read back", 0), 0u) << answer;
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip.webm"}));
}

TEST_F(FfmpegTest, LinesThatSayTheOutputWasNotWrittenAreFound) {
  struct Case {
    const char* err;
    const char* line;  // nullptr: none
  };
  const Case cases[] = {
      {"frame=  100 fps=0.0\nError writing trailer of /x/a.mp4: No space left on device\nError closing file /x/a.mp4: "
       "No space left on device\n",
       "Error writing trailer of /x/a.mp4: No space left on device"},
      {"av_interleaved_write_frame(): Disk quota exceeded\n", "av_interleaved_write_frame(): Disk quota exceeded"},
      {"Error closing file a.mp4: File too large\n", "Error closing file a.mp4: File too large"},
      // A disk full when the conversion starts: ffmpeg 5.1 exits 1, and its
      // statistics and notes follow the reason.
      {"Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
       "Error initializing output stream 0:0 -- \n[aac @ 0x1] Qavg: 31847.072\nConversion failed!\n",
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device"},
      // The line with the system's reason, wherever it stands, before one
      // that only says a write failed.
      {"Error writing trailer of a.mp4: Input/output error\n[mp4 @ 0x1] write: No space left on device\n",
       "[mp4 @ 0x1] write: No space left on device"},
      {"Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument\n",
       "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument"},
      // After progress, which ends in a carriage return.
      {"frame=  100 fps= 48 q=-1.0 size=   0kB\rError writing trailer of a.mp4: Input/output error\n",
       "Error writing trailer of a.mp4: Input/output error"},
      // File names that hold the words are not the failure.
      {"Input #0, matroska,webm, from '/x/No space left on device.webm':\n"
       "Output #0, mp4, to '/x/.Error closing file.tmp-1.mp4':\n",
       nullptr},
      // Decoding warnings of the source are not the output's failure.
      {"[vp8 @ 0x1] Discarding interframe without a prior keyframe!\nError while decoding stream #0:0\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto line = output_write_failure(c.err);
    if (c.line == nullptr) {
      EXPECT_FALSE(line) << c.err;
    } else {
      EXPECT_EQ(line.value_or("(none)"), c.line);
    }
  }
}

// Cancel reaches a conversion that holds the command thread: ffmpeg and what
// it started end at once, the command answers that it was cancelled, and
// no file is left.
TEST_F(FfmpegTest, CancelEndsARunningConversionAndLeavesNoFile) {
  const fs::path webm = folder() / "long.webm";
  write_text(webm, "stand-in");
  const fs::path started = home / "started";
  // A wrapper whose own child does the work, as a packaged ffmpeg may be.
  fake_ffmpeg("printf partial > \"$out\"\n/bin/sleep 60 &\necho $! > '" + started.string() + "'\nwait\n");
  EXPECT_EQ(ok("ffmpeg_cancel"), Json(false)) << "nothing runs yet";
  Answer answer{true, ""};
  std::thread command([&] {
    answer = call("ffmpeg_transcode", {{"source", webm.string()}, {"target", (folder() / "long.mp4").string()}});
  });
  ASSERT_TRUE(eventually([&] { return !read_text(started).empty(); }));
  const pid_t sleeper = static_cast<pid_t>(std::stol(read_text(started)));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("ffmpeg_cancel"), Json(true));
  command.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  EXPECT_EQ(answer.text, "the conversion was cancelled");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(eventually([&] { return ::kill(sleeper, 0) != 0; })) << "the wrapper's child still runs";
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"long.webm"}));

  // The next conversion is not ended by the earlier cancel.
  fake_ffmpeg("printf mp4 > \"$out\"\n");
  EXPECT_EQ(ok("ffmpeg_transcode", {{"source", webm.string()}, {"target", (folder() / "long.mp4").string()}})["path"],
            (folder() / "long.mp4").string());
}

// The program's exit path: a conversion still running is ended with it,
// its command answers at once and its temporary file goes.
TEST_F(FfmpegTest, AConversionRunningAtExitIsEnded) {
  const fs::path webm = folder() / "long.webm";
  write_text(webm, "stand-in");
  const fs::path started = home / "started";
  fake_ffmpeg("echo $$ > '" + started.string() + "'\nexec /bin/sleep 60\n");
  Answer answer{true, ""};
  std::thread command([&] {
    answer = call("ffmpeg_transcode", {{"source", webm.string()}, {"target", (folder() / "long.mp4").string()}});
  });
  ASSERT_TRUE(eventually([&] { return !read_text(started).empty(); }));
  const pid_t child = static_cast<pid_t>(std::stol(read_text(started)));
  const auto begun = std::chrono::steady_clock::now();
  end_child_processes();
  command.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind("ffmpeg could not convert the file", 0), 0u) << answer.text;
  EXPECT_NE(::kill(child, 0), 0) << "the stand-in still runs";
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"long.webm"}));
}

// Something a child starts in a session of its own (setsid) survives the
// end of the child's group and may keep the output pipes open. The command
// ends with the child all the same, with what the child printed, and the
// program's exit path leaves no temporary file.
TEST_F(FfmpegTest, AGrandchildInASessionOfItsOwnDoesNotHoldTheCommand) {
  const fs::path webm = folder() / "long.webm";
  write_text(webm, "stand-in");
  const fs::path started = home / "started";
  const Json args = {{"source", webm.string()}, {"target", (folder() / "long.mp4").string()}};
  struct Case {
    const char* rest;    // the stand-in's last lines, after it started the grandchild
    bool ended_by_exit;  // else the program's exit path ends the stand-in
    const char* answer;  // how the answer begins
  };
  const Case cases[] = {
      {"printf 'one\\ntwo\\n' >&2\nexit 1\n", false, "ffmpeg could not convert the file: two | one"},
      {"printf partial > \"$out\"\nexec /bin/sleep 60\n", true, "ffmpeg could not convert the file"},
  };
  for (const auto& c : cases) {
    fs::remove(started);
    fake_ffmpeg("/usr/bin/setsid /bin/sleep 30 &\necho $! > '" + started.string() + "'\n" + c.rest);
    std::atomic<bool> done{false};
    Answer answer{true, ""};
    std::thread command([&] {
      answer = call("ffmpeg_transcode", args);
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return !read_text(started).empty(); }));
    const pid_t grandchild = static_cast<pid_t>(std::stol(read_text(started)));
    if (c.ended_by_exit) {
      ASSERT_TRUE(eventually([&] { return folder_names().size() == 2; })) << "the conversion never began";
      end_child_processes();
    }
    EXPECT_TRUE(eventually([&] { return done.load(); }, std::chrono::seconds(10))) << c.rest;
    ::kill(grandchild, SIGKILL);
    command.join();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind(c.answer, 0), 0u) << answer.text;
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"long.webm"})) << c.rest;
  }
}

// However the program ends (a crash, kill -9), a child it waits for is
// killed with it rather than left running under init.
TEST_F(FfmpegTest, AChildDiesWithTheProgramThatWaitsForIt) {
  const fs::path started = home / "started";
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ProcessOutput out;
    run_process("/bin/sh", {"-c", "echo $$ > '" + started.string() + "'; exec sleep 60"}, out);
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return !read_text(started).empty(); }));
  const pid_t child = static_cast<pid_t>(std::stol(read_text(started)));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // The orphan is reaped by init (or a subreaper); gone means no longer there
  // or a zombie waiting to be reaped.
  const auto gone = [&] {
    std::string stat;
    if (read_file("/proc/" + std::to_string(child) + "/stat", stat)) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
  };
  EXPECT_TRUE(eventually(gone, std::chrono::seconds(5))) << "sleep " << child << " outlived its program";
  if (!gone()) ::kill(child, SIGKILL);
}

// A child's own children go too when the program dies: a wrapper script's
// ffmpeg, say, which the kernel's notice to the wrapper alone would leave.
TEST_F(FfmpegTest, WhatAChildStartedDiesWithTheProgramToo) {
  const fs::path started = home / "started";
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ProcessOutput out;
    run_process("/bin/sh", {"-c", "/bin/sleep 60 & echo $! > '" + started.string() + "'; wait"}, out);
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return !read_text(started).empty(); }));
  const pid_t grandchild = static_cast<pid_t>(std::stol(read_text(started)));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  const auto gone = [&] {
    std::string stat;
    if (read_file("/proc/" + std::to_string(grandchild) + "/stat", stat)) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
  };
  EXPECT_TRUE(eventually(gone, std::chrono::seconds(5))) << "sleep " << grandchild << " outlived its program";
  if (!gone()) ::kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace velto::testing
