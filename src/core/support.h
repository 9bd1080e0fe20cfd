// The system helpers every command body shares: descriptors, errors, the
// environment, UTF-8, folders and whole-file reads and writes. Each exists
// once, here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velto {

namespace fs = std::filesystem;

// ---- errors ----------------------------------------------------------------

// The error code of `err` (by default the current errno).
std::error_code sys_error(int err);
std::error_code sys_error();

// The message the C++ library gives for an error code.
std::string error_text(const std::error_code& ec);
std::string errno_text(int err);

// Faults of our own that the system has no code for.
enum class FileFault { not_regular = 1, too_large };
std::error_code make_error_code(FileFault fault);

}  // namespace velto

template <>
struct std::is_error_code_enum<velto::FileFault> : std::true_type {};

namespace velto {

// ---- descriptors -----------------------------------------------------------

// An owned file descriptor, closed when its owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held and takes `fd`.
  void reset(int fd = -1) {
    close();
    fd_ = fd;
  }
  // Closes the file; answers the error of close() (none when nothing was open).
  std::error_code close();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying short and interrupted writes.
std::error_code write_fully(int fd, const void* data, size_t size);

// ---- the environment ---------------------------------------------------------

// A variable's value; unset and empty alike count as absent.
std::optional<std::string> env_value(const char* name);
// The same, also absent when the value is not UTF-8 text.
std::optional<std::string> env_text(const char* name);

// `name` in each folder of PATH, in order (split at ":"; an empty entry is
// the bare name, looked up in the current folder). Nothing when PATH is absent.
std::vector<fs::path> path_candidates(std::string_view name);

// The user's local data folder: $XDG_DATA_HOME (when absolute), else
// $HOME/.local/share.
std::optional<fs::path> local_data_home();

// ---- text --------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is invalid.
size_t utf8_sequence_length(std::string_view s, size_t i);
// The code point of the well-formed sequence of `len` bytes at s[i].
char32_t utf8_decode(std::string_view s, size_t i, size_t len);
void utf8_append(char32_t c, std::string& out);

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// Text of bytes that should be UTF-8: every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when `ext` cannot end a file name this program makes: anything but
// dots followed by one or more ASCII letters and digits ("webm", ".wav").
bool unusable_extension(std::string_view ext);

// A path as text for results and messages (invalid UTF-8 replaced).
std::string path_text(const fs::path& p);

// The lines of a text: split at "\n", a "\r" before it dropped, no empty
// line after a final "\n".
std::vector<std::string> output_lines(std::string_view text);

// ---- files and folders ---------------------------------------------------------

// True when `p` names a regular file (following links).
bool is_regular(const fs::path& p);

// False when `text` cannot name a file (it holds a NUL byte).
inline bool usable_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Creates `dir` with any missing parents; an existing entry that is not a
// folder (after links) fails with "Not a directory".
std::error_code create_folder(const fs::path& dir);

// Creates an empty temporary file in `dir` whose name starts with `prefix`
// and ends with `suffix` (never following a link planted at that name);
// returns its descriptor (or -1 with `ec` set) and its path in `out`. The
// name carries this process's id, which tells a stale file from a live one.
int make_temp_file(const fs::path& dir, std::string_view prefix, fs::path& out, std::error_code& ec,
                   std::string_view suffix = {});

// Deletes the temporary files in `dir` whose name starts with one of
// `prefixes` followed by a process id (as make_temp_file names them) of a
// process that no longer runs, or that started after the file was last
// written (its id has been reused: the writer is gone). Answers how many went.
size_t remove_stale_temp_files(const fs::path& dir, const std::vector<std::string_view>& prefixes);

// Writes `data` to a fresh temporary file beside `target` and renames it into
// place, so a failure never leaves a truncated file at `target`. When `sync`
// is set the data reaches the disk before the rename.
std::error_code write_file_atomic(const fs::path& target, std::string_view data, bool sync = true);

// Opens `p` for reading without ever blocking on it (a FIFO or a device is
// refused with "not a regular file", after links). `size` gets its size.
FileHandle open_regular(const fs::path& p, std::uint64_t& size, std::error_code& ec);

// Reads a whole regular file (following links). A folder, FIFO or device
// fails; so does a file larger than `limit` bytes ("file is too large").
constexpr std::uint64_t kDefaultReadLimit = std::uint64_t{1} << 30;
std::error_code read_file(const fs::path& p, std::string& out, std::uint64_t limit = kDefaultReadLimit);

// True when `p`, with ".." and symbolic links resolved, lies inside `root`
// (compared component by component, never as a string prefix). On success
// `resolved` holds the resolved path.
bool resolve_inside(const fs::path& root, const fs::path& p, fs::path& resolved);

// True when the open file `fd` (whatever name it was opened by) lies inside
// `root`, links resolved. For checking what was opened, after opening.
bool opened_inside(const fs::path& root, int fd);

}  // namespace velto
