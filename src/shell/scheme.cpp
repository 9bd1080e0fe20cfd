#include "scheme.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <limits>

namespace velto::shell {

bool is_app_page_url(const QUrl& url) {
  // The page itself, by its name or as the origin's root (which serves it);
  // a query or a fragment leaves the document the same. Another file of the
  // origin (a script, a style sheet, a name that is not there) is no page.
  const QString path = url.path(QUrl::FullyEncoded);
  return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost) && url.port() == -1 &&
         url.userInfo().isEmpty() &&
         (path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/index.html"));
}

void register_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: module scripts, media capture and the audio graph need a secure
  // context. CORS-enabled: module scripts and XHR of assets. No local
  // access: with it the page could read any file:// URL; its own files come
  // through this scheme's asset URLs, which serve only the data folder.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void FileUrlBlocker::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (info.requestUrl().scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) info.block(true);
}

namespace {

// A run of decimal digits as a number; numbers too large for 64 bits come
// out as the largest one, which is past the end of any file.
bool parse_position(QByteArrayView text, qint64& out) {
  if (text.isEmpty()) return false;
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    if (out > (std::numeric_limits<qint64>::max() - 9) / 10) {
      out = std::numeric_limits<qint64>::max();
    } else {
      out = out * 10 + (c - '0');
    }
  }
  return true;
}

// Answers a request with `device` once its Range header has been judged.
void reply_ranged(QWebEngineUrlRequestJob* job, const QByteArray& type, QIODevice* device) {
  const RangePlan plan = plan_range(job->requestHeaders(), device->size());
  if (plan.kind == RangePlan::refuse) {
    delete device;
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  if (plan.kind == RangePlan::from && !device->seek(plan.start)) {
    delete device;
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  job->reply(type, device);
}

}  // namespace

FileRangeDevice::FileRangeDevice(int fd, qint64 size, QObject* parent)
    : QIODevice(parent), fd_(fd), size_(size < 0 ? 0 : size) {
  // Unbuffered: each read of the engine is one pread here, so nothing read
  // ahead outlives a change of the file.
  QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

FileRangeDevice::~FileRangeDevice() { FileRangeDevice::close(); }

void FileRangeDevice::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  QIODevice::close();
}

bool FileRangeDevice::atEnd() const {
  // Cut short: not at the end, so the engine fails the reply on the read's
  // -1 instead of passing a short body off as whole.
  if (cut_short_) return false;
  return pos() >= size_;
}

qint64 FileRangeDevice::readData(char* data, qint64 max_size) {
  if (fd_ < 0 || cut_short_) return -1;
  const qint64 at = pos();
  const qint64 want = std::min(max_size, size_ - at);
  if (want <= 0) return 0;
  qint64 got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd_, data + got, static_cast<size_t>(want - got), static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (got < want) {
    // The file is shorter than when the request was planned (or unreadable):
    // hand over what was there; the next read fails the reply.
    cut_short_ = true;
    return got > 0 ? got : -1;
  }
  return got;
}

RangePlan plan_range(const QMap<QByteArray, QByteArray>& headers, qint64 size) {
  const QByteArray* header = nullptr;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    if (it.key().compare("range", Qt::CaseInsensitive) == 0) header = &it.value();
  }
  if (header == nullptr) return {};
  const RangePlan refuse{RangePlan::refuse, 0};
  // "bytes=<first>-[<last>]" or "bytes=-<suffix>", one range only: what media
  // elements and the page's own requests send.
  const QByteArray text = header->trimmed();
  const qsizetype eq = text.indexOf('=');
  if (eq < 0 || text.first(eq).trimmed().compare("bytes", Qt::CaseInsensitive) != 0) return refuse;
  const QByteArray spec = text.mid(eq + 1).trimmed();
  const qsizetype dash = spec.indexOf('-');
  if (dash < 0 || spec.contains(',')) return refuse;
  const QByteArray first_text = spec.first(dash).trimmed();
  const QByteArray last_text = spec.mid(dash + 1).trimmed();
  qint64 first = 0, last = 0;
  if (first_text.isEmpty()) {
    // The last N bytes; N = 0 asks for nothing, which cannot be satisfied.
    if (!parse_position(last_text, last) || last == 0) return refuse;
    return {RangePlan::from, size > last ? size - last : 0};
  }
  if (!parse_position(first_text, first)) return refuse;
  if (!last_text.isEmpty() && (!parse_position(last_text, last) || last < first)) return refuse;
  if (first >= size) return refuse;
  return {RangePlan::by_engine, first};
}

SchemeHandler::SchemeHandler(AssetCheck check, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), check_(std::move(check)) {}

QByteArray SchemeHandler::content_type(const QString& file_name) {
  static const QHash<QString, QByteArray> types = {
      {"html", "text/html"},       {"htm", "text/html"},         {"css", "text/css"},    {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"json", "application/json"}, {"txt", "text/plain"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"},      {"bmp", "image/bmp"},         {"avif", "image/avif"}, {"ico", "image/x-icon"},
      {"webm", "video/webm"},      {"mp4", "video/mp4"},         {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"ogv", "video/ogg"},         {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},         {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},       {"flac", "audio/flac"},       {"weba", "audio/webm"}, {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},     {"woff", "font/woff"},        {"ttf", "font/ttf"},    {"otf", "font/otf"},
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
  reply_ranged(job, content_type(resource), file);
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
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The size is taken once: the range is judged against it and the device
  // never reads past it, whatever happens to the file meanwhile. The device
  // is random-access, so the engine answers Range requests by seeking it:
  // media elements can seek without reading the whole file.
  reply_ranged(job, content_type(file_name), new FileRangeDevice(fd, st.st_size, job));
}

}  // namespace velto::shell
