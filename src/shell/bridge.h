// The host side of the page's script object: command calls, the open-file
// dialog and events, carried over a web channel as JSON text.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velto::shell {

// What the shell needs of the command surface.
struct CommandHost {
  struct Reply {
    bool ok;
    std::string text;
  };
  // Runs one command; nothing when no command has that name.
  std::function<std::optional<Reply>(const std::string& name, const std::string& args_json)> run;
  // The rejection text for an unknown name.
  std::function<std::string(const std::string& name)> not_found;
  // True for a command that runs on a worker thread of its own.
  std::function<bool(const std::string& name)> runs_as_task;
  // Run on the command thread when a new document of the page connects,
  // after every command of the one before: frees what that one left open.
  std::function<void()> page_started;
  // True while the bridge may answer: the window shows the application's
  // own page. Absent: always.
  std::function<bool()> page_trusted;
};

// The rejection of every call while the window shows another page.
inline constexpr const char* kUntrustedPage = "the host answers only the application's own page";

// Lives on the command thread; runs the queued commands one at a time.
class CommandWorker : public QObject {
  Q_OBJECT
};

class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(CommandHost host, QWidget* dialog_parent, QObject* parent = nullptr);
  ~Bridge() override;

  // Sends the page an event; `payload_json` is JSON text.
  void emit_event(const QString& event, const QString& payload_json);

  // True once a document of the page has connected.
  bool page_connected() const { return page_connected_; }

  // Stops the command thread, waiting at most `ms` for a running command;
  // false when it is still running.
  bool shutdown(int ms);

 public slots:
  // A command call from the page; answered later through `answered`.
  void invoke(int id, const QString& name, const QString& args_json);
  // The open-file dialog; answered with a JSON array of paths.
  void openDialog(int id, const QString& options_json);
  // A new document of the page has connected (see CommandHost::page_started).
  void pageStarted();
  // The page's listeners of `event` have finished with it (those that
  // answered a promise, once it settled).
  void eventDone(const QString& event);

 signals:
  void answered(int id, bool ok, const QString& text);
  void emitted(const QString& event, const QString& payload);
  // For the host: the page has finished with an event (eventDone).
  void event_done(const QString& event);

 private:
  void answer(int id, bool ok, const std::string& text);
  bool trusted() const { return !host_.page_trusted || host_.page_trusted(); }

  CommandHost host_;
  QWidget* dialog_parent_;
  QThread command_thread_;
  CommandWorker* worker_;
  bool page_connected_ = false;
};

}  // namespace velto::shell
