#include "window.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cerrno>
#include <iostream>

#include "bridge.h"
#include "scheme.h"

namespace velto::shell {

QStringList local_paths(const QMimeData* mime) {
  QStringList paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

namespace {

const char* termination_text(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus: return "ended normally";
    case QWebEnginePage::AbnormalTerminationStatus: return "ended abnormally";
    case QWebEnginePage::CrashedTerminationStatus: return "crashed";
    case QWebEnginePage::KilledTerminationStatus: return "killed";
  }
  return "ended";
}

QString paths_payload(const QStringList& paths) {
  QJsonObject payload;
  payload.insert(QStringLiteral("paths"), QJsonArray::fromStringList(paths));
  return QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

}  // namespace

FileDropFilter::FileDropFilter(QWidget* view, Bridge* bridge, QObject* parent)
    : QObject(parent), view_(view), bridge_(bridge) {}

bool FileDropFilter::over_view(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  return widget && (widget == view_ || view_->isAncestorOf(widget));
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      if (!over_view(watched)) break;
      auto* e = static_cast<QDragEnterEvent*>(event);
      const QStringList paths = local_paths(e->mimeData());
      if (paths.isEmpty()) break;  // not files: the page handles it itself
      e->acceptProposedAction();
      if (!dragging_) {
        dragging_ = true;
        bridge_->emit_event(QStringLiteral("drag-enter"), paths_payload(paths));
      }
      return true;
    }
    case QEvent::DragMove: {
      if (!dragging_ || !over_view(watched)) break;
      static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave: {
      if (!dragging_ || !over_view(watched)) break;
      dragging_ = false;
      bridge_->emit_event(QStringLiteral("drag-leave"), QStringLiteral("null"));
      return true;
    }
    case QEvent::Drop: {
      if (!over_view(watched)) break;
      auto* e = static_cast<QDropEvent*>(event);
      const QStringList paths = local_paths(e->mimeData());
      if (paths.isEmpty()) break;
      e->acceptProposedAction();
      dragging_ = false;
      bridge_->emit_event(QStringLiteral("drop"), paths_payload(paths));
      return true;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // Some documents replace the page without asking (about:blank commits in
  // the renderer): the application's page is loaded again at once. The
  // bridge answers no other page meanwhile.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (!url.isEmpty() && !is_app_page_url(url)) load(QUrl(QStringLiteral("velto://app/index.html")));
  });
  // A renderer that ends leaves the window blank with nothing said: the
  // status goes to standard error, where a report of the program is read.
  connect(this, &QWebEnginePage::renderProcessTerminated, this, [](RenderProcessTerminationStatus status, int code) {
    std::cerr << "velto-edit: the page's renderer ended (" << termination_text(status) << ", exit code " << code << ")"
              << std::endl;
  });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_main_frame && !is_app_page_url(url)) return false;
  return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
}

MainWindow::MainWindow(QWebEngineProfile* profile, QWidget* parent) : QMainWindow(parent) {
  view_ = new QWebEngineView(this);
  page_ = new AppPage(profile, view_);
  page_->setBackgroundColor(QColor(0x07, 0x08, 0x0b));
  view_->setPage(page_);
  view_->setAcceptDrops(true);
  setCentralWidget(view_);
  setAcceptDrops(true);
}

namespace {

int g_term_pipe = -1;  // the write end, for the handler

// The signals that ask the program to end: SIGTERM (a logout, a service
// manager, kill), SIGHUP (its terminal closed) and SIGINT (Ctrl+C).
constexpr int kClosingSignals[] = {SIGTERM, SIGHUP, SIGINT};

void on_term(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  if (g_term_pipe >= 0) (void)!::write(g_term_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

TermSignalCloser::TermSignalCloser(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_term_pipe = pipe_[1];
  auto* notifier = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this]() {
    char buf[16];
    int sig = 0;
    for (ssize_t n = 0; (n = ::read(pipe_[0], buf, sizeof buf)) > 0;) sig = static_cast<unsigned char>(buf[n - 1]);
    // Said so that an end asked for from outside is told from one of the
    // program's own making.
    std::cerr << "velto-edit: closing on signal " << sig << std::endl;
    // A window that holds its close quits the program itself once it closes.
    if (window_ && !window_->close()) return;
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_term;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : kClosingSignals) {
    // A signal ignored from the start stays ignored: a program started with
    // nohup is meant to outlive its terminal.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
    handled_.push_back(sig);
  }
}

TermSignalCloser::~TermSignalCloser() {
  if (pipe_[0] < 0) return;
  for (const int sig : handled_) ::signal(sig, SIG_DFL);
  g_term_pipe = -1;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!close_hold_ || released_) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  if (holding_) return;
  holding_ = true;
  QPointer<MainWindow> self(this);
  close_hold_([self]() {
    // Queued: a release from inside this close would find it still running.
    QMetaObject::invokeMethod(
        self,
        [self]() {
          if (!self || self->released_) return;
          self->released_ = true;
          self->close();
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
}

void MainWindow::centre() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

}  // namespace velto::shell
