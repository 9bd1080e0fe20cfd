#include "export_sink.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "base64.h"
#include "process.h"

namespace velto {

namespace {

constexpr const char* kLocked = "export sink is locked";
constexpr size_t kMaxNameChars = 120;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !is_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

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
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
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
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (!ec && !fs::is_directory(*folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail("could not create export folder: " + error_text(ec));
  return folder;
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
size_t sequence_length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + len > s.size() || !is_utf8(s.substr(i, len))) len = 1;
  return len;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

void encode_utf8(char32_t c, std::string& out) {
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
      const char32_t c = decode_at(s, i, len);
      if (c == 0x130) {
        out += "i\xCC\x87";
      } else if (utf8 != static_cast<locale_t>(nullptr)) {
        encode_utf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)), out);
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

// An extension that would leave the export folder, or that no file name can hold.
bool bad_extension(std::string_view ext) { return ext.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos; }

bool entry_exists(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  return errno != ENOENT;  // unreadable: treat as taken
}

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
  if (out.empty()) out = "Velto Edit Export";
  if (out.size() > kMaxNameChars) out.resize(kMaxNameChars);  // ASCII only by now
  return out;
}

fs::path numbered(const fs::path& folder, const std::string& stem, std::string_view ext, unsigned n) {
  return folder / (stem + " " + std::to_string(n) + std::string(ext));
}

fs::path next_free(const fs::path& folder, const std::string& stem, std::string_view ext, const Taken& taken) {
  for (unsigned n = 2;; ++n) {
    fs::path candidate = numbered(folder, stem, ext, n);
    if (!entry_exists(candidate) && !(taken && taken(candidate))) return candidate;
  }
}

ExportName pick_export_name(const fs::path& folder, std::string_view name, std::string_view ext, const Taken& taken) {
  std::string file = sanitise_export_name(name);
  const std::string lowered = ascii_lower(file);
  if (lowered.size() < ext.size() || lowered.compare(lowered.size() - ext.size(), ext.size(), ext) != 0) file += ext;
  const fs::path candidate = folder / file;
  std::string stem = fs::path(file).stem().string();
  if (stem.empty()) stem = "Export";
  if (!entry_exists(candidate) && !(taken && taken(candidate))) return {candidate, stem};
  return {next_free(folder, stem, ext, taken), stem};
}

fs::path part_path_of(const fs::path& final_path, std::string_view ext) {
  const std::string name = final_path.filename().string();
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
  return final_path.parent_path() / (base + std::string(ext.substr(1)) + ".part");
}

// Moves `from` to `target` without replacing anything there: when the name
// was taken meanwhile, the next free numbered name is used instead.
std::error_code place_without_replacing(const fs::path& from, fs::path& target, const std::string& stem,
                                        std::string_view ext, const Taken& taken) {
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
        if (entry_exists(target)) {
          err = EEXIST;
        } else if (::rename(from.c_str(), target.c_str()) == 0) {
          return {};
        } else {
          return {errno, std::generic_category()};
        }
      }
    }
    if (err != EEXIST) return {err, std::generic_category()};
    target = next_free(target.parent_path(), stem, ext, taken);
  }
  return std::make_error_code(std::errc::file_exists);
}

// Final and part paths already promised to open exports.
Taken open_exports(const ExportSink& sink, std::string_view ext) {
  return [&sink, ext = std::string(ext)](const fs::path& candidate) {
    const fs::path part = part_path_of(candidate, ext);
    for (const auto& [id, entry] : sink.open) {
      if (entry.final_path == candidate || entry.part_path == part) return true;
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
  return place_without_replacing(from, target, stem, ext, Taken{});
}

std::uint64_t unix_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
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
  return base / "Velto Edit";
}

std::string export_extension(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return "." + unicode_lower(ext);
}

fs::path unique_export_path(const fs::path& folder, std::string_view name, std::string_view ext) {
  return pick_export_name(folder, name, ext, {}).path;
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
  const std::string ext = export_extension(ext_arg);
  if (bad_extension(ext)) return fail("could not write export: invalid extension");
  ExportName target = pick_export_name(*folder, name, ext, {});
  // Written beside its final name and moved there whole, so a failed write
  // never leaves a truncated export and never replaces another file.
  std::error_code ec;
  fs::path tmp;
  FileHandle file(make_temp_file(*folder, "." + target.stem + ".tmp-", tmp, ec));
  if (file.get() < 0) return fail("could not write export: " + error_text(ec));
  ec = write_fully(file.get(), bytes.data(), bytes.size());
  if (!ec) ec = file.close();
  if (!ec) ec = place_without_replacing(tmp, target.path, target.stem, ext, {});
  if (ec) {
    ::unlink(tmp.c_str());
    return fail("could not write export: " + error_text(ec));
  }
  return SavedExport{path_text(target.path), bytes.size()};
}

Result<std::string> export_begin(ExportSink& sink, const std::string& name, const std::string& ext_arg) {
  auto folder = create_export_folder();
  if (!folder) return Error{folder.error()};
  const std::string ext = export_extension(ext_arg);
  if (bad_extension(ext)) return fail("could not start export: invalid extension");
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  // Unique against the disk and against the exports already open.
  const ExportName target = pick_export_name(*folder, name, ext, open_exports(sink, ext));
  const fs::path part = part_path_of(target.path, ext);
  FileHandle file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return fail("could not start export: " + errno_text(errno));
  // Ids have a resolution of one millisecond: a second export begun within
  // the same one takes the next free number instead of replacing the first.
  std::uint64_t ms = unix_millis();
  std::string id = "exp" + std::to_string(ms);
  while (sink.open.count(id) != 0) id = "exp" + std::to_string(++ms);
  ExportEntry entry;
  entry.part_path = part;
  entry.final_path = target.path;
  entry.file = std::move(file);
  entry.stem = target.stem;
  entry.ext = ext;
  sink.open.emplace(id, std::move(entry));
  return id;
}

Result<std::uint64_t> export_chunk(ExportSink& sink, const std::string& id, std::string_view chunk) {
  DecodedBytes bytes;
  std::string fault;
  if (!base64_decode(chunk, bytes, fault)) return fail("bad export chunk: " + fault);
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  const auto it = sink.open.find(id);
  if (it == sink.open.end()) return fail("unknown export");
  ExportEntry& entry = it->second;
  if (const auto ec = write_fully(entry.file.get(), bytes.data.get(), bytes.size)) {
    // Drop whatever part of the slice got through, so a retried slice lands
    // where it belongs.
    const auto at = static_cast<off_t>(entry.written);
    if (::ftruncate(entry.file.get(), at) == 0) ::lseek(entry.file.get(), at, SEEK_SET);
    return fail("could not write export: " + error_text(ec));
  }
  entry.written += bytes.size;
  return entry.written;
}

Result<SavedExport> export_finish(ExportSink& sink, const std::string& id) {
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  auto node = sink.open.extract(id);
  if (node.empty()) return fail("unknown export");
  ExportEntry& entry = node.mapped();
  std::error_code ec = entry.file.close();
  fs::path target = entry.final_path;
  if (!ec) ec = place_without_replacing(entry.part_path, target, entry.stem, entry.ext, open_exports(sink, entry.ext));
  if (ec) return fail("could not finish export: " + error_text(ec));
  return SavedExport{path_text(target), entry.written};
}

Result<Null> export_abort(ExportSink& sink, const std::string& id) {
  SinkLock guard(sink);
  if (sink.broken) return fail(kLocked);
  auto node = sink.open.extract(id);
  if (!node.empty()) {
    node.mapped().file.close();
    ::unlink(node.mapped().part_path.c_str());
  }
  return Null{};
}

RemoveOutcome remove_file_inside(const fs::path& root, const fs::path& path, bool follow_links) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return {RemoveOutcome::failed, ec};
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) return {RemoveOutcome::failed, {errno, std::generic_category()}};
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return {RemoveOutcome::not_regular, {}};
  fs::path parent;
  if (!resolve_inside(root, absolute.parent_path(), parent)) return {RemoveOutcome::outside, {}};
  const fs::path target = parent / name;
  if (::lstat(target.c_str(), &st) != 0) return {RemoveOutcome::failed, {errno, std::generic_category()}};
  if (S_ISLNK(st.st_mode)) {
    struct stat to {};
    if (!follow_links || ::stat(target.c_str(), &to) != 0 || !S_ISREG(to.st_mode)) return {RemoveOutcome::not_regular, {}};
  } else if (!S_ISREG(st.st_mode)) {
    return {RemoveOutcome::not_regular, {}};
  }
  if (::unlink(target.c_str()) != 0) return {RemoveOutcome::failed, {errno, std::generic_category()}};
  return {};
}

Result<Null> export_remove(const std::string& path) {
  const std::string lead = "could not remove " + path + ": ";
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
  std::error_code ec;
  fs::path target = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) target = fs::path(path);
  // "/a/b/" names the folder b.
  if (!target.has_filename() && target != target.root_path()) target = target.parent_path();
  const bool folder_itself = is_dir(target);
  const fs::path folder = folder_itself ? target : target.parent_path();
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
        "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1", "--object-path",
        "/org/freedesktop/FileManager1", "--method",
        folder_itself ? "org.freedesktop.FileManager1.ShowFolders" : "org.freedesktop.FileManager1.ShowItems",
        "['" + file_uri(target) + "']", ""};
    const auto started = spawn_detached(*gdbus, args, {}, [open_folder](int code) {
      if (code != 0) open_folder();
    });
    if (!started) return Null{};
  }
  if (const auto err = open_folder()) return fail("could not open the folder: " + error_text(err));
  return Null{};
}

}  // namespace velto
