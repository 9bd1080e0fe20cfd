// Small file-system helpers shared by the command bodies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velto {

namespace fs = std::filesystem;

// Text of bytes that should be UTF-8: every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as text for results and messages (invalid UTF-8 replaced).
std::string path_text(const fs::path& p);

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The user's local data folder: $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<fs::path> local_data_home();

// The message the C++ library gives for an error code.
std::string error_text(const std::error_code& ec);
std::string errno_text(int err);

// Writes `data` to a fresh temporary file beside `target` and renames it into
// place, so a failure never leaves a truncated file at `target`. When `sync`
// is set the data reaches the disk before the rename.
std::error_code write_file_atomic(const fs::path& target, std::string_view data, bool sync = true);

// Reads a whole file (following links). A folder fails with "Is a directory".
std::error_code read_file(const fs::path& p, std::string& out);

// Creates an empty temporary file in `dir` whose name starts with `prefix`
// and ends with `suffix` (never following a link planted at that name);
// returns its descriptor (or -1 with `ec` set) and its path in `out`.
int make_temp_file(const fs::path& dir, std::string_view prefix, fs::path& out, std::error_code& ec,
                   std::string_view suffix = {});

// True when `p`, with ".." and symbolic links resolved, lies inside `root`
// (compared component by component, never as a string prefix). On success
// `resolved` holds the resolved path.
bool resolve_inside(const fs::path& root, const fs::path& p, fs::path& resolved);

// An owned file descriptor, closed when its owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the file; answers the error of close() (none when nothing was open).
  std::error_code close();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying short writes.
std::error_code write_fully(int fd, const void* data, size_t size);

}  // namespace velto
