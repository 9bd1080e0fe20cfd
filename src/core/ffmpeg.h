// Finding ffmpeg, its version, and the MP4 conversion of a rendered WebM.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "export_sink.h"
#include "json.h"
#include "result.h"

namespace velto {

struct FfmpegInfo {
  bool found = false;
  std::string path;
  std::string version;
};
Json to_json(const FfmpegInfo& info);

// The first regular file among: "ffmpeg" in each PATH folder, then
// <local data>/Velto Edit/bin/ffmpeg, $HOME/ffmpeg/bin/ffmpeg,
// /usr/local/bin/ffmpeg and /usr/bin/ffmpeg. Searched afresh on every call.
std::optional<std::filesystem::path> find_ffmpeg();

FfmpegInfo ffmpeg_check();

// The answer of a conversion ended by ffmpeg_cancel.
inline constexpr const char* kConversionCancelled = "the conversion was cancelled";

// The conversion's sound filter: the sound placed by its blocks' times.
inline constexpr const char* kPlaceSoundByTime = "aresample=async=1:min_hard_comp=0.01:first_pts=0";

// Converts `source` (a WebM in the export folder) to an H.264/AAC MP4, its
// sound placed by its times (kPlaceSoundByTime). With a
// finite `fps` above 0 the MP4 gets constant frames at that rate, each slot
// showing the recorded frame nearest its time; with a finite `duration`
// above 0 as well, the MP4 lasts that long (the range recorded), its last
// picture held to its end. The MP4 is
// written under a temporary name and moved to `target`, or to the next free
// numbered name when `target` is taken: an earlier file is never replaced.
// Answers the path and size of the MP4 written. ffmpeg's exit code 0 is not
// taken on trust: a conversion whose output could not be written (ffmpeg
// says so and still exits 0 on a full disk) or cannot be read back fails,
// and nothing is moved into place.
Result<SavedExport> ffmpeg_transcode(const std::string& source, const std::string& target,
                                     std::optional<double> fps = std::nullopt,
                                     std::optional<double> duration = std::nullopt);

// Ends the conversion running now (from any thread): its command answers
// kConversionCancelled and leaves no file. Answers whether one was running.
bool ffmpeg_cancel();

// The line of ffmpeg's error output that says why writing its output failed,
// if any: the first that names the system's reason (a full disk), else the
// first that says a write failed.
std::optional<std::string> output_write_failure(std::string_view err);

// A number as ffmpeg's options take it, in its shortest exact text: "30",
// "29.97", "1.5".
std::string number_text(double value);

}  // namespace velto
