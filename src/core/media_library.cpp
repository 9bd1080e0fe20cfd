#include "media_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "ffmpeg.h"
#include "process.h"
#include "siphash.h"
#include "support.h"

namespace velto {

namespace {

constexpr size_t kBlock = 4u << 20;

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

SipHasher13 keyed_hasher(std::uint64_t length) {
  SipHasher13 h;
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(length >> (8 * i));
  h.update(le, 8);
  h.update(le, 8);
  return h;
}

// The last component of a path-like name; empty when it has none ("/", "..").
std::string_view last_component(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "." || last == ".." || last == "/") return {};
  return last;
}

enum class Existing { none, reuse, replace };

// What stands at the stored path: nothing, an entry to keep as it is, or a
// library file whose size does not match the content (a write that was cut
// short), which is replaced.
Existing existing_entry(const fs::path& stored, std::uint64_t length) {
  struct stat st {};
  if (::lstat(stored.c_str(), &st) != 0) return Existing::none;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) != length) return Existing::replace;
  return Existing::reuse;
}

ImportedMedia answer(const Dirs& dirs, std::string key, std::string name, const std::string& ext, std::uint64_t length,
                     bool added) {
  const fs::path stored = dirs.root / "media" / (key + "." + ext);
  return ImportedMedia{std::move(key), std::move(name), path_text(stored), length, added};
}

// The stored path of a key and extension, or nothing when either could name
// a file outside the media folder.
std::optional<fs::path> stored_path(const Dirs& dirs, const std::string& key, const std::string& ext) {
  const bool key_ok = std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  const bool ext_ok = std::all_of(ext.begin(), ext.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!key_ok || !ext_ok) return std::nullopt;
  return dirs.root / "media" / (key + "." + ext);
}

// Copies `length` bytes of `src` into a temporary file of the media folder and
// renames it to `stored`.
std::error_code copy_into_library(int src, std::uint64_t length, const fs::path& stored) {
  std::error_code ec;
  fs::path tmp;
  FileHandle dst(make_temp_file(stored.parent_path(), ".import-", tmp, ec));
  if (!dst) return ec;
  std::uint64_t done = 0;
  off_t in_off = 0;
  bool kernel_copy = true;
  std::unique_ptr<char[]> buf;
  while (!ec && done < length) {
    if (kernel_copy) {
      const ssize_t n =
          ::copy_file_range(src, &in_off, dst.get(), nullptr, std::min<std::uint64_t>(length - done, 1u << 30), 0);
      if (n > 0) {
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
        kernel_copy = false;
        continue;
      }
      ec = sys_error();
      break;
    }
    if (!buf) buf.reset(new char[kBlock]);
    const ssize_t n = ::pread(src, buf.get(), std::min<std::uint64_t>(length - done, kBlock), in_off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = sys_error();
      break;
    }
    if (n == 0) break;
    in_off += n;
    ec = write_fully(dst.get(), buf.get(), static_cast<size_t>(n));
    if (!ec) done += static_cast<std::uint64_t>(n);
  }
  if (!ec && done != length) ec = std::make_error_code(std::errc::io_error);
  // Closed on every path: a deleted temporary file held open keeps its space.
  if (const auto closed = dst.close(); closed && !ec) ec = closed;
  if (!ec && ::rename(tmp.c_str(), stored.c_str()) != 0) ec = sys_error();
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

// Ogg sound (Vorbis or Opus in .ogg, .oga or .opus): the web view decodes it
// whole but its player fails on these files ("unfixable negative timestamp"),
// so they would come in silent. Their sound is rewrapped, unchanged, into WebM,
// which the player plays and seeks; the library keeps the WebM under the key
// of the file the user chose.
bool rewrapped_to_webm(std::string_view ext) { return ext == "ogg" || ext == "oga" || ext == "opus"; }

Result<ImportedMedia> import_rewrapped(const Dirs& dirs, const std::string& path, std::string key, std::string name) {
  const fs::path stored = dirs.root / "media" / (key + ".webm");
  struct stat st {};
  // Only a complete WebM is ever renamed into place, so one that is there is kept.
  if (::lstat(stored.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    return ImportedMedia{std::move(key), std::move(name), path_text(stored), static_cast<std::uint64_t>(st.st_size),
                         false};
  }
  const auto program = find_ffmpeg();
  if (!program)
    return fail("sound in an Ogg file plays here only once ffmpeg has rewrapped it, and ffmpeg was not found");
  std::error_code ec;
  fs::path tmp;
  if (FileHandle made{make_temp_file(stored.parent_path(), ".import-", tmp, ec)}; !made)
    return fail("could not store media: " + error_text(ec));
  // "file:" keeps a name that starts with "-" from being read as an option.
  const std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                         "-i",       "file:" + path, "-map",      "0:a:0", "-vn",
                                         "-c:a",     "copy",         "-f",        "webm",  "file:" + path_text(tmp)};
  ProcessOutput out;
  ec = run_process(*program, args, out);
  std::string failure;
  if (ec) {
    failure = "could not start ffmpeg: " + error_text(ec);
  } else if (out.exit_code != 0) {
    const std::string said = last_lines_reversed(out.err, 1);
    failure = "could not rewrap the sound of the Ogg file: " +
              (said.empty() ? "ffmpeg ended with code " + std::to_string(out.exit_code) : said);
  } else if (::rename(tmp.c_str(), stored.c_str()) != 0) {
    failure = "could not store media: " + error_text(sys_error());
  }
  if (!failure.empty()) {
    ::unlink(tmp.c_str());
    return fail(failure);
  }
  const std::uint64_t size = ::lstat(stored.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return ImportedMedia{std::move(key), std::move(name), path_text(stored), size, true};
}

}  // namespace

Json to_json(const ImportedMedia& m) {
  Json j = Json::object();
  j["key"] = m.key;
  j["name"] = m.name;
  j["path"] = m.path;
  j["bytes"] = m.bytes;
  j["added"] = m.added;
  return j;
}

std::string media_key(std::string_view content) {
  SipHasher13 h = keyed_hasher(content.size());
  h.update(content.data(), content.size());
  return hex16(h.finish());
}

std::string media_extension(std::string_view name) {
  const std::string_view last = last_component(name);
  const auto dot = last.rfind('.');
  if (last.empty() || dot == std::string_view::npos || dot == 0) return "bin";
  const std::string_view ext = last.substr(dot + 1);
  std::string out;
  for (size_t i = 0; i < ext.size(); ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == 0xE2 && i + 2 < ext.size() && static_cast<unsigned char>(ext[i + 1]) == 0x84 &&
               static_cast<unsigned char>(ext[i + 2]) == 0xAA) {
      // KELVIN SIGN is the one non-ASCII letter whose lower case is ASCII ("k").
      out += 'k';
      i += 2;
    } else {
      return "bin";
    }
  }
  if (out.empty() || out.size() > 5) return "bin";
  return out;
}

Result<ImportedMedia> media_import(const Dirs& dirs, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string ext = media_extension(name);
  std::string key = media_key(content);
  const fs::path stored = dirs.root / "media" / (key + "." + ext);
  const bool added = existing_entry(stored, bytes.size()) != Existing::reuse;
  if (added) {
    if (const auto ec = write_file_atomic(stored, content, false))
      return fail("could not store media: " + error_text(ec));
  }
  return answer(dirs, std::move(key), name, ext, bytes.size(), added);
}

Result<ImportedMedia> media_import_path(const Dirs& dirs, const std::string& path) {
  // A NUL ends the name the system would see: such a path names no file.
  if (!usable_path(path) || !is_regular(path)) return fail("no such file: " + path);
  const std::string_view last = last_component(path);
  std::string name = last.empty() ? std::string("media") : utf8_lossy(last);
  const std::string ext = media_extension(last.empty() ? std::string_view("media") : last);
  auto read_failure = [&](const std::error_code& ec) { return fail("could not read " + name + ": " + error_text(ec)); };

  // Opened without blocking and judged by what was opened: a FIFO put there
  // meanwhile is refused, not waited on.
  std::error_code opened;
  std::uint64_t length = 0;
  const FileHandle src = open_regular(path, length, opened);
  if (!src) return read_failure(opened);
  ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // First pass: the key. Nothing is written for content the library already holds.
  SipHasher13 h = keyed_hasher(length);
  std::unique_ptr<char[]> buf(new char[kBlock]);
  std::uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::read(src.get(), buf.get(), kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failure(sys_error());
    }
    if (n == 0) break;
    h.update(buf.get(), static_cast<size_t>(n));
    seen += static_cast<std::uint64_t>(n);
  }
  buf.reset();
  if (seen != length) return fail("could not read " + name + ": the file changed while it was being read");
  std::string key = hex16(h.finish());
  if (rewrapped_to_webm(ext)) return import_rewrapped(dirs, path, std::move(key), std::move(name));

  const fs::path stored = dirs.root / "media" / (key + "." + ext);
  const bool added = existing_entry(stored, length) != Existing::reuse;
  if (added) {
    if (const auto ec = copy_into_library(src.get(), length, stored))
      return fail("could not store media: " + error_text(ec));
  }
  return answer(dirs, std::move(key), std::move(name), ext, length, added);
}

Result<std::optional<std::string>> media_path(const Dirs& dirs, const std::string& key, const std::string& ext) {
  const auto stored = stored_path(dirs, key, ext);
  if (!stored) return fail("invalid media key");
  std::error_code ec;
  if (!fs::exists(*stored, ec)) return std::optional<std::string>{};
  return std::optional<std::string>{path_text(*stored)};
}

Result<bool> media_discard(const Dirs& dirs, const std::string& key, const std::string& ext) {
  const auto stored = stored_path(dirs, key, ext);
  if (!stored || key.empty() || ext.empty()) return fail("invalid media key");
  std::error_code ec;
  const bool removed = fs::remove(*stored, ec);
  if (ec) return fail("could not remove media: " + error_text(ec));
  return removed;
}

std::uint64_t media_sweep(const Dirs& dirs, const std::vector<std::string>& keep) {
  std::uint64_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dirs.root / "media", ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_regular_file(it->path(), sec)) continue;
    const std::string stem = path_text(it->path().filename().stem());
    if (std::find(keep.begin(), keep.end(), stem) != keep.end()) continue;
    std::error_code rec;
    if (fs::remove(it->path(), rec) && !rec) ++removed;
  }
  return removed;
}

}  // namespace velto
