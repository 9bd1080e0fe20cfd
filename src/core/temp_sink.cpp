#include "temp_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base64.h"
#include "export_sink.h"

namespace velto {

namespace {

constexpr const char* kLocked = "temp sink locked";

std::string sanitise_temp_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // One "-" per character: a multi-byte UTF-8 sequence counts once.
    const size_t len = std::max<size_t>(1, utf8_sequence_length(name, i));
    const bool keep =
        len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    out += keep ? static_cast<char>(c) : '-';
    i += len;
  }
  return out;
}

// The temp folder: created when missing, private to this user (0700), since
// it holds the user's audio.
std::error_code make_private_folder(const fs::path& dir) {
  if (auto ec = create_folder(dir.parent_path())) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return sys_error();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return sys_error();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if ((st.st_mode & 0077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0) return sys_error();
  }
  return {};
}

}  // namespace

fs::path temp_folder(const Dirs& dirs) { return dirs.root / "temp"; }

bool remove_temp_file(const Dirs& dirs, const fs::path& path) {
  return remove_file_inside(temp_folder(dirs), path, true).kind == RemoveOutcome::removed;
}

Result<std::string> temp_begin(const Dirs& dirs, TempSink& sink, const std::string& name, const std::string& ext) {
  const fs::path folder = temp_folder(dirs);
  if (const auto ec = make_private_folder(folder)) return fail("could not create temp folder: " + error_text(ec));
  // The extension is the file name's tail: it may not lead anywhere else,
  // nor put a control character (a line break, say) in the name.
  if (unusable_extension(ext)) return fail("could not create temp file: invalid extension");
  const std::string stem = sanitise_temp_name(name);
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  // Each open file holds a handle; see kMaxOpenUploads.
  if (sink.open.size() >= kMaxOpenUploads) return fail("could not create temp file: too many temporary files are open");
  // The file shares its id's milliseconds. It is created only where nothing
  // is (never through a link); a name taken on disk moves on to the next one.
  std::uint64_t ms = unix_millis();
  for (int attempt = 0;; ++attempt, ++ms) {
    ms = fresh_id_millis("tmp", sink, ms);
    const std::string digits = std::to_string(ms);
    const fs::path path = folder / (stem + "-" + digits + ext);
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) {
      const std::string id = "tmp" + digits;
      sink.open.emplace(id, TempEntry{path, std::move(file), 0});
      return id;
    }
    if (errno != EEXIST || attempt == 100) return fail("could not create temp file: " + errno_text(errno));
  }
}

Result<std::uint64_t> temp_chunk(TempSink& sink, const std::string& id, std::string_view chunk) {
  static constexpr UploadTexts texts{"bad audio chunk: ", kLocked, "unknown temp file", "could not write temp audio: "};
  auto progress = upload_chunk(sink, id, chunk, texts);
  if (!progress) return Error{progress.error()};
  return progress->slice;
}

Result<std::string> temp_finish(TempSink& sink, const std::string& id) {
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  auto node = sink.open.extract(id);
  if (node.empty()) return fail("unknown temp file");
  node.mapped().file.close();
  return path_text(node.mapped().path);
}

Result<Null> temp_abort(TempSink& sink, const std::string& id) { return upload_abort(sink, id, kLocked); }

Result<Null> temp_discard(const Dirs& dirs, const std::string& path) {
  // Only files of the temp folder: the page names the file it uploaded.
  if (usable_path(path)) remove_temp_file(dirs, fs::path(path));
  return Null{};
}

}  // namespace velto
