#include "dispatch.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "export_sink.h"
#include "json.h"
#include "media_library.h"
#include "paths.h"
#include "projects.h"
#include "temp_sink.h"

namespace velto {

Registry::Registry() = default;
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

namespace {

Json to_json(const std::string& s) { return s; }
Json to_json(Null) { return nullptr; }
Json to_json(std::uint64_t n) { return n; }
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
};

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
  Json object = Json::parse(args_json, nullptr, false);
  if (object.is_discarded()) return Answer{false, "invalid args for command `" + std::string(name) + "`: the arguments are not JSON"};
  try {
    return command->run(Args(name, object, registry));
  } catch (const ArgError& e) {
    return Answer{false, e.what()};
  } catch (const std::bad_alloc&) {
    return Answer{false, "out of memory"};
  }
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool runs_as_task(std::string_view name) { return name == "whisper_install"; }

Result<std::filesystem::path> data_folder() {
  const auto home = local_data_home();
  if (!home) return fail("the data folder cannot be resolved: neither XDG_DATA_HOME nor HOME is set");
  return *home / "app.velto.edit";
}

Result<Registry> setup_app() {
  auto root = data_folder();
  if (!root) return Error{root.error()};
  for (const auto& dir : {*root, *root / "media", *root / "projects"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail(error_text(ec));
  }
  Registry registry;
  registry.dirs = std::make_unique<Dirs>(Dirs{*root});
  registry.sink = std::make_unique<ExportSink>();
  registry.state = std::make_unique<TempSink>();
  return registry;
}

std::optional<std::filesystem::path> asset_file(const Registry& registry, std::string_view path) {
  if (!registry.dirs) return std::nullopt;
  fs::path resolved;
  if (!resolve_inside(registry.dirs->root, fs::path(std::string(path)), resolved)) return std::nullopt;
  return resolved;
}

}  // namespace velto
