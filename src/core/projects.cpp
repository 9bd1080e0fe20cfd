#include "projects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

#include "support.h"
#include "trash.h"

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

// What the editor calls a project whose document names none.
constexpr const char* kUnnamed = "Untitled Project";

// What tells one project from another: its name as the editor shows it,
// and its creation time (`createdAt`, milliseconds; set once when the
// project is made and kept by every edit and rename), which files of
// earlier versions may lack.
struct ProjectMarks {
  std::string name;
  std::optional<double> created;
};

// Reads a project document's top-level "name" and "createdAt" without
// building it, and stops once it has both. `found` tells whether a name
// came; `name` is it when it is a string. `created` is the creation time
// when it is a finite number.
class MarksReader : public nlohmann::json_sax<Json> {
 public:
  bool found = false;
  std::string name;
  std::optional<double> created;

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool binary(binary_t&) override { return other_value(); }
  bool string(string_t& text) override {
    if (next_ == Key::name) name = text;
    return other_value();
  }
  bool start_object(std::size_t) override { return other_value() && open(); }
  bool start_array(std::size_t) override { return other_value() && open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    next_ = depth_ != 1 ? Key::other : key == "name" ? Key::name : key == "createdAt" ? Key::created : Key::other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Key { other, name, created };

  bool number(double v) {
    if (next_ == Key::created && std::isfinite(v)) created = v;
    return other_value();
  }
  // Notes which of the two the value now read was; reading ends once both came.
  bool other_value() {
    if (next_ == Key::name) found = true;
    if (next_ == Key::created) created_seen_ = true;
    next_ = Key::other;
    return !(found && created_seen_);
  }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  Key next_ = Key::other;
  bool created_seen_ = false;
};

// The marks of the project a document holds, or nothing when the text is
// not a JSON object (no project the editor could name). A document whose
// name is no string, or empty, or which has none, is an untitled project. A
// file cut short keeps what came before the cut.
std::optional<ProjectMarks> document_project_marks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '{') return std::nullopt;
  MarksReader reader;
  if (!Json::sax_parse(text, &reader) && !reader.found && !reader.created) return std::nullopt;
  return ProjectMarks{reader.name.empty() ? std::string(kUnnamed) : reader.name, reader.created};
}

// Whether two documents hold the same project: by their creation times when
// both have one (a rename keeps it, and two projects of one name differ in
// it), else by their names, as files of earlier versions have nothing else.
bool same_project(const ProjectMarks& a, const ProjectMarks& b) {
  if (a.created && b.created) return *a.created == *b.created;
  return a.name == b.name;
}

// A name quoted in a message: long ones are cut (at a character's start).
std::string quoted_name(const std::string& name) {
  constexpr size_t kShown = 80;
  size_t end = 0;
  for (size_t count = 0; end < name.size() && count < kShown; ++count)
    end += std::max<size_t>(1, utf8_sequence_length(name, end));
  return "\"" + name.substr(0, end) + (end < name.size() ? "\u2026\"" : "\"");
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
  // Names are cleaned to ASCII for their files, so two projects can share
  // one (any two names of three Japanese characters are "---.velto"), and
  // every project left with the default name shares one. A file that holds
  // another project is not replaced: the user would lose it without a word.
  // The file of this very project is, whatever it was called when saved.
  // Where either text is no JSON object (nor a project the editor could
  // name), the save replaces the file as before. Each text is read through
  // at most once, and not at all when there is no file or it holds this
  // very text.
  std::string held, problem;
  if (!read_text_file(path, held, problem) && held != json) {
    if (const auto held_marks = document_project_marks(held)) {
      const auto saved_marks = document_project_marks(json);
      if (saved_marks && !same_project(*held_marks, *saved_marks)) {
        return fail("could not save project: " + path_text(path.filename()) + " holds another project, " +
                    quoted_name(held_marks->name) + "; give this one another name to keep both");
      }
    }
  }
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
  // Deleted projects go to the trash, never away for good: one slip on the
  // button beside "Open" must not lose a project.
  constexpr const char* kFailed = "could not move the project to the trash: ";
  const auto path = project_path(dirs, name);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // A project is a file; a folder that happens to carry the name is left alone.
  if (!ec && fs::is_directory(status)) ec = std::make_error_code(std::errc::is_a_directory);
  else if (!ec && !fs::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return fail(kFailed + error_text(ec));
  if (const auto why = move_to_trash(path); !why.empty()) return fail(kFailed + why);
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
