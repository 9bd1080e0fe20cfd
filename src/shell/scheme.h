// The application's own origin: velto://app/ serves the compiled-in page
// files and, under asset/, the local files the page may load.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <optional>
#include <string>

namespace velto::shell {

inline constexpr const char* kScheme = "velto";
inline constexpr const char* kHost = "app";

// Registers the scheme with the engine; must run before the application
// object exists.
void register_scheme();

// Opens the file a requested local path may serve: an open descriptor that
// the handler takes over, or -1 when the path may not be served.
using AssetCheck = std::function<int(const std::string& path)>;

class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit SchemeHandler(AssetCheck check, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The content type for a file name, by its extension.
  static QByteArray content_type(const QString& file_name);

 private:
  void serve_page_file(QWebEngineUrlRequestJob* job, const QString& path);
  void serve_asset(QWebEngineUrlRequestJob* job, const QByteArray& encoded);

  AssetCheck check_;
};

}  // namespace velto::shell
