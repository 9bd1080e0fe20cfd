// Open temporary audio files, by id, under one mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "paths.h"
#include "result.h"
#include "state.h"

namespace velto {

struct TempEntry {
  std::filesystem::path path;  // the file being written
  FileHandle file;             // open for writing
};

struct TempSink {
  std::mutex lock;
  bool broken = false;  // set when a command failed abnormally while holding the lock
  std::map<std::string, TempEntry> open;
};

// The temp folder of the data folder in use (not created).
Result<std::filesystem::path> temp_folder();

// Deletes `path` when it is a regular file (or a link to one) inside the temp
// folder; anything else is left alone. Answers whether it deleted something.
bool remove_temp_file(const std::filesystem::path& path);

Result<std::string> temp_begin(const Dirs& dirs, TempSink& sink, const std::string& name, const std::string& ext);
Result<std::uint64_t> temp_chunk(TempSink& sink, const std::string& id, std::string_view chunk);
Result<std::string> temp_finish(TempSink& sink, const std::string& id);
Result<Null> temp_discard(const std::string& path);

}  // namespace velto
