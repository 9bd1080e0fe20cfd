// The command surface: every named command the page may call, and the shell's
// one way into the core. A command takes its state records and typed
// arguments from the request and answers JSON text or a plain error text;
// nothing it does throws past `dispatch_command`. The shell includes this
// header alone: it also brings the program's start (startup.h), the asset
// policy (assets.h), the exit path for child processes (process.h) and the
// program's names and version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets.h"
#include "identity.h"
#include "process.h"
#include "result.h"
#include "startup.h"
#include "state.h"
#include "version.h"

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

// Throws away every upload still open (exports and temporary files, with
// their files): for a page that has been reloaded, whose uploads no one
// will finish. The bound on open uploads is the program's, so a page's
// leftovers would otherwise refuse every later export until a restart.
void end_page_uploads(Registry& registry);

// True for a command that runs as a task of its own (off the command thread).
bool runs_as_task(std::string_view name);

}  // namespace velto
