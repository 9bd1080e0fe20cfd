/*
 * Text and file helpers shared by the core: UTF-8 checking and repair, so system paths and process
 * output can be shown as UTF-8; the user's local data folder; and file writing through a uniquely
 * named temporary file. make_temp_file creates that file with an exclusive open, and
 * write_file_atomic fills it, closes it and renames it over the target, unlinking it on any
 * failure, so readers see either the old content or the new content whole. resolve_inside decides
 * containment by comparing canonical paths component by component.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace velto {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is invalid.
size_t utf8_seq_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The caller keeps i below s.size(); only the continuation bytes are bounds-checked, through
  // cont.
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  const size_t n = s.size();
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong two-byte forms, so valid two-byte leads begin at C2: C3 A9
  // gives 2, C0 80 gives 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8_seq_len(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is returned unchanged, without the byte-by-byte rebuild below.
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = utf8_seq_len(bytes, i);
    // Each byte that starts no valid sequence becomes one U+FFFD, and the scan moves on by a
    // single byte: 'a', 0xFF, 'b' becomes 'a', U+FFFD, 'b'.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

std::optional<fs::path> local_data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored and the HOME fallback is used instead; with
  // neither set there is no answer.
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::string errno_text(int err) { return std::generic_category().message(err); }

int make_temp_file(const fs::path& dir, std::string_view prefix, fs::path& out, std::error_code& ec,
                   std::string_view suffix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    // The process id, a counter shared by all threads and a random number below a million keep
    // names apart, both across processes and between calls within one process.
    name += std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 1000000);
    name += suffix;
    const fs::path candidate = dir / name;
    // O_EXCL fails on any existing name, so an existing file is never opened, and O_NOFOLLOW
    // refuses a link placed at the name; the caller owns the returned descriptor.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      out = candidate;
      ec.clear();
      return fd;
    }
    // Only a name clash is retried; any other error ends at once, and after 100 clashes
    // file_exists is reported.
    if (errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return -1;
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return -1;
}

namespace {

std::error_code write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::error_code write_file_atomic(const fs::path& target, std::string_view data, bool sync) {
  std::error_code ec;
  fs::path tmp;
  // The temporary file sits in the target's own folder, so the rename never crosses folders; a
  // bare file name uses the current folder.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int fd = make_temp_file(dir, "." + target.filename().string() + ".tmp-", tmp, ec);
  if (fd < 0) return ec;
  ec = write_all(fd, data.data(), data.size());
  if (!ec && sync && ::fsync(fd) != 0) ec = {errno, std::generic_category()};
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  if (!ec) {
    // rename() would happily replace an empty folder; refuse to turn a folder into a file.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ec = std::make_error_code(std::errc::is_a_directory);
  }
  if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = {errno, std::generic_category()};
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

std::error_code read_file(const fs::path& p, std::string& out) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  out.clear();
  struct stat st {};
  // The size only reserves space; reading goes on until end of file, so a file that grows
  // meanwhile is still read whole.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return {err, std::generic_category()};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

bool resolve_inside(const fs::path& root, const fs::path& p, fs::path& resolved) {
  std::error_code ec;
  if (!p.is_absolute()) return false;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  // Both paths must exist, since canonical fails otherwise, and any links or ".." in them are
  // resolved before the comparison.
  const fs::path real = fs::canonical(p, ec);
  if (ec) return false;
  auto r = real_root.begin();
  auto q = real.begin();
  // Comparison is by component, not by characters: "/a/b" contains "/a/b/c" and itself, but not
  // "/a/bc".
  for (; r != real_root.end(); ++r, ++q) {
    if (q == real.end() || *q != *r) return false;
  }
  resolved = real;
  return true;
}

std::error_code FileHandle::close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  // The descriptor is forgotten before errno is checked, so a second close does nothing; EINTR is
  // not reported as an error.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return {errno, std::generic_category()};
  return {};
}

std::error_code write_fully(int fd, const void* data, size_t size) {
  return write_all(fd, static_cast<const char*>(data), size);
}

}  // namespace velto
