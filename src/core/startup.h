// The program's start: process-wide settings, then the data folder and the
// registry of state records every command is handed. The shell runs these
// once, in this order, before the page may call a command.
#pragma once

#include <filesystem>

#include "result.h"
#include "state.h"

namespace velto {

// Process-wide allocator settings suited to the multi-MiB upload slices. A
// setting of the whole process: the program's main calls it once, before
// anything else (benchmarks that measure uploads do the same).
void tune_allocator_for_uploads();

// The data folder: <local data home>/app.velto.edit.
Result<std::filesystem::path> data_folder();

// Creates the data folder (with `media` and `projects`), clears temporary
// files that interrupted writers left there and in the export folder, starts
// the usage counter and registers the state records. The error is the text
// printed after "Failed to setup app: ".
Result<Registry> setup_app();

}  // namespace velto
