// Open temporary audio files, by id, under one mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "export_sink.h"
#include "result.h"
#include "state.h"
#include "support.h"

namespace velto {

using TempEntry = UploadEntry;

struct TempSink : UploadTable<TempEntry> {};

// The temp folder of the data folder (not created).
std::filesystem::path temp_folder(const Dirs& dirs);

// Deletes `path` when it is a regular file (or a link to one) inside the temp
// folder; anything else is left alone. Answers whether it deleted something.
bool remove_temp_file(const Dirs& dirs, const std::filesystem::path& path);

Result<std::string> temp_begin(const Dirs& dirs, TempSink& sink, const std::string& name, const std::string& ext);
Result<std::uint64_t> temp_chunk(TempSink& sink, const std::string& id, std::string_view chunk);
Result<std::string> temp_finish(TempSink& sink, const std::string& id);
// Throws an open upload away: its file is closed and deleted. An id that is
// not open answers null all the same.
Result<Null> temp_abort(TempSink& sink, const std::string& id);
Result<Null> temp_discard(const Dirs& dirs, const std::string& path);

}  // namespace velto
