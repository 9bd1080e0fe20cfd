// The whisper folder, the whisper.cpp model download, and the engine report.
#pragma once

#include <filesystem>
#include <string>

#include "json.h"
#include "result.h"

namespace velto {

struct EngineInfo {
  std::string engine;
  std::string detail;
};
Json to_json(const EngineInfo& info);

// The address the model is downloaded from. Tests point it at a local server
// through the environment variable VELTO_TEST_WHISPER_MODEL_URL; nothing else
// sets it.
std::string whisper_model_url();

// Copies the files of the first sub-folder that holds whisper-cli or main up
// into `folder`, unless `folder` already has one. Never fails.
void hoist_whisper_binaries(const std::filesystem::path& folder);

// Downloads `url` to `destination` with curl (through a ".part" name renamed
// at the end), or answers the error text.
Result<Null> download_file(const std::string& url, const std::filesystem::path& destination);

Result<std::string> whisper_dir();
Result<EngineInfo> whisper_install();
EngineInfo transcribe_engine();

}  // namespace velto
