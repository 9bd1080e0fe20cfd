// The command surface: every named command the page may call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "state.h"
#include "support.h"

namespace velto {

// One answer: `ok` with compact JSON text, or not `ok` with the plain error text.
struct Answer {
  bool ok;
  std::string text;
};

// Runs the command `name` with its arguments (a JSON object as text).
// Answers nothing (nullopt) when no command has that exact name; the shell
// then rejects the call with "Command <name> not found".
std::optional<Answer> dispatch_command(Registry& registry, std::string_view name, std::string_view args_json);

// The rejection text for a name that matches no command.
std::string not_found_text(std::string_view name);

// True for the command that runs as a task of its own (off the command thread).
bool runs_as_task(std::string_view name);

// Process-wide allocator settings suited to the multi-MiB upload slices. A
// setting of the whole process: the program's main calls it once, before
// anything else (benchmarks that measure uploads do the same).
void tune_allocator_for_uploads();

// Prepares the data folder and registers the state records. The error is the
// text printed after "Failed to setup app: ".
Result<Registry> setup_app();

// Ends the programs that commands are waiting for (a conversion, a
// transcription, a download), for the program's exit: none outlives it.
void end_child_processes();

// The data folder: <local data home>/app.velto.edit.
Result<std::filesystem::path> data_folder();

// The file an asset URL may serve, opened for reading: `path` (".." and
// links resolved) must lead to a regular file inside the data folder, and
// what was opened is checked again. Nothing (an empty handle) otherwise.
FileHandle asset_file(const Registry& registry, std::string_view path);

}  // namespace velto
