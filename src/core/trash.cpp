#include "trash.h"

#include <gio/gio.h>

namespace velto {

std::string move_to_trash(const std::filesystem::path& path) {
  // GLib keeps the rules: the home trash under $XDG_DATA_HOME (else
  // ~/.local/share), a free name when the trash holds one already, the
  // record written first, and a file on another file system refused rather
  // than copied. The local file system is asked directly: the desktop's
  // virtual file systems are not needed for a local path.
  GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), path.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error) != FALSE;
  g_object_unref(file);
  if (moved) return {};
  std::string why = error != nullptr && error->message != nullptr ? error->message : "the trash refused it";
  if (error != nullptr) g_error_free(error);
  return why;
}

}  // namespace velto
