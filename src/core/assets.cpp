#include "assets.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace velto {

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
