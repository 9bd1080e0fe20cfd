#include "ffmpeg.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "identity.h"
#include "process.h"
#include "support.h"

namespace velto {

namespace {

// True when `p` (links and ".." resolved) lies inside `root`; a path that does
// not exist yet counts by its folder.
bool inside_folder(const fs::path& root, const fs::path& p) {
  if (!p.is_absolute()) return false;
  fs::path resolved;
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return resolve_inside(root, p, resolved);
  if (errno != ENOENT) return false;
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return false;
  return resolve_inside(root, p.parent_path(), resolved);
}

// The conversion running now, for the user's Cancel (which comes on another
// thread: the command thread is busy with the conversion).
ChildStopper& conversion_stopper() {
  static ChildStopper stopper;
  return stopper;
}

// Reads every packet of the file ffmpeg wrote without decoding it: a file cut
// short (its index missing, a packet past the end) fails. ffmpeg reports
// some failures to write its output, a full disk among them, and still exits 0.
std::optional<std::string> unreadable_output(const fs::path& program, const fs::path& file) {
  ProcessOutput run;
  ProcessOptions options;
  options.stopper = &conversion_stopper();
  if (const auto failed = run_process(
          program, {"-v", "error", "-i", file.native(), "-map", "0", "-c", "copy", "-f", "null", "-"}, run, options))
    return "could not run ffmpeg: " + error_text(failed);
  const std::string err = utf8_lossy(run.err);
  if (run.exit_code != 0 || !output_lines(err).empty())
    return "ffmpeg could not convert the file: the file it wrote cannot be read back: " + last_lines_reversed(err, 4);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> output_write_failure(std::string_view err) {
  // The system's words for a full disk and its kin, which end the line
  // where writing failed ("...: No space left on device"); that line is the
  // reason even when statistics and other complaints follow it.
  static constexpr std::string_view kReasons[] = {"No space left on device", "Disk quota exceeded", "File too large"};
  // The lines with which ffmpeg says that writing its output failed for a
  // reason it does not name: at the header, at the trailer, at closing the
  // file.
  static constexpr std::string_view kSigns[] = {"Could not write header", "Error writing trailer",
                                                "Error closing file"};
  // Judged by their ends only: the file names ffmpeg echoes ("Input #0 ...
  // from '<name>':") may hold any of these words. Progress ends in a
  // carriage return without a line feed: each piece between the two is a
  // line of its own.
  const std::vector<std::string> lines = output_lines(err);
  std::vector<std::string_view> pieces;
  for (const std::string& line : lines) {
    std::string_view rest(line);
    for (size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
      pieces.push_back(rest.substr(0, cr));
      rest.remove_prefix(cr + 1);
    }
    pieces.push_back(rest);
  }
  for (const std::string_view piece : pieces) {
    for (const auto reason : kReasons) {
      if (piece.ends_with(reason)) return std::string(piece);
    }
  }
  for (const std::string_view piece : pieces) {
    for (const auto sign : kSigns) {
      if (piece.starts_with(sign)) return std::string(piece);
    }
  }
  return std::nullopt;
}

bool ffmpeg_cancel() { return conversion_stopper().stop(); }

Json to_json(const FfmpegInfo& info) {
  Json j = Json::object();
  j["found"] = info.found;
  j["path"] = info.path;
  j["version"] = info.version;
  return j;
}

std::optional<fs::path> find_ffmpeg() {
  std::vector<fs::path> candidates = path_candidates("ffmpeg");
  if (const auto local = local_data_home()) candidates.push_back(*local / kAppName / "bin" / "ffmpeg");
  if (const auto home = env_text("HOME")) candidates.push_back(fs::path(*home) / "ffmpeg" / "bin" / "ffmpeg");
  candidates.emplace_back("/usr/local/bin/ffmpeg");
  candidates.emplace_back("/usr/bin/ffmpeg");
  for (const auto& c : candidates) {
    if (!is_regular(c)) continue;
    if (c.is_absolute()) return c;
    std::error_code ec;
    const fs::path full = fs::absolute(c, ec);  // an empty PATH entry: the current folder
    return ec ? fs::path(".") / c : full;
  }
  return std::nullopt;
}

FfmpegInfo ffmpeg_check() {
  const auto program = find_ffmpeg();
  if (!program) return {};
  FfmpegInfo info{true, path_text(*program), ""};
  ProcessOutput run;
  if (!run_process(*program, {"-version"}, run)) {
    const std::string out = utf8_lossy(run.out);
    std::string line = out.substr(0, out.find('\n'));
    if (out.find('\n') != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    info.version = line;
  }
  return info;
}

std::string number_text(double value) {
  // Shortest text that reads back as the same number: 30 gives "30", 29.97 "29.97".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

Result<SavedExport> ffmpeg_transcode(const std::string& source, const std::string& target, std::optional<double> fps,
                                     std::optional<double> duration) {
  // A Cancel meant for an earlier conversion does not end this one.
  conversion_stopper().clear();
  const auto program = find_ffmpeg();
  if (!program) return fail("ffmpeg was not found on this computer");
  if (!usable_path(source) || !is_regular(source)) return fail("the rendered file no longer exists");
  // The conversion reads and writes only inside the export folder, where the
  // renderer put the WebM: nothing else on disk can be read or replaced.
  auto folder = export_folder();
  if (!folder) return Error{folder.error()};
  const fs::path target_path(target);
  if (!usable_path(target) || !inside_folder(*folder, fs::path(source)) || !inside_folder(*folder, target_path))
    return fail("ffmpeg converts only files inside the export folder");

  // ffmpeg writes a temporary file of ours beside the target (it picks the
  // format from the name's ending), which is moved to a free name only once
  // the conversion succeeded: a failed or repeated export never destroys an
  // earlier MP4.
  std::string ext = target_path.extension().string();
  if (ext.empty() || ext == ".") ext = ".mp4";
  ext = export_extension(ext);
  std::string stem = target_path.stem().string();
  if (stem.empty()) stem = "Export";
  std::error_code ec;
  fs::path tmp;
  FileHandle created(make_temp_file(target_path.parent_path(), "." + stem + ".tmp-", tmp, ec, ext));
  if (created.get() < 0) return fail("could not write export: " + error_text(ec));
  created.close();
  struct Cleanup {
    const fs::path* path;
    ~Cleanup() {
      if (path != nullptr) ::unlink(path->c_str());
    }
  } cleanup{&tmp};

  // The recorder's sound has holes where the page could not keep up, and
  // its blocks' times say where each belongs (they also step back where
  // blocks overlap). Read sample after sample, everything after a hole would
  // move early; the resampler places the sound by its times instead: silence
  // fills a hole, an overlap is dropped, from a hundredth of a second up
  // (well inside a frame), and the sound counts from the file's start.
  std::vector<std::string> args = {
      "-y",   "-i",        source,       "-c:v",    "libx264",        "-preset", "veryfast",
      "-crf", "18",        "-pix_fmt",   "yuv420p", "-c:a",           "aac",     "-b:a",
      "192k", "-movflags", "+faststart", "-af",     kPlaceSoundByTime};
  // Recorded WebM timestamps are in milliseconds; without a rate the MP4
  // would claim 1000 frames a second. The rate filter shows in each slot the
  // recorded frame nearest its time. ffmpeg's own rate conversion ("-r")
  // gave every frame it met a slot of its own: the recorder's lead-in frames,
  // a millisecond apart at the start, set the picture a frame late, and
  // where that was never made up the last frame was dropped (a loaded
  // machine's 1.5-s export ended 33 ms short in 2 of 36).
  const bool rated = fps && std::isfinite(*fps) && *fps > 0;
  const bool timed = duration && std::isfinite(*duration) && *duration > 0;
  if (rated) {
    // The range's last frame is drawn within a frame of its end: held two
    // frames on, and the file cut at the range's end, the MP4 lasts the
    // range with its picture to the end.
    const std::string held = timed ? "tpad=stop_mode=clone:stop_duration=" + number_text(2 / *fps) + "," : "";
    args.emplace_back("-vf");
    args.push_back(held + "fps=" + number_text(*fps));
  }
  if (timed) {
    args.emplace_back("-t");
    args.push_back(number_text(*duration));
  }
  args.push_back(tmp.native());
  ProcessOutput run;
  ProcessOptions options;
  options.stopper = &conversion_stopper();
  if (const auto failed = run_process(*program, args, run, options))
    return fail("could not run ffmpeg: " + error_text(failed));
  if (conversion_stopper().stopped()) return fail(kConversionCancelled);
  const std::string err = utf8_lossy(run.err);
  // The reason a write failed, wherever ffmpeg printed it: after it come
  // statistics and notes on closing its encoders, so the last lines alone
  // would not name it. Exit code 0 is not enough either: ffmpeg reports
  // some failures to write (a full disk among them) and still exits 0.
  if (const auto line = output_write_failure(err)) return fail("ffmpeg could not convert the file: " + *line);
  if (run.exit_code != 0) return fail("ffmpeg could not convert the file: " + last_lines_reversed(err, 4));
  if (auto unreadable = unreadable_output(*program, tmp)) {
    if (conversion_stopper().stopped()) return fail(kConversionCancelled);
    return fail(std::move(*unreadable));
  }

  struct stat st {};
  if (::lstat(tmp.c_str(), &st) != 0) return fail("could not write export: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("could not write export: " + errno_text(EINVAL));
  fs::path placed = target_path;
  if (const auto moved = place_without_replacing(tmp, placed, stem, ext))
    return fail("could not write export: " + error_text(moved));
  cleanup.path = nullptr;
  return SavedExport{path_text(placed), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace velto
