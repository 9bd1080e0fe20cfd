#include "temp_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base64.h"
#include "dispatch.h"
#include "export_sink.h"

namespace velto {

namespace {

constexpr const char* kLocked = "temp sink locked";

std::string sanitise_temp_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // One "-" per character: a multi-byte UTF-8 sequence counts once.
    size_t len = 1;
    if (c >= 0x80) {
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (i + len > name.size() || !is_utf8(name.substr(i, len))) len = 1;
    }
    const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    out += keep ? static_cast<char>(c) : '-';
    i += len;
  }
  return out;
}

// The temp folder: created when missing, private to this user (0700), since
// it holds the user's audio.
std::error_code make_private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return {errno, std::generic_category()};
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if ((st.st_mode & 0077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0)
      return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace

Result<fs::path> temp_folder() {
  auto root = data_folder();
  if (!root) return Error{root.error()};
  return *root / "temp";
}

bool remove_temp_file(const fs::path& path) {
  auto folder = temp_folder();
  if (!folder) return false;
  return remove_file_inside(*folder, path, true).kind == RemoveOutcome::removed;
}

Result<std::string> temp_begin(const Dirs& dirs, TempSink& sink, const std::string& name, const std::string& ext) {
  const fs::path folder = dirs.root / "temp";
  if (const auto ec = make_private_folder(folder)) return fail("could not create temp folder: " + error_text(ec));
  // The extension is the file name's tail: it may not lead anywhere else.
  if (ext.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return fail("could not create temp file: invalid extension");
  const std::string stem = sanitise_temp_name(name);
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  // Ids have a resolution of one millisecond: a second file begun within the
  // same one takes the next free number instead of replacing the first.
  std::uint64_t ms = unix_millis();
  while (sink.open.count("tmp" + std::to_string(ms)) != 0) ++ms;
  const std::string digits = std::to_string(ms);
  const fs::path path = folder / (stem + "-" + digits + ext);
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail("could not create temp file: " + errno_text(errno));
  const std::string id = "tmp" + digits;
  sink.open.emplace(id, TempEntry{path, std::move(file)});
  return id;
}

Result<std::uint64_t> temp_chunk(TempSink& sink, const std::string& id, std::string_view chunk) {
  DecodedBytes bytes;
  std::string fault;
  if (!base64_decode(chunk, bytes, fault)) return fail("bad audio chunk: " + fault);
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  const auto it = sink.open.find(id);
  if (it == sink.open.end()) return fail("unknown temp file");
  const int fd = it->second.file.get();
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (const auto ec = write_fully(fd, bytes.data.get(), bytes.size)) {
    // Drop whatever part of the slice got through.
    if (at >= 0 && ::ftruncate(fd, at) == 0) ::lseek(fd, at, SEEK_SET);
    return fail("could not write temp audio: " + error_text(ec));
  }
  return static_cast<std::uint64_t>(bytes.size);
}

Result<std::string> temp_finish(TempSink& sink, const std::string& id) {
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  auto node = sink.open.extract(id);
  if (node.empty()) return fail("unknown temp file");
  node.mapped().file.close();
  return path_text(node.mapped().path);
}

Result<Null> temp_discard(const std::string& path) {
  // Only files of the temp folder: the page names the file it uploaded.
  remove_temp_file(fs::path(path));
  return Null{};
}

}  // namespace velto
