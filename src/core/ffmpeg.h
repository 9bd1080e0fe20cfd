// Finding ffmpeg, its version, and the MP4 conversion of a rendered WebM.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
Result<std::string> ffmpeg_transcode(const std::string& source, const std::string& target);

}  // namespace velto
