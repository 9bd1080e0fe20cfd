// The transcribe command: whisper.cpp when installed, else PocketSphinx.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"
#include "state.h"

namespace velto {

struct TranscriptSegment {
  double start = 0;
  double end = 0;
  std::string text;
  double confidence = 0;
};

struct Transcript {
  std::string engine;
  std::string language;
  std::vector<TranscriptSegment> segments;
};
Json to_json(const Transcript& transcript);

// <local data>/Velto Edit/bin/whisper, or nothing when the local data folder is unknown.
std::optional<std::filesystem::path> whisper_folder();

struct WhisperFiles {
  std::filesystem::path program;
  std::filesystem::path model;
};

// The recogniser program in the whisper folder ("whisper-cli", "whisper",
// "main"; else whisper-cli on PATH) and the first model there, or nothing.
std::optional<WhisperFiles> find_whisper();

// Seconds from a whisper.cpp time such as "00:01:02,500"; nothing for nothing.
std::optional<double> parse_whisper_timestamp(const std::optional<std::string>& text);

// Phrases from pocketsphinx_continuous's timed output: one per utterance.
std::vector<TranscriptSegment> parse_pocketsphinx_output(std::string_view text);

// Transcribes `wav`; the recogniser's files and, once read, `wav` itself go
// when they lie in the temp folder of `dirs`.
Result<Transcript> transcribe(const Dirs& dirs, const std::string& wav, const std::optional<std::string>& language);

}  // namespace velto
