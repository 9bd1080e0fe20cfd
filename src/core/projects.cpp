#include "projects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "support.h"

namespace velto {

namespace {

constexpr const char* kAutosave = "autosave.velto";
constexpr const char* kRestoring = "autosave.velto.restoring";
constexpr size_t kNameLimit = 80;

bool keeps(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
}

// Projects and the autosave are handed to the page as one string; past this
// size they could not be, and reading them would only use up memory.
constexpr std::uint64_t kTextLimit = std::uint64_t{256} << 20;

// The text of a project or autosave file: regular files only (a FIFO or a
// device never answers, or never ends), at most kTextLimit bytes.
std::error_code read_text_file(const fs::path& p, std::string& text, std::string& problem) {
  const auto ec = read_file(p, text, kTextLimit);
  if (ec == FileFault::too_large) problem = "the file is larger than 256 MiB";
  else if (ec) problem = error_text(ec);
  return ec;
}

std::uint64_t unix_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

Json to_json(const ProjectEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["modified"] = e.modified;
  j["bytes"] = e.bytes;
  return j;
}

std::string clean_project_name(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    // A character outside ASCII, however many bytes it takes, becomes one "-".
    const size_t len = std::max<size_t>(1, utf8_sequence_length(name, i));
    out += len == 1 && keeps(static_cast<unsigned char>(name[i])) ? name[i] : '-';
    i += len;
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "Untitled";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.size() > kNameLimit) out.resize(kNameLimit);  // ASCII only by now
  return out;
}

std::filesystem::path project_path(const Dirs& dirs, const std::string& name) {
  return dirs.root / "projects" / (clean_project_name(name) + ".velto");
}

Result<std::string> project_save(const Dirs& dirs, const std::string& name, const std::string& json) {
  const auto path = project_path(dirs, name);
  if (const auto ec = write_file_atomic(path, json)) return fail("could not save project: " + error_text(ec));
  return path_text(path);
}

Result<std::string> project_load(const Dirs& dirs, const std::string& name) {
  std::string text, problem;
  if (read_text_file(project_path(dirs, name), text, problem)) return fail("could not open project: " + problem);
  if (!is_utf8(text)) return fail("could not open project: the file is not valid UTF-8 text");
  return text;
}

Result<Null> project_delete(const Dirs& dirs, const std::string& name) {
  std::error_code ec;
  const auto path = project_path(dirs, name);
  // A project is a file; a folder that happens to carry the name is not removed.
  if (fs::is_directory(fs::symlink_status(path, ec))) ec = std::make_error_code(std::errc::is_a_directory);
  else if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return fail("could not delete project: " + error_text(ec));
  return Null{};
}

std::vector<ProjectEntry> project_list(const Dirs& dirs) {
  std::vector<ProjectEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dirs.root / "projects", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    if (name.extension() != ".velto") continue;
    ProjectEntry e{path_text(name.stem()), 0, 0};
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) {
      e.modified = unix_seconds(st);
      if (S_ISREG(st.st_mode)) e.bytes = static_cast<std::uint64_t>(st.st_size);
    }
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ProjectEntry& a, const ProjectEntry& b) { return a.modified > b.modified; });
  return out;
}

Result<Null> autosave_write(const Dirs& dirs, const std::string& json) {
  if (const auto ec = write_file_atomic(dirs.root / kAutosave, json)) return fail("autosave failed: " + error_text(ec));
  return Null{};
}

Result<std::optional<std::string>> autosave_read(const Dirs& dirs) {
  const auto path = dirs.root / kAutosave;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  std::string text, problem;
  if (read_text_file(path, text, problem)) return fail(problem);
  if (!is_utf8(text)) return fail("the autosave file is not valid UTF-8 text");
  return std::optional<std::string>{std::move(text)};
}

Result<Null> autosave_set_aside(const Dirs& dirs) {
  const auto path = dirs.root / kAutosave;
  if (::rename(path.c_str(), (dirs.root / (std::string(kAutosave) + ".bad")).c_str()) != 0 && errno != ENOENT) {
    return fail("could not set the autosave aside: " + error_text(std::error_code(errno, std::generic_category())));
  }
  return Null{};
}

Result<bool> autosave_restore_begin(const Dirs& dirs) {
  const auto path = dirs.root / kRestoring;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (const auto ec = write_file_atomic(path, "", false)) {
    return fail("could not mark the autosave restore: " + error_text(ec));
  }
  return false;
}

Result<Null> autosave_restore_end(const Dirs& dirs) {
  const auto path = dirs.root / kRestoring;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("could not clear the autosave restore mark: " +
                error_text(std::error_code(errno, std::generic_category())));
  }
  return Null{};
}

}  // namespace velto
