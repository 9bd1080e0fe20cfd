#include "startup.h"

#include <malloc.h>
#include <signal.h>

#include <memory>

#include "export_sink.h"
#include "identity.h"
#include "support.h"
#include "temp_sink.h"
#include "usage_counter.h"

namespace velto {

// Uploads arrive as equal-sized slices of a few MiB (request text, argument
// copy, decoded bytes). glibc serves each such block with a fresh mmap (its
// adaptive threshold only moves above sizes already freed), so every slice
// would pay for thousands of page faults. Keep blocks below 32 MiB in the heap
// and keep up to 128 MiB of freed heap for reuse.
void tune_allocator_for_uploads() {
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

Result<std::filesystem::path> data_folder() {
  const auto home = local_data_home();
  if (!home) return fail("the data folder cannot be resolved: neither XDG_DATA_HOME nor HOME is set");
  return *home / kDataFolderName;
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

}  // namespace velto
