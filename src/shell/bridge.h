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
};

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

  // Stops the command thread, waiting at most `ms` for a running command;
  // false when it is still running.
  bool shutdown(int ms);

 public slots:
  // A command call from the page; answered later through `answered`.
  void invoke(int id, const QString& name, const QString& args_json);
  // The open-file dialog; answered with a JSON array of paths.
  void openDialog(int id, const QString& options_json);

 signals:
  void answered(int id, bool ok, const QString& text);
  void emitted(const QString& event, const QString& payload);

 private:
  void answer(int id, bool ok, const std::string& text);

  CommandHost host_;
  QWidget* dialog_parent_;
  QThread command_thread_;
  CommandWorker* worker_;
};

}  // namespace velto::shell
