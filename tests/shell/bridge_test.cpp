// The shell's command thread, its answers on the window's thread, the file
// drop and the open-file dialog, with a stand-in command host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge.h"
#include "window.h"

using velto::shell::Bridge;
using velto::shell::CommandHost;
using velto::shell::FileDropFilter;

namespace {

// One answer as the bridge delivered it, plus whether it arrived on the application's main thread.
struct Answered {
  int id;
  bool ok;
  QString text;
  bool on_gui_thread;
};

// Collects the bridge's answers and events.
struct Recorder {
  std::vector<Answered> answers;
  std::vector<std::pair<QString, QString>> events;

  void attach(Bridge& bridge) {
    QObject::connect(&bridge, &Bridge::answered, [this](int id, bool ok, const QString& text) {
      // The thread test lets each test check that answers reach the window's thread, wherever the
      // command ran.
      answers.push_back({id, ok, text, QThread::currentThread() == qApp->thread()});
    });
    QObject::connect(&bridge, &Bridge::emitted,
                     [this](const QString& event, const QString& payload) { events.emplace_back(event, payload); });
  }

  // Runs the event loop until `n` answers arrived or the time is up.
  bool wait_answers(size_t n, int ms = 10000) {
    // Answers arrive through the event loop, so it must be pumped here; returns false if fewer
    // than n arrived within ms milliseconds.
    QElapsedTimer t;
    t.start();
    while (answers.size() < n && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return answers.size() >= n;
  }
};

// Blocks only the calling thread, used to make one command slow.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST(Bridge, RunsCommandsOneAtATimeInArrivalOrderOffTheWindowThread) {
  // running counts the commands inside run at once, and most keeps its peak.
  std::atomic<int> running{0}, most{0};
  std::mutex m;
  std::vector<std::string> order;
  const Qt::HANDLE gui = QThread::currentThreadId();
  std::atomic<bool> ran_on_gui{false};

  CommandHost host;
  host.run = [&](const std::string& name, const std::string& args) -> std::optional<CommandHost::Reply> {
    // Any command run on the thread that created the bridge sets this flag.
    if (QThread::currentThreadId() == gui) ran_on_gui = true;
    const int now = ++running;
    int prev = most.load();
    // Raises most to now unless another thread already stored a larger value;
    // compare_exchange_weak reloads prev on failure.
    while (now > prev && !most.compare_exchange_weak(prev, now)) {
    }
    // The first command is slow, so later ones would overtake it if they ran
    // anywhere but behind it.
    if (name == "first") sleep_ms(150);
    {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(name);
    }
    --running;
    // The reply repeats the command's name and its args text verbatim, so the test can check that
    // both crossed unchanged.
    return CommandHost::Reply{true, "{\"name\":\"" + name + "\",\"args\":" + args + "}"};
  };
  host.not_found = [](const std::string& n) { return "Command " + n + " not found"; };
  host.runs_as_task = [](const std::string&) { return false; };

  // No parent widget, since these commands open no dialog.
  Bridge bridge(host, nullptr);
  Recorder rec;
  rec.attach(bridge);
  bridge.invoke(1, "first", "{}");
  // The answer must repeat this large integer digit for digit.
  bridge.invoke(2, "second", "{\"big\":18446744073709551615}");
  bridge.invoke(3, "third", "{\"k\":\"\xc3\xa9\"}");
  ASSERT_TRUE(rec.wait_answers(3));

  // A peak of 1 proves no two commands overlapped.
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(ran_on_gui.load());
  // Although first sleeps 150 ms, the order is still arrival order.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(rec.answers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rec.answers[i].id, i + 1);
    EXPECT_TRUE(rec.answers[i].ok);
    EXPECT_TRUE(rec.answers[i].on_gui_thread);
  }
  // The JSON text crosses untouched: a 64-bit integer keeps every digit.
  EXPECT_EQ(rec.answers[1].text, QString("{\"name\":\"second\",\"args\":{\"big\":18446744073709551615}}"));
  EXPECT_EQ(rec.answers[2].text, QString::fromUtf8("{\"name\":\"third\",\"args\":{\"k\":\"\xc3\xa9\"}}"));
}

TEST(Bridge, WindowThreadKeepsRunningDuringALongCommand) {
  // The command only ends once the window's thread has run a timer, which it
  // cannot while the command holds it.
  std::atomic<bool> ticked{false};
  CommandHost host;
  host.run = [&](const std::string&, const std::string&) -> std::optional<CommandHost::Reply> {
    // Waits up to 500 × 10 ms for the flag, so a blocked window thread yields a failed answer
    // rather than a hang.
    for (int i = 0; i < 500 && !ticked; ++i) sleep_ms(10);
    return CommandHost::Reply{ticked.load(), ticked ? "null" : "the window thread was blocked"};
  };
  host.not_found = [](const std::string& n) { return n; };
  host.runs_as_task = [](const std::string&) { return false; };

  Bridge bridge(host, nullptr);
  Recorder rec;
  rec.attach(bridge);
  bridge.invoke(1, "transcribe", "{}");
  // This timer fires only if the window's thread is free to run events while wait_answers pumps
  // the loop.
  QTimer::singleShot(30, [&] { ticked = true; });
  ASSERT_TRUE(rec.wait_answers(1));
  EXPECT_TRUE(rec.answers[0].ok) << rec.answers[0].text.toStdString();
}

TEST(Bridge, TaskCommandRunsBesideTheCommandThread) {
  std::atomic<bool> later_answered{false};
  CommandHost host;
  host.run = [&](const std::string& name, const std::string&) -> std::optional<CommandHost::Reply> {
    if (name == "whisper_install") {
      // Waits until a command sent after it has run: only possible when it
      // does not hold the command thread.
      for (int i = 0; i < 500 && !later_answered; ++i) sleep_ms(10);
      return CommandHost::Reply{later_answered.load(), later_answered ? "{\"engine\":\"x\"}" : "blocked"};
    }
    // Any other command sets the flag, which the task waits for.
    later_answered = true;
    return CommandHost::Reply{true, "\"dir\""};
  };
  host.not_found = [](const std::string& n) { return n; };
  // Only whisper_install is a task; whisper_dir goes to the command thread.
  host.runs_as_task = [](const std::string& name) { return name == "whisper_install"; };

  Bridge bridge(host, nullptr);
  Recorder rec;
  rec.attach(bridge);
  bridge.invoke(1, "whisper_install", "{}");
  bridge.invoke(2, "whisper_dir", "{}");
  ASSERT_TRUE(rec.wait_answers(2));
  // The later command answers first, which is only possible if the task is not holding the command
  // thread.
  EXPECT_EQ(rec.answers[0].id, 2);
  EXPECT_EQ(rec.answers[1].id, 1);
  EXPECT_TRUE(rec.answers[1].ok);
  EXPECT_EQ(rec.answers[1].text, QString("{\"engine\":\"x\"}"));
  // A task's answer is delivered on the window's thread as well.
  EXPECT_TRUE(rec.answers[1].on_gui_thread);
}

TEST(Bridge, UnknownAndFailingCommandsAnswerWithTheirText) {
  CommandHost host;
  host.run = [](const std::string& name, const std::string&) -> std::optional<CommandHost::Reply> {
    // A thrown exception becomes a failed answer whose text contains its message.
    if (name == "throws") throw std::runtime_error("boom");
    if (name == "fails") return CommandHost::Reply{false, "could not open project: No such file or directory"};
    if (name == "ok") return CommandHost::Reply{true, "[]"};
    // A nullopt means the name is unknown, and the answer is the not_found text.
    return std::nullopt;
  };
  host.not_found = [](const std::string& n) { return "Command " + n + " not found"; };
  host.runs_as_task = [](const std::string&) { return false; };

  Bridge bridge(host, nullptr);
  Recorder rec;
  rec.attach(bridge);
  // Each kind goes through its own path: unknown, failed, thrown, then successful.
  bridge.invoke(1, "Project_list", "{}");
  bridge.invoke(2, "fails", "{}");
  bridge.invoke(3, "throws", "{}");
  bridge.invoke(4, "ok", "{}");
  ASSERT_TRUE(rec.wait_answers(4));
  EXPECT_FALSE(rec.answers[0].ok);
  EXPECT_EQ(rec.answers[0].text, QString("Command Project_list not found"));
  EXPECT_FALSE(rec.answers[1].ok);
  EXPECT_EQ(rec.answers[1].text, QString("could not open project: No such file or directory"));
  EXPECT_FALSE(rec.answers[2].ok);
  EXPECT_TRUE(rec.answers[2].text.contains("boom"));
  // The command thread survives a command that threw.
  EXPECT_TRUE(rec.answers[3].ok);
  EXPECT_EQ(rec.answers[3].text, QString("[]"));
}

namespace {

// Every command comes back as unknown, with its own name as text; for tests that run no command.
CommandHost idle_host() {
  CommandHost host;
  host.run = [](const std::string&, const std::string&) -> std::optional<CommandHost::Reply> { return std::nullopt; };
  host.not_found = [](const std::string& n) { return n; };
  host.runs_as_task = [](const std::string&) { return false; };
  return host;
}

// Returns a new QMimeData with one file URL per path; the caller owns it, and the tests hold it in
// unique_ptr.
QMimeData* files(const QStringList& paths) {
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime->setUrls(urls);
  return mime;
}

}  // namespace

TEST(FileDrop, FileDragsOverTheViewBecomePageEvents) {
  Bridge bridge(idle_host(), nullptr);
  Recorder rec;
  rec.attach(bridge);
  QWidget window;
  QWidget view(&window);
  QWidget inner(&view);  // stands for the engine's own child widget
  QWidget elsewhere(&window);
  // Every widget accepts drops, so only the filter decides which drags become page events.
  for (QWidget* w : {&view, &inner, &elsewhere}) w->setAcceptDrops(true);
  // The filter watches the view and sends its page events through the bridge.
  FileDropFilter filter(&view, &bridge);
  // Installed on the whole application, so events sent to the view's child widget pass through it.
  qApp->installEventFilter(&filter);

  std::unique_ptr<QMimeData> mime(files({"/tmp/a b.webm", "/home/u/clip \xc3\xa9.mp3"}));
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&inner, &enter);
  // Accepting the enter is what lets the later drop be delivered.
  EXPECT_TRUE(enter.isAccepted());
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(&inner, &leave);
  QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&inner, &again);
  QDropEvent drop(QPointF(6, 6), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  // The drop goes to the inner child and still counts as over the view.
  QCoreApplication::sendEvent(&inner, &drop);
  EXPECT_TRUE(drop.isAccepted());

  // Not files, or not over the view: left alone.
  std::unique_ptr<QMimeData> text(new QMimeData);
  text->setText("hello");
  QDropEvent text_drop(QPointF(6, 6), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&inner, &text_drop);
  QDropEvent outside(QPointF(6, 6), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&elsewhere, &outside);
  qApp->removeEventFilter(&filter);

  // Four events only: the text drop and the drop on another widget add none.
  ASSERT_EQ(rec.events.size(), 4u);
  EXPECT_EQ(rec.events[0].first, QString("drag-enter"));
  EXPECT_EQ(rec.events[1].first, QString("drag-leave"));
  EXPECT_EQ(rec.events[2].first, QString("drag-enter"));
  EXPECT_EQ(rec.events[3].first, QString("drop"));
  // The drop's payload lists the local paths, keeping spaces and non-ASCII characters.
  const QJsonObject payload = QJsonDocument::fromJson(rec.events[3].second.toUtf8()).object();
  EXPECT_EQ(payload.value("paths").toArray(),
            QJsonArray({QString("/tmp/a b.webm"), QString::fromUtf8("/home/u/clip \xc3\xa9.mp3")}));
}

namespace {

// The dialog the bridge opened, once it is up.
QFileDialog* find_dialog() {
  // Polls up to 100 rounds of event processing of up to 20 ms each, and gives nullptr if no
  // visible QFileDialog appears.
  for (int i = 0; i < 100; ++i) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return nullptr;
}

}  // namespace

TEST(OpenDialog, PassesFiltersAndAnswersThePathsOrAnEmptyList) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = dir.filePath("one.webm");
  {
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  QWidget parent;
  // The dialog gets a parent that is shown.
  parent.show();
  Bridge bridge(idle_host(), &parent);
  Recorder rec;
  rec.attach(bridge);

  const QString options = QString(
                              "{\"multiple\":true,\"defaultPath\":\"%1\",\"filters\":[{\"name\":\"Media\","
                              "\"extensions\":[\"webm\",\"MP4\"]}]}")
                              .arg(dir.path());
  bridge.openDialog(7, options);
  QFileDialog* dialog = find_dialog();
  ASSERT_NE(dialog, nullptr);
  // multiple true gives a dialog that selects several existing files.
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  // Each filter becomes "name (*.ext ...)", with the extensions' case kept.
  EXPECT_EQ(dialog->nameFilters().value(0), QString("Media (*.webm *.MP4)"));
  // A cancelled dialog is still a successful answer, with an empty JSON array.
  dialog->reject();
  ASSERT_TRUE(rec.wait_answers(1));
  EXPECT_EQ(rec.answers[0].id, 7);
  EXPECT_TRUE(rec.answers[0].ok);
  EXPECT_EQ(rec.answers[0].text, QString("[]"));

  bridge.openDialog(8, options);
  dialog = find_dialog();
  ASSERT_NE(dialog, nullptr);
  // Switches to the widget-based dialog before selecting a file and accepting.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->selectFile(clip);
  // QFileDialog declares accept as protected, so the call goes through the public QDialog slot,
  // which still dispatches to QFileDialog's override.
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(rec.wait_answers(2));
  EXPECT_EQ(rec.answers[1].id, 8);
  // An accepted dialog answers with a JSON array of the chosen paths.
  EXPECT_EQ(QJsonDocument::fromJson(rec.answers[1].text.toUtf8()).array(), QJsonArray({clip}));
}

// A new document's start runs on the command thread after every command the
// one before sent, so what it frees is no longer in use.
TEST(Bridge, APageStartRunsInOrderAfterTheCommandsBeforeIt) {
  std::mutex m;
  std::vector<std::string> order;
  CommandHost host;
  host.run = [&](const std::string& name, const std::string&) -> std::optional<CommandHost::Reply> {
    if (name == "slow") sleep_ms(150);
    // page_started shares this lock, so the order vector records which of the two ran first.
    std::lock_guard<std::mutex> lock(m);
    order.push_back(name);
    return CommandHost::Reply{true, "null"};
  };
  host.not_found = [](const std::string& n) { return n; };
  host.runs_as_task = [](const std::string&) { return false; };
  host.page_started = [&] {
    std::lock_guard<std::mutex> lock(m);
    order.emplace_back("page started");
  };
  Bridge bridge(host, nullptr);
  Recorder rec;
  rec.attach(bridge);
  bridge.invoke(1, "slow", "{}");
  // Sent between two commands, so it must run after slow and before after, despite slow's 150 ms
  // sleep.
  bridge.pageStarted();
  bridge.invoke(2, "after", "{}");
  ASSERT_TRUE(rec.wait_answers(2));
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "page started", "after"}));
}

// While the window shows any page but the application's own, nothing is
// run: commands and the dialog are refused, a page start is ignored.
TEST(Bridge, AnotherPageGetsNoAnswerButARefusal) {
  std::atomic<int> ran{0};
  // page_trusted returns this flag; false stands for a page other than the application's own.
  bool trusted = false;
  CommandHost host;
  host.run = [&](const std::string&, const std::string&) -> std::optional<CommandHost::Reply> {
    ++ran;
    return CommandHost::Reply{true, "null"};
  };
  host.not_found = [](const std::string& n) { return n; };
  host.runs_as_task = [](const std::string& n) { return n == "task"; };
  // Counts toward ran too, so an ignored page start can be checked.
  host.page_started = [&] { ++ran; };
  host.page_trusted = [&] { return trusted; };
  QWidget parent;
  Bridge bridge(host, &parent);
  Recorder rec;
  rec.attach(bridge);
  bridge.invoke(1, "project_list", "{}");
  bridge.invoke(2, "task", "{}");
  // The dialog request answers with the same refusal and opens no dialog.
  bridge.openDialog(3, "{}");
  bridge.pageStarted();
  // Three answers, one for each request; the page start gives none.
  ASSERT_TRUE(rec.wait_answers(3));
  for (const auto& a : rec.answers) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, QString(velto::shell::kUntrustedPage));
  }
  EXPECT_TRUE(parent.findChildren<QFileDialog*>().isEmpty());
  trusted = true;
  bridge.invoke(4, "project_list", "{}");
  ASSERT_TRUE(rec.wait_answers(4));
  EXPECT_TRUE(rec.answers[3].ok);
  // Only command 4 ran: the three refused requests and the page start reached no host hook.
  EXPECT_EQ(ran.load(), 1);
}

// The window's close waits for the page to finish with "window-closing": the
// page says so through eventDone, which only the application's own page can,
// and the host knows whether a page is there to wait for at all.
TEST(Bridge, ThePageSaysWhenItIsDoneWithAnEvent) {
  bool trusted = false;
  CommandHost host;
  host.run = [](const std::string&, const std::string&) -> std::optional<CommandHost::Reply> {
    return CommandHost::Reply{true, "null"};
  };
  host.not_found = [](const std::string& n) { return n; };
  host.runs_as_task = [](const std::string&) { return false; };
  host.page_trusted = [&] { return trusted; };
  Bridge bridge(host, nullptr);
  std::vector<QString> done;
  QObject::connect(&bridge, &Bridge::event_done, [&](const QString& event) { done.push_back(event); });
  // While page_trusted is false, both the page start and eventDone are ignored.
  bridge.pageStarted();
  bridge.eventDone(QStringLiteral("window-closing"));
  // page_connected stays false, so no page counts as connected to wait for.
  EXPECT_FALSE(bridge.page_connected());
  EXPECT_TRUE(done.empty());
  trusted = true;
  bridge.pageStarted();
  bridge.eventDone(QStringLiteral("window-closing"));
  EXPECT_TRUE(bridge.page_connected());
  // Once page_trusted returns true, the start connects the page and the event is passed on through
  // event_done.
  EXPECT_EQ(done, (std::vector<QString>{QStringLiteral("window-closing")}));
}

int main(int argc, char** argv) {
  // Defaults to the offscreen platform, so the widgets and dialogs need no display; a platform set
  // in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The QApplication is created before the tests run, which the widgets, timers and event loops
  // here need.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
