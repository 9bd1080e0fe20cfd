#include "scheme.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace velto::shell {

void register_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: module scripts, media capture and the audio graph need a secure
  // context. CORS-enabled: module scripts and XHR of assets. Local access:
  // the page may load its own assets.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

SchemeHandler::SchemeHandler(AssetCheck check, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), check_(std::move(check)) {}

QByteArray SchemeHandler::content_type(const QString& file_name) {
  static const QHash<QString, QByteArray> types = {
      {"html", "text/html"},       {"htm", "text/html"},          {"css", "text/css"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},    {"json", "application/json"},
      {"txt", "text/plain"},       {"svg", "image/svg+xml"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"webp", "image/webp"},      {"bmp", "image/bmp"},          {"avif", "image/avif"},
      {"ico", "image/x-icon"},     {"webm", "video/webm"},        {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},        {"mov", "video/quicktime"},    {"mkv", "video/x-matroska"},
      {"ogv", "video/ogg"},        {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},          {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},        {"opus", "audio/ogg"},         {"flac", "audio/flac"},
      {"weba", "audio/webm"},      {"wasm", "application/wasm"},  {"woff2", "font/woff2"},
      {"woff", "font/woff"},       {"ttf", "font/ttf"},           {"otf", "font/otf"},
  };
  const QString ext = QFileInfo(file_name).suffix().toLower();
  return types.value(ext, QByteArrayLiteral("application/octet-stream"));
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Keep the percent-encoding: an asset path carries its own encoded "/".
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
  static const QByteArray asset_prefix = QByteArrayLiteral("/asset/");
  if (encoded.startsWith(asset_prefix)) {
    serve_asset(job, encoded.mid(asset_prefix.size()));
    return;
  }
  serve_page_file(job, url.path(QUrl::FullyDecoded));
}

void SchemeHandler::serve_page_file(QWebEngineUrlRequestJob* job, const QString& path) {
  QString rel = path;
  if (rel.isEmpty() || rel == QLatin1String("/")) rel = QStringLiteral("/index.html");
  // The engine normalises dot segments; refuse anything that still has one.
  if (!rel.startsWith('/') || rel.contains(QLatin1String("/..")) || rel.contains(QLatin1String("/./"))) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QString resource = QStringLiteral(":/ui") + rel;
  QFileInfo info(resource);
  if (!info.exists() || !info.isFile()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* file = new QFile(resource, job);
  if (!file->open(QIODevice::ReadOnly)) {
    delete file;
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  job->reply(content_type(resource), file);
}

void SchemeHandler::serve_asset(QWebEngineUrlRequestJob* job, const QByteArray& encoded) {
  const QByteArray raw = QByteArray::fromPercentEncoding(encoded);
  if (raw.isEmpty() || raw.contains('\0') || !check_) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The check opens the file and judges what it opened: serving that very
  // descriptor leaves no gap in which the name could be turned elsewhere.
  const int fd = check_(raw.toStdString());
  if (fd < 0) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString file_name = QFile::decodeName(raw);
  // A QFile on a regular file's descriptor is random-access, so the engine
  // answers Range requests by seeking it: media elements can seek without
  // reading the whole file.
  auto* file = new QFile(job);
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    delete file;
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  job->reply(content_type(file_name), file);
}

}  // namespace velto::shell
