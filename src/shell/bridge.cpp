/*
 * Handles the page's calls on the GUI thread, rejecting each one while the page is not trusted.
 * Ordinary commands are queued one at a time to a worker on a dedicated command thread, and task
 * commands get a detached thread each. Answers are posted back to the GUI thread, where they are
 * emitted through `answered`; a QPointer skips them if the bridge is gone by then. The file dialog
 * is built from JSON options and answers with a JSON array of paths.
 */
#include "bridge.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <memory>
#include <thread>

namespace velto::shell {

namespace {

// A command body that throws must still answer its call.
CommandHost::Reply run_guarded(const CommandHost& host, const std::string& name, const std::string& args, bool& found) {
  // `found` is cleared only when `run` returns nothing, which tells an unknown name apart from a
  // command that failed.
  found = true;
  try {
    std::optional<CommandHost::Reply> reply = host.run(name, args);
    if (!reply) {
      found = false;
      return {false, host.not_found(name)};
    }
    return *reply;
  } catch (const std::exception& e) {
    return {false, std::string("command ") + name + " failed: " + e.what()};
  } catch (...) {
    return {false, std::string("command ") + name + " failed"};
  }
}

// Builds the dialog's name-filter text. For example, {"name":"Video
// (clips)","extensions":[".mp4","webm"]} becomes "Video clips (*.mp4 *.webm)", and several filters
// are joined with ";;".
QString filter_text(const QJsonArray& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    const QJsonObject obj = f.toObject();
    QStringList patterns;
    for (const auto& e : obj.value("extensions").toArray()) {
      QString ext = e.toString().trimmed();
      // A leading dot is dropped, so ".mp4" and "mp4" give the same pattern; "*" stays bare.
      if (ext.startsWith('.')) ext.remove(0, 1);
      if (ext.isEmpty()) continue;
      patterns << (ext == "*" ? QStringLiteral("*") : QStringLiteral("*.") + ext);
    }
    // A filter with no usable extension is left out entirely.
    if (patterns.isEmpty()) continue;
    QString name = obj.value("name").toString().trimmed();
    // Parentheses are stripped because the dialog reads the parenthesised part as the patterns.
    name.remove('(').remove(')');
    if (name.isEmpty()) name = QStringLiteral("Files");
    parts << name + " (" + patterns.join(' ') + ")";
  }
  return parts.join(QStringLiteral(";;"));
}

}  // namespace

Bridge::Bridge(CommandHost host, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), host_(std::move(host)), dialog_parent_(dialog_parent), worker_(new CommandWorker) {
  command_thread_.setObjectName(QStringLiteral("velto-commands"));
  worker_->moveToThread(&command_thread_);
  // The worker is deleted on its own thread once that thread's event loop has ended.
  connect(&command_thread_, &QThread::finished, worker_, &QObject::deleteLater);
  command_thread_.start();
}

Bridge::~Bridge() {
  // A running command is waited for here; the program's exit path does not
  // come here while one runs.
  command_thread_.quit();
  command_thread_.wait();
}

bool Bridge::shutdown(int ms) {
  if (!command_thread_.isRunning()) return true;
  command_thread_.quit();
  // Returns false if the running command has not finished within `ms`.
  return command_thread_.wait(ms);
}

void Bridge::answer(int id, bool ok, const std::string& text) {
  emit answered(id, ok, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void Bridge::emit_event(const QString& event, const QString& payload_json) { emit emitted(event, payload_json); }

void Bridge::invoke(int id, const QString& name, const QString& args_json) {
  if (!trusted()) {
    answer(id, false, kUntrustedPage);
    return;
  }
  const std::string cmd = name.toStdString();
  const std::string args = args_json.toStdString();
  // This pointer becomes null if the bridge is destroyed before the answer arrives, so the answer
  // is dropped.
  QPointer<Bridge> self(this);
  // Runs the command where it is called and posts the answer back to this (GUI) thread.
  auto run = [self, host = host_, id, cmd, args]() {
    bool found = false;
    CommandHost::Reply reply = run_guarded(host, cmd, args, found);
    // A queued call on qApp runs the answer on the GUI thread's event loop.
    QMetaObject::invokeMethod(
        qApp,
        [self, id, reply]() {
          if (self) self->answer(id, reply.ok, reply.text);
        },
        Qt::QueuedConnection);
  };
  // `runs_as_task` may be unset; it is checked before it is called.
  if (host_.runs_as_task && host_.runs_as_task(cmd)) {
    // A long install waits for downloads: it gets a thread of its own so the
    // command thread keeps answering.
    std::thread(run).detach();
    return;
  }
  // Every other command runs on the command thread, one at a time, in the
  // order the page sent them.
  QMetaObject::invokeMethod(worker_, run, Qt::QueuedConnection);
}

void Bridge::eventDone(const QString& event) {
  if (trusted()) emit event_done(event);
}

void Bridge::pageStarted() {
  if (!trusted()) return;
  page_connected_ = true;
  if (!host_.page_started) return;
  // In order with the commands: what the previous document still had queued
  // runs first.
  QMetaObject::invokeMethod(
      worker_, [page_started = host_.page_started]() { page_started(); }, Qt::QueuedConnection);
}

void Bridge::openDialog(int id, const QString& options_json) {
  if (!trusted()) {
    answer(id, false, kUntrustedPage);
    return;
  }
  // Invalid JSON gives an empty object, so every option falls back to its default: a single
  // existing file, with no title and no filters.
  const QJsonObject options = QJsonDocument::fromJson(options_json.toUtf8()).object();
  auto* dialog = new QFileDialog(dialog_parent_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  const bool directory = options.value("directory").toBool(false);
  if (directory) {
    dialog->setFileMode(QFileDialog::Directory);
  } else {
    dialog->setFileMode(options.value("multiple").toBool(false) ? QFileDialog::ExistingFiles
                                                                : QFileDialog::ExistingFile);
  }
  if (options.contains("title")) dialog->setWindowTitle(options.value("title").toString());
  const QString start = options.value("defaultPath").toString();
  if (!start.isEmpty()) dialog->setDirectory(start);
  const QString filters = filter_text(options.value("filters").toArray());
  if (!filters.isEmpty()) dialog->setNameFilter(filters);

  QPointer<Bridge> self(this);
  // The shared flag makes sure the call is answered only once.
  auto answered_once = std::make_shared<bool>(false);
  connect(dialog, &QFileDialog::finished, this, [self, dialog, id, answered_once](int result) {
    if (*answered_once || !self) return;
    *answered_once = true;
    QJsonArray paths;
    // A cancelled dialog still answers ok, with an empty array.
    if (result == QDialog::Accepted) {
      for (const QString& f : dialog->selectedFiles()) paths.append(f);
    }
    self->answer(id, true, QJsonDocument(paths).toJson(QJsonDocument::Compact).toStdString());
  });
  // `open()` returns at once; the answer comes later from `finished`.
  dialog->open();
}

}  // namespace velto::shell
