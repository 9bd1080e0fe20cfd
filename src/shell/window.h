// The main window: one web view that shows the page, and the file drop.
#pragma once

#include <QMainWindow>
#include <QStringList>

class QWebEngineView;
class QWebEngineProfile;
class QWebEnginePage;
class QMimeData;

namespace velto::shell {

class Bridge;

// Catches file drags over the web view and hands them to the page as the
// events "drag-enter", "drag-leave" and "drop" instead of letting the engine
// open the file.
class FileDropFilter : public QObject {
  Q_OBJECT
 public:
  FileDropFilter(QWidget* view, Bridge* bridge, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool over_view(QObject* watched) const;

  QWidget* view_;
  Bridge* bridge_;
  bool dragging_ = false;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(QWebEngineProfile* profile, QWidget* parent = nullptr);

  QWebEngineView* view() const { return view_; }
  QWebEnginePage* page() const { return page_; }

  // Places the window in the middle of its screen.
  void centre();

 private:
  QWebEngineView* view_;
  QWebEnginePage* page_;
};

// The local paths among a drag's URLs.
QStringList local_paths(const QMimeData* mime);

}  // namespace velto::shell
