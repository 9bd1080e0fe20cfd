// The application's own origin: velto://app/ serves the compiled-in page
// files and, under asset/, the local files the page may load.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <optional>
#include <string>

namespace velto::shell {

inline constexpr const char* kScheme = "velto";
inline constexpr const char* kHost = "app";

// True for a URL of the application's own page (velto://app/index.html or
// velto://app/, not another file of the origin): the only document the main
// frame may show, the only one the bridge answers.
bool is_app_page_url(const QUrl& url);

// Registers the scheme with the engine; must run before the application
// object exists.
void register_scheme();

// What to do with a request's Range header for a body of `size` bytes. The
// engine applies a range to the reply's device by itself, but it cannot be
// trusted with every range: a start at or past the end kills the program,
// and a suffix range ("bytes=-N") gets the first N bytes under the tail's
// Content-Range. So a range is judged here first.
struct RangePlan {
  enum Kind {
    whole,      // no range: the engine answers the whole body
    by_engine,  // a range the engine answers correctly by itself
    from,       // a suffix range: the device is placed at `start` for the engine
    refuse,     // not satisfiable, or not understood: the request fails
  } kind = whole;
  qint64 start = 0;
};
RangePlan plan_range(const QMap<QByteArray, QByteArray>& headers, qint64 size);

// A local file served to the engine: reads go through the descriptor with
// pread, never past `size` (the size the request's range was judged against,
// taken once). The engine takes a device's size for the body's length and
// ends the body at atEnd(); a file that another program truncates or
// rewrites meanwhile must not change either under it. A read that comes up
// short (the file shrank) ends the reply with a failure, never a wait for
// data that will not come. Owns the descriptor.
class FileRangeDevice : public QIODevice {
  Q_OBJECT
 public:
  FileRangeDevice(int fd, qint64 size, QObject* parent = nullptr);
  ~FileRangeDevice() override;

  bool isSequential() const override { return false; }
  qint64 size() const override { return size_; }
  bool atEnd() const override;
  void close() override;

 protected:
  qint64 readData(char* data, qint64 max_size) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  int fd_;
  qint64 size_;
  bool cut_short_ = false;  // a read found less than the size promised
};

// Keeps the page from reading local files through file:// URLs: only the
// asset URLs of the application's own scheme serve files from disk.
class FileUrlBlocker : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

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
  static void serve_page_file(QWebEngineUrlRequestJob* job, const QString& path);
  void serve_asset(QWebEngineUrlRequestJob* job, const QByteArray& encoded);

  AssetCheck check_;
};

}  // namespace velto::shell
