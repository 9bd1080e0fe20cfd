// The program's names, each written once: the name the user sees (window
// title, the folders it makes beside the user's files, the fallback export
// name) and the name of its data folder.
#pragma once

namespace velto {

inline constexpr char kAppName[] = "Velto Edit";
inline constexpr char kDataFolderName[] = "app.velto.edit";

}  // namespace velto
