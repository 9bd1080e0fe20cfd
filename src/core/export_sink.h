// The export folder and the export sink: open exports, by id, under one mutex.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "json.h"
#include "result.h"
#include "support.h"

namespace velto {

// One file uploaded in slices: an export's part file or a temporary audio file.
struct UploadEntry {
  std::filesystem::path path;  // the file being written
  FileHandle file;             // open for writing
  std::uint64_t written = 0;   // decoded bytes appended so far
};

// Appends a decoded slice to the entry's file. On failure the file is cut
// back to `written` (so a retried slice lands where it belongs) and
// `written` stays; on success it grows by `size`.
std::error_code append_slice(UploadEntry& entry, const void* data, std::size_t size);

// How many uploads of one kind may be open at once. The page has one open
// at a time; the bound keeps uploads that are never finished from using up
// the file handles that saves, loads and imports need.
inline constexpr std::size_t kMaxOpenUploads = 16;

// The uploads open at one time, by id, under one mutex.
template <class Entry>
struct UploadTable {
  std::mutex lock;
  bool broken = false;  // set when a command failed abnormally while holding the lock
  std::map<std::string, Entry> open;
};

// Milliseconds since the Unix epoch (0 before 1970).
std::uint64_t unix_millis();

// The failure texts of one kind of upload.
struct UploadTexts {
  const char* bad_chunk;     // followed by the decoder's description
  const char* locked;        // the table is unusable
  const char* unknown;       // no upload has the id
  const char* write_failed;  // followed by the system's text
};

// After a slice: its decoded size and the upload's total so far.
struct UploadProgress {
  std::uint64_t slice = 0;
  std::uint64_t written = 0;
};

// Decodes a base64 slice (before taking the lock) and appends it to the
// upload `id` of `table`.
template <class Entry>
Result<UploadProgress> upload_chunk(UploadTable<Entry>& table, const std::string& id, std::string_view chunk,
                                    const UploadTexts& texts);

// Throws the upload `id` of `table` away: its file is closed and deleted.
// An id that is not open answers null all the same.
template <class Entry>
Result<Null> upload_abort(UploadTable<Entry>& table, const std::string& id, const char* locked);

// The milliseconds of a new upload's id "<prefix><ms>": ids have a
// resolution of one millisecond, so a second upload begun within the same
// one takes the next number free in `table` instead of replacing the first.
template <class Entry>
std::uint64_t fresh_id_millis(std::string_view prefix, const UploadTable<Entry>& table, std::uint64_t ms) {
  while (table.open.count(std::string(prefix) + std::to_string(ms)) != 0) ++ms;
  return ms;
}

struct ExportEntry : UploadEntry {   // `path`: the part file
  std::filesystem::path final_path;  // where export_finish puts it
  std::string stem;                  // the final name's stem, for numbering when it is taken at finish
  std::string ext;                   // the export extension (with its dot)
};

struct ExportSink : UploadTable<ExportEntry> {};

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

// A free path in `folder` for the export `name` with extension `ext` (with its
// dot). Only "does not exist" counts as free: a name that cannot be looked
// at (too long, say) answers its error.
Result<std::filesystem::path> unique_export_path(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view ext);

// Moves the file `from` to `target` without replacing anything: when that
// name is taken (or becomes taken meanwhile), the next free name
// "<stem> 2<ext>", "<stem> 3<ext>", ... in the same folder is used instead.
// `target` ends as the name the file got.
std::error_code place_without_replacing(const std::filesystem::path& from, std::filesystem::path& target,
                                        const std::string& stem, std::string_view ext);

Result<std::string> export_dir();
Result<SavedExport> export_write(const std::string& name, const std::string& ext,
                                 const std::vector<std::uint8_t>& bytes);
Result<std::string> export_begin(ExportSink& sink, const std::string& name, const std::string& ext);
Result<std::uint64_t> export_chunk(ExportSink& sink, const std::string& id, std::string_view chunk);
Result<SavedExport> export_finish(ExportSink& sink, const std::string& id);
Result<Null> export_abort(ExportSink& sink, const std::string& id);
Result<Null> export_remove(const std::string& path);
Result<Null> export_reveal(const std::string& path);

// Deletes the entry `path` names only when its folder, with ".." and links
// resolved, lies inside `root`, and the entry is a regular file (with
// `follow_links`, also a link to one; the link is what goes). The folder is
// opened and checked first and the entry removed through it, so swapping a
// folder for a link meanwhile cannot lead the removal elsewhere.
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

template <class Entry>
Result<UploadProgress> upload_chunk(UploadTable<Entry>& table, const std::string& id, std::string_view chunk,
                                    const UploadTexts& texts) {
  DecodedBytes bytes;
  std::string fault;
  if (!base64_decode(chunk, bytes, fault)) return fail(texts.bad_chunk + fault);
  SinkLock guard(table);
  if (table.broken) return fail(texts.locked);
  const auto it = table.open.find(id);
  if (it == table.open.end()) return fail(texts.unknown);
  if (const auto ec = append_slice(it->second, bytes.data.get(), bytes.size))
    return fail(texts.write_failed + error_text(ec));
  return UploadProgress{bytes.size, it->second.written};
}

template <class Entry>
Result<Null> upload_abort(UploadTable<Entry>& table, const std::string& id, const char* locked) {
  SinkLock guard(table);
  if (table.broken) return fail(locked);
  auto node = table.open.extract(id);
  if (!node.empty()) {
    node.mapped().file.close();
    ::unlink(node.mapped().path.c_str());
  }
  return Null{};
}

// Throws every open upload of `table` away, with its file.
template <class Entry>
void upload_abort_all(UploadTable<Entry>& table) {
  SinkLock guard(table);
  if (table.broken) return;
  for (auto& [id, entry] : table.open) {
    entry.file.close();
    ::unlink(entry.path.c_str());
  }
  table.open.clear();
}

}  // namespace velto
