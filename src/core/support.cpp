#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace velto {

// ---- errors ----------------------------------------------------------------

std::error_code sys_error(int err) { return {err, std::generic_category()}; }
std::error_code sys_error() { return sys_error(errno); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::string errno_text(int err) { return std::generic_category().message(err); }

namespace {

class FileFaultCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "velto-file"; }
  std::string message(int fault) const override {
    switch (static_cast<FileFault>(fault)) {
      case FileFault::not_regular: return "not a regular file";
      case FileFault::too_large: return "file is too large";
    }
    return "file fault";
  }
};

}  // namespace

std::error_code make_error_code(FileFault fault) {
  static const FileFaultCategory category;
  return {static_cast<int>(fault), category};
}

// ---- descriptors -----------------------------------------------------------

std::error_code FileHandle::close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux: nothing to retry.
  if (rc != 0 && errno != EINTR) return sys_error();
  return {};
}

std::error_code write_fully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// ---- the environment ---------------------------------------------------------

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_value(name);
  if (v && !is_utf8(*v)) return std::nullopt;
  return v;
}

std::vector<fs::path> path_candidates(std::string_view name) {
  std::vector<fs::path> out;
  const auto all = env_value("PATH");
  if (!all || name.empty()) return out;
  size_t begin = 0;
  while (begin <= all->size()) {
    size_t end = all->find(':', begin);
    if (end == std::string::npos) end = all->size();
    const std::string_view dir = std::string_view(*all).substr(begin, end - begin);
    out.push_back(dir.empty() ? fs::path(name) : fs::path(dir) / name);
    begin = end + 1;
  }
  return out;
}

std::optional<fs::path> local_data_home() {
  if (const auto xdg = env_value("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (const auto home = env_value("HOME")) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

// ---- text --------------------------------------------------------------------

size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  const size_t n = s.size();
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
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

char32_t utf8_decode(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

void utf8_append(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, i);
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

bool unusable_extension(std::string_view ext) {
  // Leading dots are the caller's way to write the dot before the extension;
  // what follows them must be ASCII letters and digits, and something. The
  // page only ever sends such extensions ("webm", ".wav"), and nothing else
  // can then hide in a name's tail: no separator, control, direction mark,
  // invisible or combining character, nor a byte that is not UTF-8.
  const size_t first = ext.find_first_not_of('.');
  if (first == std::string_view::npos) return true;
  for (const char c : ext.substr(first)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return true;
  }
  return false;
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    begin = end + 1;
  }
  return lines;
}

// ---- files and folders ---------------------------------------------------------

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::error_code create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

int make_temp_file(const fs::path& dir, std::string_view prefix, fs::path& out, std::error_code& ec,
                   std::string_view suffix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    name += std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 1000000);
    name += suffix;
    const fs::path candidate = dir / name;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      out = candidate;
      ec.clear();
      return fd;
    }
    if (errno != EEXIST) {
      ec = sys_error();
      return -1;
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return -1;
}

namespace {

// The process id that make_temp_file put after `prefix` in `name`, when the
// rest of the name has its shape ("<pid>-<counter>-<random>...").
std::optional<pid_t> temp_file_owner(std::string_view name, std::string_view prefix) {
  const size_t at = name.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + prefix.size());
  long long pid = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
    pid = pid * 10 + (rest[digits++] - '0');
  if (digits == 0 || digits >= rest.size() || rest[digits] != '-' || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// When the process `pid` started, in whole seconds since the Unix epoch:
// the boot time plus its start in clock ticks after boot (/proc).
std::optional<long long> process_start_time(pid_t pid) {
  std::string stat;
  if (read_file("/proc/" + std::to_string(pid) + "/stat", stat, 1 << 16)) return std::nullopt;
  // The command name in parentheses may hold anything: count after its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* p = stat.c_str() + close + 1;
  // Field 22 is the start time; the fields after the name begin at field 3.
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
    if (*p == '\0') return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(p, &end, 10);
  if (end == p) return std::nullopt;
  std::string boot;
  if (read_file("/proc/stat", boot, 1 << 20)) return std::nullopt;
  const size_t at = boot.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const long long btime = std::strtoll(boot.c_str() + at + 7, nullptr, 10);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return std::nullopt;
  return btime + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

// Whether the writer of a temporary file may still be at work: its process
// runs and had started by the time the file was last written. A process
// that started later only reuses the id of a writer that is gone.
bool writer_may_run(pid_t owner, const struct stat& file) {
  if (owner == ::getpid()) return false;
  if (::kill(owner, 0) != 0 && errno != EPERM) return false;
  const auto started = process_start_time(owner);
  // Unknown start: keep the file rather than delete another program's work.
  if (!started) return true;
  // The boot time and the start are whole seconds: a second of slack each.
  return static_cast<long long>(file.st_mtime) + 2 >= *started;
}

}  // namespace

size_t remove_stale_temp_files(const fs::path& dir, const std::vector<std::string_view>& prefixes) {
  FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  DIR* listing = ::fdopendir(::dup(folder.get()));
  if (listing == nullptr) return 0;
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    for (const auto prefix : prefixes) {
      // A save's file is ".<name>.tmp-<pid>-..."; an import's ".import-<pid>-...".
      if (name.empty() || name.front() != '.') continue;
      const auto owner = temp_file_owner(name, prefix);
      if (!owner) continue;
      struct stat st {};
      if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      // A writer that still runs (another window of the program) keeps its file.
      if (writer_may_run(*owner, st)) continue;
      if (::unlinkat(folder.get(), entry->d_name, 0) == 0) ++removed;
      break;
    }
  }
  ::closedir(listing);
  return removed;
}

std::error_code write_file_atomic(const fs::path& target, std::string_view data, bool sync) {
  std::error_code ec;
  fs::path tmp;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  FileHandle file(make_temp_file(dir, "." + target.filename().string() + ".tmp-", tmp, ec));
  if (!file) return ec;
  ec = write_fully(file.get(), data.data(), data.size());
  if (!ec && sync && ::fsync(file.get()) != 0) ec = sys_error();
  if (const auto closed = file.close(); closed && !ec) ec = closed;
  if (!ec) {
    // rename() would happily replace an empty folder; refuse to turn a folder into a file.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ec = std::make_error_code(std::errc::is_a_directory);
  }
  if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = sys_error();
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

FileHandle open_regular(const fs::path& p, std::uint64_t& size, std::error_code& ec) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FileHandle file(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    ec = sys_error();
    return file;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    ec = sys_error();
    return FileHandle();
  }
  if (S_ISDIR(st.st_mode)) {
    ec = sys_error(EISDIR);
    return FileHandle();
  }
  if (!S_ISREG(st.st_mode)) {
    ec = FileFault::not_regular;
    return FileHandle();
  }
  // Reads of a regular file never block anyway; plain blocking mode again.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  size = static_cast<std::uint64_t>(st.st_size);
  ec.clear();
  return file;
}

std::error_code read_file(const fs::path& p, std::string& out, std::uint64_t limit) {
  std::error_code ec;
  std::uint64_t size = 0;
  FileHandle file = open_regular(p, size, ec);
  if (!file) return ec;
  if (size > limit) return FileFault::too_large;
  out.clear();
  out.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (n == 0) break;
    // A file that grows while it is read still stops at the limit.
    if (out.size() + static_cast<size_t>(n) > limit) return FileFault::too_large;
    out.append(buf, static_cast<size_t>(n));
  }
  return {};
}

namespace {

bool path_within(const fs::path& real_root, const fs::path& real) {
  auto r = real_root.begin();
  auto q = real.begin();
  for (; r != real_root.end(); ++r, ++q) {
    if (q == real.end() || *q != *r) return false;
  }
  return true;
}

}  // namespace

bool resolve_inside(const fs::path& root, const fs::path& p, fs::path& resolved) {
  std::error_code ec;
  if (!p.is_absolute()) return false;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(p, ec);
  if (ec) return false;
  if (!path_within(real_root, real)) return false;
  resolved = real;
  return true;
}

bool opened_inside(const fs::path& root, int fd) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  // The kernel's own name for the open file: where it is now, whatever
  // links or renames led to it.
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return false;
  return path_within(real_root, real);
}

}  // namespace velto
