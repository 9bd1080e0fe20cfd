// Saved projects in the `projects` folder and the autosave file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"
#include "state.h"

namespace velto {

struct ProjectEntry {
  std::string name;
  std::uint64_t modified;
  std::uint64_t bytes;
};

Json to_json(const ProjectEntry& e);

// The file name (without ".velto") a project name is stored under.
std::string clean_project_name(const std::string& name);
std::filesystem::path project_path(const Dirs& dirs, const std::string& name);

Result<std::string> project_save(const Dirs& dirs, const std::string& name, const std::string& json);
Result<std::string> project_load(const Dirs& dirs, const std::string& name);
std::vector<ProjectEntry> project_list(const Dirs& dirs);
Result<Null> project_delete(const Dirs& dirs, const std::string& name);
Result<Null> autosave_write(const Dirs& dirs, const std::string& json);
Result<std::optional<std::string>> autosave_read(const Dirs& dirs);
// Moves an autosave that the editor could not read or parse to
// "autosave.velto.bad" (replacing an older one), so the next autosave does
// not overwrite it. Nothing to move is no failure.
Result<Null> autosave_set_aside(const Dirs& dirs);
// The page marks a restore of the autosave while it runs: begin writes
// "autosave.velto.restoring" and answers whether one was there already (the
// restore of an earlier start never finished: that session may be what holds
// the page); end removes it (none there is no failure).
Result<bool> autosave_restore_begin(const Dirs& dirs);
Result<Null> autosave_restore_end(const Dirs& dirs);

}  // namespace velto
