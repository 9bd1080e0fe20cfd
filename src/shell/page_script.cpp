#include "page_script.h"

#include <QFile>

namespace velto::shell {

namespace {

QByteArray read_resource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

QString page_script_source() {
  // Qt's web channel client, kept private to the script's own scope, then the
  // code that installs window.__VELTO__ on top of it.
  QByteArray source = "(function () {\nvar QWebChannel = (function () {\nvar module;\n";
  source += read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  source += "\n;return QWebChannel;\n})();\n";
  source += read_resource(QStringLiteral(":/shell/page-bridge.js"));
  source += "\n})();\n";
  return QString::fromUtf8(source);
}

}  // namespace velto::shell
