// The main window: one web view that shows the page, and the file drop.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QWebEnginePage>
#include <functional>
#include <vector>

class QWebEngineView;
class QWebEngineProfile;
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

// The window's page: the main frame shows the application's own page and
// nothing else. A navigation elsewhere (a link, a script setting location, a
// form) is refused, so no other page ever runs beside the bridge.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(QWebEngineProfile* profile, QWidget* parent = nullptr);

  QWebEngineView* view() const { return view_; }
  QWebEnginePage* page() const { return page_; }

  // Places the window in the middle of its screen.
  void centre();

  // Runs `hold` the first time the window is asked to close, and closes it
  // (and quits the program) only once `hold` calls the function it is
  // handed; further requests meanwhile wait for that too. Without a hold the
  // window closes at once.
  void set_close_hold(std::function<void(std::function<void()> release)> hold) { close_hold_ = std::move(hold); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_;
  QWebEnginePage* page_;
  std::function<void(std::function<void()>)> close_hold_;
  bool holding_ = false;
  bool released_ = false;
};

// Closes `window` and quits the event loop when the program gets SIGTERM,
// SIGHUP or SIGINT (one it was not started ignoring), so the exit path of a
// closed window runs instead of the process simply ending. The handler only
// writes a byte to a pipe; the rest runs on the GUI thread when the pipe is
// read. One at a time.
class TermSignalCloser : public QObject {
  Q_OBJECT
 public:
  TermSignalCloser(QWidget* window, QObject* parent = nullptr);
  ~TermSignalCloser() override;

 private:
  QWidget* window_;
  int pipe_[2] = {-1, -1};
  std::vector<int> handled_;  // the signals whose handler this set
};

// The local paths among a drag's URLs.
QStringList local_paths(const QMimeData* mime);

}  // namespace velto::shell
