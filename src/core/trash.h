// Moving a file to the desktop's trash.
#pragma once

#include <filesystem>
#include <string>

namespace velto {

// Moves `path` (a file, or a link itself) into the user's trash by the
// freedesktop trash rules, with a record of where it came from and when, so
// a file manager can put it back. Answers an empty text when it went, else
// why it could not; the file is then left where it was.
std::string move_to_trash(const std::filesystem::path& path);

}  // namespace velto
