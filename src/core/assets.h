// The asset policy: which files the page's asset URLs may serve. Only regular
// files inside the data folder, judged both by the path asked for and by the
// file that was opened; everything else is refused with an empty handle, never
// with a reason the page could probe.
#pragma once

#include <string_view>

#include "state.h"
#include "support.h"

namespace velto {

// The file an asset URL may serve, opened for reading: `path` (".." and
// links resolved) must lead to a regular file inside the data folder, and
// what was opened is checked again. Nothing (an empty handle) otherwise.
FileHandle asset_file(const Registry& registry, std::string_view path);

}  // namespace velto
