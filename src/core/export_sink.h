// The export folder and the export sink: open exports, by id, under one mutex.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json.h"
#include "paths.h"
#include "result.h"

namespace velto {

struct ExportEntry {
  std::filesystem::path part_path;   // the part file being written
  std::filesystem::path final_path;  // where export_finish puts it
  FileHandle file;                   // the part file, open for writing
  std::uint64_t written = 0;         // decoded bytes appended so far
  std::string stem;                  // the final name's stem, for numbering when it is taken at finish
  std::string ext;                   // the export extension (with its dot)
};

struct ExportSink {
  std::mutex lock;
  bool broken = false;  // set when a command failed abnormally while holding the lock
  std::map<std::string, ExportEntry> open;
};

// {path, bytes}: a finished export.
struct SavedExport {
  std::string path;
  std::uint64_t bytes = 0;
};
Json to_json(const SavedExport& saved);

// The user's home: USERPROFILE, else HOME (unset, empty or not UTF-8 counts as absent).
std::optional<std::filesystem::path> home_folder();

// The export folder, not created: the videos folder (XDG_VIDEOS_DIR from
// user-dirs.dirs, else ~/Videos) when it exists, else the home, joined with
// "Velto Edit".
Result<std::filesystem::path> export_folder();

// ".webm" from "webm", ".webm", "WEBM" or "..WebM".
std::string export_extension(std::string_view ext);

// A free path in `folder` for the export `name` with extension `ext` (with its dot).
std::filesystem::path unique_export_path(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view ext);

// Moves the file `from` to `target` without replacing anything: when that
// name is taken (or becomes taken meanwhile), the next free name
// "<stem> 2<ext>", "<stem> 3<ext>", ... in the same folder is used instead.
// `target` ends as the name the file got.
std::error_code place_without_replacing(const std::filesystem::path& from, std::filesystem::path& target,
                                        const std::string& stem, std::string_view ext);

Result<std::string> export_dir();
Result<SavedExport> export_write(const std::string& name, const std::string& ext, const std::vector<std::uint8_t>& bytes);
Result<std::string> export_begin(ExportSink& sink, const std::string& name, const std::string& ext);
Result<std::uint64_t> export_chunk(ExportSink& sink, const std::string& id, std::string_view chunk);
Result<SavedExport> export_finish(ExportSink& sink, const std::string& id);
Result<Null> export_abort(ExportSink& sink, const std::string& id);
Result<Null> export_remove(const std::string& path);
Result<Null> export_reveal(const std::string& path);

// Milliseconds since the Unix epoch (0 before 1970).
std::uint64_t unix_millis();

// Deletes the entry `path` names only when its folder, with ".." and links
// resolved, lies inside `root`, and the entry is a regular file (with
// `follow_links`, also a link to one; the link is what goes).
struct RemoveOutcome {
  enum Kind { removed, failed, outside, not_regular } kind = removed;
  std::error_code ec;  // for `failed`: why the entry could not be read or deleted
};
RemoveOutcome remove_file_inside(const std::filesystem::path& root, const std::filesystem::path& path,
                                 bool follow_links);

// Unlocks a sink's mutex; marks the sink broken when the holder is leaving by
// an exception.
template <class Sink>
class SinkLock {
 public:
  explicit SinkLock(Sink& sink) : sink_(sink), guard_(sink.lock), exceptions_(std::uncaught_exceptions()) {}
  ~SinkLock() {
    if (std::uncaught_exceptions() > exceptions_) sink_.broken = true;
  }
  SinkLock(const SinkLock&) = delete;
  SinkLock& operator=(const SinkLock&) = delete;

 private:
  Sink& sink_;
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

}  // namespace velto
