#include "export_sink.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "base64.h"
#include "identity.h"
#include "process.h"
#include "transcription.h"

namespace velto {

namespace {

constexpr const char* kLocked = "export sink is locked";
constexpr size_t kMaxNameChars = 120;

// XDG_VIDEOS_DIR from the user's user-dirs.dirs: "$HOME/..." or an absolute
// path in double quotes. A value equal to the home means "not set".
std::optional<fs::path> xdg_videos_dir(const fs::path& home) {
  fs::path config;
  const auto xdg_config = env_text("XDG_CONFIG_HOME");
  if (xdg_config && fs::path(*xdg_config).is_absolute()) {
    config = *xdg_config;
  } else {
    config = home / ".config";
  }
  std::string text;
  if (read_file(config / "user-dirs.dirs", text)) return std::nullopt;
  std::optional<fs::path> found;
  for (const std::string& whole : output_lines(text)) {
    std::string_view line(whole);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "XDG_VIDEOS_DIR=";
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    if (line.empty() || line.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    fs::path dir;
    if (value.rfind("$HOME", 0) == 0) {
      const std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      dir = home.native() + rest;
    } else if (!value.empty() && value.front() == '/') {
      dir = value;
    } else {
      continue;
    }
    found = dir;  // the last assignment wins, as in a shell
  }
  // "$HOME" or "$HOME/" means the folder is not set up.
  const auto same = [](const fs::path& a, const fs::path& b) {
    return fs::path(a.native() + "/").lexically_normal() == fs::path(b.native() + "/").lexically_normal();
  };
  if (found && same(*found, home)) return std::nullopt;
  return found;
}

Result<fs::path> create_export_folder() {
  auto folder = export_folder();
  if (!folder) return folder;
  if (const auto ec = create_folder(*folder)) return fail("could not create export folder: " + error_text(ec));
  return folder;
}

// Length of the UTF-8 sequence at s[i]; a stray byte counts as one.
size_t sequence_length(std::string_view s, size_t i) { return std::max<size_t>(1, utf8_sequence_length(s, i)); }

// Lower case with the C library's Unicode tables; U+0130 lowers to "i" and a
// combining dot above, as full case mapping has it.
std::string unicode_lower(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t len = sequence_length(s, i);
    if (len == 1) {
      const char c = s[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      const char32_t c = utf8_decode(s, i, len);
      if (c == 0x130) {
        out += "i\xCC\x87";
      } else if (utf8 != static_cast<locale_t>(nullptr)) {
        utf8_append(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)), out);
      } else {
        out.append(s.substr(i, len));
      }
    }
    i += len;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Whether an entry stands at `p`. Only "does not exist" counts as free: any
// other failure to look (a name too long to exist, say) is answered, never
// taken for "taken", which would send the search on for ever.
std::error_code entry_exists(const fs::path& p, bool& exists) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) {
    exists = true;
    return {};
  }
  exists = false;
  return errno == ENOENT ? std::error_code() : sys_error();
}

// Whether a candidate name is promised to something else (an open export).
using Taken = std::function<bool(const fs::path&)>;

struct ExportName {
  fs::path path;
  std::string stem;
};

std::string sanitise_export_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const size_t len = sequence_length(name, i);
    const char c = name[i];
    const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == ' ' || c == '-' || c == '.' || c == '_');
    out += keep ? c : '-';
    i += len;
  }
  const auto trim = [&](char t) {
    const size_t first = out.find_first_not_of(t);
    if (first == std::string::npos) {
      out.clear();
      return;
    }
    out = out.substr(first, out.find_last_not_of(t) - first + 1);
  };
  trim(' ');
  trim('.');
  if (out.empty()) out = std::string(kAppName) + " Export";
  if (out.size() > kMaxNameChars) out.resize(kMaxNameChars);  // ASCII only by now
  return out;
}

fs::path numbered(const fs::path& folder, const std::string& stem, std::string_view ext, unsigned n) {
  return folder / (stem + " " + std::to_string(n) + std::string(ext));
}

fs::path part_path_of(const fs::path& final_path, std::string_view ext) {
  const std::string name = final_path.filename().string();
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
  return final_path.parent_path() / (base + std::string(ext.substr(1)) + ".part");
}

// How a candidate name is judged: the entry itself, with `with_part` also its
// part file, and the names `taken` promises elsewhere.
struct NameRules {
  bool with_part = false;
  Taken taken;
};

std::error_code is_free(const fs::path& candidate, std::string_view ext, const NameRules& rules, bool& free) {
  bool exists = false;
  if (auto ec = entry_exists(candidate, exists)) return ec;
  if (!exists && rules.with_part) {
    if (auto ec = entry_exists(part_path_of(candidate, ext), exists)) return ec;
  }
  free = !exists && !(rules.taken && rules.taken(candidate));
  return {};
}

std::error_code next_free(const fs::path& folder, const std::string& stem, std::string_view ext, const NameRules& rules,
                          fs::path& out) {
  for (unsigned n = 2; n != 0; ++n) {
    const fs::path candidate = numbered(folder, stem, ext, n);
    bool free = false;
    if (auto ec = is_free(candidate, ext, rules, free)) return ec;
    if (free) {
      out = candidate;
      return {};
    }
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code pick_export_name(const fs::path& folder, std::string_view name, std::string_view ext,
                                 const NameRules& rules, ExportName& out) {
  std::string file = sanitise_export_name(name);
  const std::string lowered = ascii_lower(file);
  if (lowered.size() < ext.size() || lowered.compare(lowered.size() - ext.size(), ext.size(), ext) != 0) file += ext;
  const fs::path candidate = folder / file;
  out.stem = fs::path(file).stem().string();
  if (out.stem.empty()) out.stem = "Export";
  bool free = false;
  if (auto ec = is_free(candidate, ext, rules, free)) return ec;
  if (free) {
    out.path = candidate;
    return {};
  }
  return next_free(folder, out.stem, ext, rules, out.path);
}

// Moves `from` to `target` without replacing anything there: when the name
// was taken meanwhile, the next free numbered name is used instead.
std::error_code place_without_replacing(const fs::path& from, fs::path& target, const std::string& stem,
                                        std::string_view ext, const NameRules& rules) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      // No RENAME_NOREPLACE on this file system: link() never replaces either.
      if (::link(from.c_str(), target.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
      }
      err = errno;
      if (err != EEXIST) {
        bool exists = false;
        if (auto ec = entry_exists(target, exists)) return ec;
        if (exists) {
          err = EEXIST;
        } else if (::rename(from.c_str(), target.c_str()) == 0) {
          return {};
        } else {
          return sys_error();
        }
      }
    }
    if (err != EEXIST) return sys_error(err);
    if (auto ec = next_free(target.parent_path(), stem, ext, rules, target)) return ec;
  }
  return std::make_error_code(std::errc::file_exists);
}

// Final and part paths already promised to open exports.
Taken open_exports(const ExportSink& sink, std::string_view ext) {
  return [&sink, ext = std::string(ext)](const fs::path& candidate) {
    const fs::path part = part_path_of(candidate, ext);
    for (const auto& [id, entry] : sink.open) {
      if (entry.final_path == candidate || entry.path == part) return true;
    }
    return false;
  };
}

}  // namespace

Json to_json(const SavedExport& saved) {
  Json j = Json::object();
  j["path"] = saved.path;
  j["bytes"] = saved.bytes;
  return j;
}

std::error_code place_without_replacing(const fs::path& from, fs::path& target, const std::string& stem,
                                        std::string_view ext) {
  return place_without_replacing(from, target, stem, ext, NameRules{});
}

std::error_code append_slice(UploadEntry& entry, const void* data, std::size_t size) {
  if (const auto ec = write_fully(entry.file.get(), data, size)) {
    const auto at = static_cast<off_t>(entry.written);
    if (::ftruncate(entry.file.get(), at) == 0) ::lseek(entry.file.get(), at, SEEK_SET);
    return ec;
  }
  entry.written += size;
  return {};
}

std::uint64_t unix_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<fs::path> home_folder() {
  if (auto v = env_text("USERPROFILE")) return fs::path(*v);
  if (auto v = env_text("HOME")) return fs::path(*v);
  return std::nullopt;
}

Result<fs::path> export_folder() {
  const auto home = home_folder();
  if (!home) return fail("could not find the home folder");
  fs::path base = *home;
  if (auto videos = xdg_videos_dir(*home); videos && is_dir(*videos)) {
    base = *videos;
  } else if (is_dir(*home / "Videos")) {
    base = *home / "Videos";
  }
  return base / kAppName;
}

std::string export_extension(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return "." + unicode_lower(ext);
}

Result<fs::path> unique_export_path(const fs::path& folder, std::string_view name, std::string_view ext) {
  ExportName picked;
  if (const auto ec = pick_export_name(folder, name, ext, NameRules{}, picked)) return fail(error_text(ec));
  return picked.path;
}

Result<std::string> export_dir() {
  auto folder = create_export_folder();
  if (!folder) return Error{folder.error()};
  return path_text(*folder);
}

Result<SavedExport> export_write(const std::string& name, const std::string& ext_arg,
                                 const std::vector<std::uint8_t>& bytes) {
  auto folder = create_export_folder();
  if (!folder) return Error{folder.error()};
  if (unusable_extension(ext_arg)) return fail("could not write export: invalid extension");
  const std::string ext = export_extension(ext_arg);
  ExportName target;
  if (const auto ec = pick_export_name(*folder, name, ext, NameRules{}, target))
    return fail("could not write export: " + error_text(ec));
  // Written beside its final name and moved there whole, so a failed write
  // never leaves a truncated export and never replaces another file.
  std::error_code ec;
  fs::path tmp;
  FileHandle file(make_temp_file(*folder, "." + target.stem + ".tmp-", tmp, ec));
  if (!file) return fail("could not write export: " + error_text(ec));
  ec = write_fully(file.get(), bytes.data(), bytes.size());
  if (!ec) ec = file.close();
  if (!ec) ec = place_without_replacing(tmp, target.path, target.stem, ext, NameRules{});
  if (ec) {
    ::unlink(tmp.c_str());
    return fail("could not write export: " + error_text(ec));
  }
  return SavedExport{path_text(target.path), bytes.size()};
}

Result<std::string> export_begin(ExportSink& sink, const std::string& name, const std::string& ext_arg) {
  auto folder = create_export_folder();
  if (!folder) return Error{folder.error()};
  if (unusable_extension(ext_arg)) return fail("could not start export: invalid extension");
  const std::string ext = export_extension(ext_arg);
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  // Each open export holds a file handle: exports begun and never finished
  // must not use up the handles every other command needs.
  if (sink.open.size() >= kMaxOpenUploads) return fail("could not start export: too many exports are open");
  // Unique against the disk (a name whose part file exists is taken too) and
  // against the exports already open. The part file is created only when
  // nothing is there, never through a link: another file of that name is
  // neither overwritten nor, at an abort, deleted.
  const NameRules rules{true, open_exports(sink, ext)};
  ExportName target;
  fs::path part;
  FileHandle file;
  for (int attempt = 0; !file; ++attempt) {
    if (const auto ec = pick_export_name(*folder, name, ext, rules, target))
      return fail("could not start export: " + error_text(ec));
    part = part_path_of(target.path, ext);
    file.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // EEXIST: the name was taken since it was looked at; look again.
    if (!file && (errno != EEXIST || attempt == 100)) return fail("could not start export: " + errno_text(errno));
  }
  const std::uint64_t ms = fresh_id_millis("exp", sink, unix_millis());
  const std::string id = "exp" + std::to_string(ms);
  ExportEntry entry;
  entry.path = part;
  entry.file = std::move(file);
  entry.final_path = target.path;
  entry.stem = target.stem;
  entry.ext = ext;
  sink.open.emplace(id, std::move(entry));
  return id;
}

Result<std::uint64_t> export_chunk(ExportSink& sink, const std::string& id, std::string_view chunk) {
  static constexpr UploadTexts texts{"bad export chunk: ", kLocked, "unknown export", "could not write export: "};
  auto progress = upload_chunk(sink, id, chunk, texts);
  if (!progress) return Error{progress.error()};
  return progress->written;
}

Result<SavedExport> export_finish(ExportSink& sink, const std::string& id) {
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  auto node = sink.open.extract(id);
  if (node.empty()) return fail("unknown export");
  ExportEntry& entry = node.mapped();
  std::error_code ec = entry.file.close();
  fs::path target = entry.final_path;
  if (!ec)
    ec = place_without_replacing(entry.path, target, entry.stem, entry.ext,
                                 NameRules{true, open_exports(sink, entry.ext)});
  if (ec) return fail("could not finish export: " + error_text(ec));
  return SavedExport{path_text(target), entry.written};
}

Result<Null> export_abort(ExportSink& sink, const std::string& id) { return upload_abort(sink, id, kLocked); }

RemoveOutcome remove_file_inside(const fs::path& root, const fs::path& path, bool follow_links) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return {RemoveOutcome::failed, ec};
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) return {RemoveOutcome::failed, sys_error()};
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return {RemoveOutcome::not_regular, {}};
  // Open the folder first and judge what was opened; the entry is then looked
  // at and removed through that folder, whatever its name leads to meanwhile.
  const FileHandle parent(::open(absolute.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return {RemoveOutcome::failed, sys_error()};
  if (!opened_inside(root, parent.get())) return {RemoveOutcome::outside, {}};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {RemoveOutcome::failed, sys_error()};
  if (S_ISLNK(st.st_mode)) {
    struct stat to {};
    if (!follow_links || ::fstatat(parent.get(), name.c_str(), &to, 0) != 0 || !S_ISREG(to.st_mode))
      return {RemoveOutcome::not_regular, {}};
  } else if (!S_ISREG(st.st_mode)) {
    return {RemoveOutcome::not_regular, {}};
  }
  // Without AT_REMOVEDIR a folder put there meanwhile is refused, not removed.
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return {RemoveOutcome::failed, sys_error()};
  return {};
}

Result<Null> export_remove(const std::string& path) {
  const std::string lead = "could not remove " + path + ": ";
  if (!usable_path(path)) return fail(lead + errno_text(ENOENT));
  auto folder = export_folder();
  if (!folder) return fail(lead + folder.error());
  // Only regular files inside the export folder: this command is the page's
  // way to drop its own intermediate files, not a general delete.
  const RemoveOutcome r = remove_file_inside(*folder, fs::path(path), false);
  switch (r.kind) {
    case RemoveOutcome::removed: return Null{};
    case RemoveOutcome::outside: return fail(lead + "the file is not in the export folder");
    case RemoveOutcome::not_regular: return fail(lead + "not a regular file");
    case RemoveOutcome::failed: break;
  }
  return fail(lead + error_text(r.ec));
}

namespace {

std::string file_uri(const fs::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : p.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace

Result<Null> export_reveal(const std::string& path) {
  constexpr const char* lead = "could not open the folder: ";
  if (!usable_path(path)) return fail(std::string(lead) + "the path holds a NUL byte");
  std::error_code ec;
  fs::path target = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return fail(lead + error_text(ec));
  // "/a/b/" names the folder b.
  if (!target.has_filename() && target != target.root_path()) target = target.parent_path();
  const bool folder_itself = is_dir(target);
  // Only folders are ever opened, and only the export folder (or what lies
  // in it) and the whisper folder are shown: the page must not be able to
  // make the desktop open a file, which for a launcher or a program would
  // run it.
  std::vector<fs::path> roots;
  if (auto exports = export_folder()) roots.push_back(*exports);
  if (auto whisper = whisper_folder()) roots.push_back(*whisper);
  fs::path folder;
  bool inside = false;
  for (const auto& root : roots) {
    if (resolve_inside(root, folder_itself ? target : target.parent_path(), folder)) {
      inside = true;
      break;
    }
  }
  if (!inside) return fail(std::string(lead) + "only the export folder and what lies in it can be shown");
  if (!is_dir(folder)) return fail(std::string(lead) + errno_text(ENOTDIR));
  if (folder_itself) target = folder;
  // xdg-open is resolved now: the fallback may run after PATH has changed.
  const auto xdg_open = find_on_path("xdg-open");
  auto open_folder = [xdg_open, folder]() -> std::error_code {
    if (!xdg_open) return std::make_error_code(std::errc::no_such_file_or_directory);
    return spawn_detached(*xdg_open, {folder.native()});
  };
  if (const auto gdbus = find_on_path("gdbus")) {
    // Ask the desktop's file manager to show the item; when no file manager
    // answers on the session bus, open the folder instead.
    const std::vector<std::string> args = {
        "call",
        "--session",
        "--timeout",
        "10",
        "--dest",
        "org.freedesktop.FileManager1",
        "--object-path",
        "/org/freedesktop/FileManager1",
        "--method",
        folder_itself ? "org.freedesktop.FileManager1.ShowFolders" : "org.freedesktop.FileManager1.ShowItems",
        "['" + file_uri(folder_itself ? folder : folder / target.filename()) + "']",
        ""};
    const auto started = spawn_detached(*gdbus, args, {}, [open_folder](int code) {
      if (code != 0) open_folder();
    });
    if (!started) return Null{};
  }
  if (const auto err = open_folder()) return fail(lead + error_text(err));
  return Null{};
}

}  // namespace velto
