// The media library: one file per content key in the `media` folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"
#include "state.h"

namespace velto {

struct ImportedMedia {
  std::string key;
  std::string name;
  std::string path;
  std::uint64_t bytes;
  // True when this import wrote the stored file, false when the library held
  // the content already: only a file an import added is its to take back.
  bool added = false;
};

Json to_json(const ImportedMedia& m);

// 16 lower-case hex digits of SipHash-1-3 (zero keys) over the length
// (64-bit little-endian, twice) followed by the content.
std::string media_key(std::string_view content);
// The stored extension for a file name: 1 to 5 lower-case letters or digits, else "bin".
std::string media_extension(std::string_view name);

Result<ImportedMedia> media_import(const Dirs& dirs, const std::string& name, const std::vector<std::uint8_t>& bytes);
Result<ImportedMedia> media_import_path(const Dirs& dirs, const std::string& path);
Result<std::optional<std::string>> media_path(const Dirs& dirs, const std::string& key, const std::string& ext);
std::uint64_t media_sweep(const Dirs& dirs, const std::vector<std::string>& keep);
// Removes one stored file, named by key and extension as media_path names it:
// the page takes back what an import added when it refuses the file. True
// when a file was removed, false when there was none.
Result<bool> media_discard(const Dirs& dirs, const std::string& key, const std::string& ext);

}  // namespace velto
