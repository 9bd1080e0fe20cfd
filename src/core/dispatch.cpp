/*
 * Routes a named command to its handler. dispatch_command looks the name up in a fixed table,
 * reads the arguments text with parse_args, and runs the handler with an Args over the object and
 * the registry. Each handler takes its state records and arguments through Args, calls the
 * command's function, and turns the result into an Answer: compact JSON on success, or the error
 * text itself on failure. ArgError and allocation failure are caught and become failed answers. An
 * unknown name gets no answer here, and not_found_text supplies the text for it.
 */
#include "dispatch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "export_sink.h"
#include "ffmpeg.h"
#include "json.h"
#include "media_library.h"
#include "projects.h"
#include "recogniser_install.h"
#include "temp_sink.h"
#include "transcription.h"

namespace velto {

namespace {

Json to_json(const std::string& s) { return s; }
Json to_json(Null) { return nullptr; }
Json to_json(std::uint64_t n) { return n; }
Json to_json(bool b) { return b; }
// An empty optional becomes JSON null.
Json to_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
template <class T>
Json to_json(const std::vector<T>& items) {
  Json j = Json::array();
  for (const auto& item : items) j.push_back(to_json(item));
  return j;
}

template <class T>
Answer reply(const Result<T>& r) {
  // A failed result's text is the bare error text, not JSON; a successful string "x" is sent as
  // "\"x\"".
  if (!r.ok()) return Answer{false, r.error()};
  return Answer{true, dump_compact(to_json(r.value()))};
}

template <class T>
Answer reply(const T& value) {
  return Answer{true, dump_compact(to_json(value))};
}

using Handler = Answer (*)(const Args&);

// Captureless lambdas convert to plain function pointers, which lets the table below be constexpr.
struct Command {
  std::string_view name;
  Handler run;
};

// State records first, then the arguments, each in the order listed: the
// first one that cannot be taken answers the call.
constexpr Command kCommands[] = {
    {"media_import",
     [](const Args& a) {
       // With no data folder, the call is refused with the unmanaged text even when `name` or
       // `bytes` is also missing.
       auto& dirs = a.dirs();
       // Each value is read into its own variable because C++ leaves the evaluation order of a
       // call's arguments unspecified; reading several of them inside the call could let a
       // different fault answer the call.
       const auto name = a.text("name");
       // The bytes come as a JSON array of integers from 0 to 255.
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
       // Any element of `keep` that is not a string refuses the call.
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
    {"autosave_restore_begin", [](const Args& a) { return reply(autosave_restore_begin(a.dirs())); }},
    {"autosave_restore_end", [](const Args& a) { return reply(autosave_restore_end(a.dirs())); }},
    {"export_dir", [](const Args&) { return reply(export_dir()); }},
    {"export_write",
     [](const Args& a) {
       // Takes no state record; only the three arguments are checked.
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
       // The sink is taken before `id` and `chunk`, so a registry without one refuses every chunk
       // the same way.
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
       // An absent or null fps or duration reaches ffmpeg_transcode as an empty optional.
       const auto fps = a.optional_number("fps");
       const auto duration = a.optional_number("duration");
       return reply(ffmpeg_transcode(source, target, fps, duration));
     }},
    {"ffmpeg_cancel", [](const Args&) { return reply(ffmpeg_cancel()); }},
    {"temp_begin",
     [](const Args& a) {
       auto& dirs = a.dirs();
       // Both records are needed; a missing data folder is reported before a missing state.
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
       // An absent or null language is passed as an empty optional.
       const auto language = a.optional_text("language");
       return reply(transcribe(dirs, wav, language));
     }},
    {"transcribe_engine", [](const Args&) { return reply(transcribe_engine()); }},
    {"whisper_dir", [](const Args&) { return reply(whisper_dir()); }},
    {"whisper_install", [](const Args&) { return reply(whisper_install()); }},
};

const Command* find_command(std::string_view name) {
  // Linear scan of the table; the first entry with the name is used.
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
  // Text that does not parse fails before the handler runs, so no state record or argument is
  // checked.
  if (object.is_discarded())
    return Answer{false, "invalid args for command `" + std::string(name) + "`: the arguments are not JSON"};
  try {
    // Args keeps references to `object` and the registry, both of which outlive this call.
    return command->run(Args(name, object, registry));
  } catch (const ArgError& e) {
    return Answer{false, e.what()};
  } catch (const std::bad_alloc&) {
    // An allocation that fails while reading the arguments or running the command answers with
    // this text.
    return Answer{false, "out of memory"};
  }
}

void end_page_uploads(Registry& registry) {
  // Each record is skipped when the registry does not hold it.
  if (registry.sink) upload_abort_all(*registry.sink);
  if (registry.state) upload_abort_all(*registry.state);
}

// For example, "foo" gives "Command foo not found".
std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The install waits for downloads; a conversion's cancel must reach it while
// the conversion holds the command thread.
bool runs_as_task(std::string_view name) { return name == "whisper_install" || name == "ffmpeg_cancel"; }

}  // namespace velto
