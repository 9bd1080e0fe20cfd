// The script installed on every page before its own scripts run.
#pragma once

#include <QString>

namespace velto::shell {

// The web channel client followed by the code that installs window.__VELTO__.
QString page_script_source();

}  // namespace velto::shell
