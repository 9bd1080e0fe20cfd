#include "window.h"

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

#include "bridge.h"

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

MainWindow::MainWindow(QWebEngineProfile* profile, QWidget* parent) : QMainWindow(parent) {
  view_ = new QWebEngineView(this);
  page_ = new QWebEnginePage(profile, view_);
  page_->setBackgroundColor(QColor(0x07, 0x08, 0x0b));
  view_->setPage(page_);
  view_->setAcceptDrops(true);
  setCentralWidget(view_);
  setAcceptDrops(true);
}

void MainWindow::centre() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

}  // namespace velto::shell
