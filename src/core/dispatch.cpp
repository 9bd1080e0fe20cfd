#include "dispatch.h"

#include <malloc.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "args.h"
#include "export_sink.h"
#include "ffmpeg.h"
#include "json.h"
#include "media_library.h"
#include "projects.h"
#include "recogniser_install.h"
#include "temp_sink.h"
#include "transcription.h"
#include "usage_counter.h"

namespace velto {

Registry::Registry() = default;
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

namespace {

Json to_json(const std::string& s) { return s; }
Json to_json(Null) { return nullptr; }
Json to_json(std::uint64_t n) { return n; }
Json to_json(bool b) { return b; }
Json to_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
template <class T>
Json to_json(const std::vector<T>& items) {
  Json j = Json::array();
  for (const auto& item : items) j.push_back(to_json(item));
  return j;
}

template <class T>
Answer reply(const Result<T>& r) {
  if (!r.ok()) return Answer{false, r.error()};
  return Answer{true, dump_compact(to_json(r.value()))};
}

template <class T>
Answer reply(const T& value) {
  return Answer{true, dump_compact(to_json(value))};
}

using Handler = Answer (*)(const Args&);

struct Command {
  std::string_view name;
  Handler run;
};

// State records first, then the arguments, each in the order listed: the
// first one that cannot be taken answers the call.
constexpr Command kCommands[] = {
    {"media_import",
     [](const Args& a) {
       auto& dirs = a.dirs();
       const auto name = a.text("name");
       const auto bytes = a.bytes("bytes");
       return reply(media_import(dirs, name, bytes));
     }},
    {"media_import_path",
     [](const Args& a) {
       auto& dirs = a.dirs();
       return reply(media_import_path(dirs, a.text("path")));
     }},
    {"media_path",
     [](const Args& a) {
       auto& dirs = a.dirs();
       const auto key = a.text("key");
       const auto ext = a.text("ext");
       return reply(media_path(dirs, key, ext));
     }},
    {"media_discard",
     [](const Args& a) {
       auto& dirs = a.dirs();
       const auto key = a.text("key");
       const auto ext = a.text("ext");
       return reply(media_discard(dirs, key, ext));
     }},
    {"media_sweep",
     [](const Args& a) {
       auto& dirs = a.dirs();
       return reply(media_sweep(dirs, a.texts("keep")));
     }},
    {"project_list", [](const Args& a) { return reply(project_list(a.dirs())); }},
    {"project_load",
     [](const Args& a) {
       auto& dirs = a.dirs();
       return reply(project_load(dirs, a.text("name")));
     }},
    {"project_save",
     [](const Args& a) {
       auto& dirs = a.dirs();
       const auto name = a.text("name");
       const auto json = a.text("json");
       return reply(project_save(dirs, name, json));
     }},
    {"project_delete",
     [](const Args& a) {
       auto& dirs = a.dirs();
       return reply(project_delete(dirs, a.text("name")));
     }},
    {"autosave_write",
     [](const Args& a) {
       auto& dirs = a.dirs();
       return reply(autosave_write(dirs, a.text("json")));
     }},
    {"autosave_read", [](const Args& a) { return reply(autosave_read(a.dirs())); }},
    {"autosave_set_aside", [](const Args& a) { return reply(autosave_set_aside(a.dirs())); }},
    {"export_dir", [](const Args&) { return reply(export_dir()); }},
    {"export_write",
     [](const Args& a) {
       const auto name = a.text("name");
       const auto ext = a.text("ext");
       const auto bytes = a.bytes("bytes");
       return reply(export_write(name, ext, bytes));
     }},
    {"export_begin",
     [](const Args& a) {
       auto& sink = a.sink();
       const auto name = a.text("name");
       const auto ext = a.text("ext");
       return reply(export_begin(sink, name, ext));
     }},
    {"export_chunk",
     [](const Args& a) {
       auto& sink = a.sink();
       const auto id = a.text("id");
       const auto chunk = a.text("chunk");
       return reply(export_chunk(sink, id, chunk));
     }},
    {"export_finish",
     [](const Args& a) {
       auto& sink = a.sink();
       return reply(export_finish(sink, a.text("id")));
     }},
    {"export_abort",
     [](const Args& a) {
       auto& sink = a.sink();
       return reply(export_abort(sink, a.text("id")));
     }},
    {"export_remove", [](const Args& a) { return reply(export_remove(a.text("path"))); }},
    {"export_reveal", [](const Args& a) { return reply(export_reveal(a.text("path"))); }},
    {"ffmpeg_check", [](const Args&) { return reply(ffmpeg_check()); }},
    {"ffmpeg_transcode",
     [](const Args& a) {
       const auto source = a.text("source");
       const auto target = a.text("target");
       const auto fps = a.optional_number("fps");
       return reply(ffmpeg_transcode(source, target, fps));
     }},
    {"temp_begin",
     [](const Args& a) {
       auto& dirs = a.dirs();
       auto& state = a.state();
       const auto name = a.text("name");
       const auto ext = a.text("ext");
       return reply(temp_begin(dirs, state, name, ext));
     }},
    {"temp_chunk",
     [](const Args& a) {
       auto& state = a.state();
       const auto id = a.text("id");
       const auto chunk = a.text("chunk");
       return reply(temp_chunk(state, id, chunk));
     }},
    {"temp_finish",
     [](const Args& a) {
       auto& state = a.state();
       return reply(temp_finish(state, a.text("id")));
     }},
    {"temp_abort",
     [](const Args& a) {
       auto& state = a.state();
       return reply(temp_abort(state, a.text("id")));
     }},
    {"temp_discard",
     [](const Args& a) {
       auto& dirs = a.dirs();
       return reply(temp_discard(dirs, a.text("path")));
     }},
    {"transcribe",
     [](const Args& a) {
       auto& dirs = a.dirs();
       const auto wav = a.text("wav");
       const auto language = a.optional_text("language");
       return reply(transcribe(dirs, wav, language));
     }},
    {"transcribe_engine", [](const Args&) { return reply(transcribe_engine()); }},
    {"whisper_dir", [](const Args&) { return reply(whisper_dir()); }},
    {"whisper_install", [](const Args&) { return reply(whisper_install()); }},
};

// True when none of the bytes is a control character, a backslash or outside
// ASCII: such a string's JSON text is its value, byte for byte.
bool plain_json_string(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare with 0x20 catches both the
  // control characters and every byte from 0x80.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i backslash = _mm_set1_epi8('\\');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, backslash)));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '\\') return false;
  }
  return true;
}

// Reads an arguments object whose values are all plain strings (the shape of
// the bulk upload calls, whose megabytes of base64 would otherwise go through
// the general parser byte by byte). Anything else answers false and is left
// to the general parser, so both read the same values.
bool parse_plain_object(std::string_view text, Json& out) {
  size_t i = 0;
  const auto ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  const auto string = [&](std::string_view& value) {
    if (i >= text.size() || text[i] != '"') return false;
    const void* close = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
    if (close == nullptr) return false;
    const size_t end = static_cast<size_t>(static_cast<const char*>(close) - text.data());
    if (!plain_json_string(text.data() + i + 1, end - i - 1)) return false;
    value = text.substr(i + 1, end - i - 1);
    i = end + 1;
    return true;
  };
  ws();
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  Json object = Json::object();
  ws();
  if (i < text.size() && text[i] == '}') {
    ++i;
  } else {
    for (;;) {
      std::string_view key, value;
      ws();
      if (!string(key)) return false;
      ws();
      if (i >= text.size() || text[i] != ':') return false;
      ++i;
      ws();
      if (!string(value)) return false;
      object[std::string(key)] = std::string(value);  // a repeated key: the last value wins
      ws();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '}') {
        ++i;
        break;
      }
      return false;
    }
  }
  ws();
  if (i != text.size()) return false;
  out = std::move(object);
  return true;
}

bool hex4(std::string_view t, size_t i, unsigned& v) {
  if (i + 4 > t.size()) return false;
  v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = t[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// The page's JSON.stringify writes a lone UTF-16 surrogate as an escape such
// as "\udc80": valid JSON, but no UTF-8 text can hold it. Answers the text
// with each such escape replaced by "\ufffd", or nothing when it has none.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    unsigned v = 0;
    if (i + 1 >= text.size() || text[i + 1] != 'u' || !hex4(text, i + 2, v)) {
      out.append(text.substr(i, 2));  // another escape, kept as it is
      i += 2;
      continue;
    }
    unsigned low = 0;
    const bool high = v >= 0xD800 && v <= 0xDBFF;
    if (high && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(text, i + 8, low) &&
        low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text.substr(i, 12));  // a pair: one character
      i += 12;
      continue;
    }
    if (high || (v >= 0xDC00 && v <= 0xDFFF)) {
      out += "\\ufffd";
      changed = true;
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  if (!changed) return std::nullopt;
  return out;
}

Json parse_args(std::string_view text) {
  Json object;
  if (parse_plain_object(text, object)) return object;
  object = Json::parse(text, nullptr, false);
  if (object.is_discarded()) {
    if (const auto mended = mend_lone_surrogates(text)) object = Json::parse(*mended, nullptr, false);
  }
  return object;
}

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::optional<Answer> dispatch_command(Registry& registry, std::string_view name, std::string_view args_json) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  Json object = parse_args(args_json);
  if (object.is_discarded()) return Answer{false, "invalid args for command `" + std::string(name) + "`: the arguments are not JSON"};
  try {
    return command->run(Args(name, object, registry));
  } catch (const ArgError& e) {
    return Answer{false, e.what()};
  } catch (const std::bad_alloc&) {
    return Answer{false, "out of memory"};
  }
}

// Uploads arrive as equal-sized slices of a few MiB (request text, argument
// copy, decoded bytes). glibc serves each such block with a fresh mmap (its
// adaptive threshold only moves above sizes already freed), so every slice
// would pay for thousands of page faults. Keep blocks below 32 MiB in the heap
// and keep up to 128 MiB of freed heap for reuse.
void tune_allocator_for_uploads() {
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool runs_as_task(std::string_view name) { return name == "whisper_install"; }

Result<std::filesystem::path> data_folder() {
  const auto home = local_data_home();
  if (!home) return fail("the data folder cannot be resolved: neither XDG_DATA_HOME nor HOME is set");
  return *home / "app.velto.edit";
}

namespace {

// Temporary files that a save, an autosave, an import or an export left when
// the program that wrote them ended before renaming them.
void clear_stale_temp_files(const fs::path& root) {
  remove_stale_temp_files(root, {".tmp-"});
  remove_stale_temp_files(root / "projects", {".tmp-"});
  remove_stale_temp_files(root / "media", {".tmp-", ".import-"});
  if (auto exports = export_folder()) remove_stale_temp_files(*exports, {".tmp-"});
}

}  // namespace

Result<Registry> setup_app() {
  // A write past the file-size limit fails with EFBIG instead of ending the
  // program, so the file being replaced stays as it was.
  ::signal(SIGXFSZ, SIG_IGN);
  auto root = data_folder();
  if (!root) return Error{root.error()};
  for (const auto& dir : {*root, *root / "media", *root / "projects"}) {
    if (const auto ec = create_folder(dir)) return fail(error_text(ec));
  }
  clear_stale_temp_files(*root);
  Registry registry;
  registry.dirs = std::make_unique<Dirs>(Dirs{*root});
  registry.sink = std::make_unique<ExportSink>();
  registry.state = std::make_unique<TempSink>();
  start_usage_counter(*root);
  return registry;
}

FileHandle asset_file(const Registry& registry, std::string_view path) {
  if (!registry.dirs) return {};
  const std::string name(path);
  fs::path resolved;
  // Looked at before opening, so nothing outside is even opened; and judged
  // again by what was opened, so a folder swapped for a link in between
  // cannot serve an outside file.
  if (!usable_path(name) || !resolve_inside(registry.dirs->root, fs::path(name), resolved)) return {};
  std::uint64_t size = 0;
  std::error_code ec;
  FileHandle file = open_regular(resolved, size, ec);
  if (!file || !opened_inside(registry.dirs->root, file.get())) return {};
  return file;
}

}  // namespace velto
