// The program's entry: the window, the page and the command surface.
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "bridge.h"
#include "dispatch.h"
#include "page_script.h"
#include "scheme.h"
#include "window.h"

namespace {

using namespace velto::shell;

void apply_dark_palette() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  const QColor window(0x14, 0x16, 0x1c), base(0x0d, 0x0f, 0x14), text(0xe6, 0xe8, 0xee);
  const QColor disabled(0x6b, 0x70, 0x7c), accent(0x5b, 0x8c, 0xff);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Disabled, QPalette::Text, disabled);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  QApplication::setPalette(p);
}

QIcon app_icon() {
  QIcon icon;
  for (int size : {32, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/velto-edit-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

// How long a closing window waits for the page to finish (its last autosave).
constexpr int kPageFinishMs = 2000;
const QString kWindowClosing = QStringLiteral("window-closing");

// Tells the page that the window is closing and releases the close once its
// listeners are done with it, or after `ms`: a page that hangs does not hold
// the close for long. A page that never connected, or whose renderer has
// ended (a signal to the whole process group ends it too), is not waited for.
void let_page_finish(Bridge* bridge, QWebEnginePage* page, bool renderer_alive, int ms,
                     const std::function<void()>& release) {
  if (!bridge->page_connected() || !renderer_alive) {
    release();
    return;
  }
  QObject::connect(bridge, &Bridge::event_done, page, [release](const QString& event) {
    if (event == kWindowClosing) release();
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, [release]() { release(); });
  QTimer::singleShot(ms, page, release);
  bridge->emit_event(kWindowClosing, QStringLiteral("null"));
}

int run(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("velto"));
  QCoreApplication::setApplicationName(QString::fromUtf8(velto::kAppName));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(velto::kVersion));
  QGuiApplication::setDesktopFileName(QStringLiteral("velto-edit"));
  apply_dark_palette();
  QApplication::setWindowIcon(app_icon());

  // The registry exists once setup has run; the window and its page come first.
  auto registry = std::make_shared<std::optional<velto::Registry>>();

  // An off-the-record profile: the page keeps nothing of its own on disk.
  auto* profile = new QWebEngineProfile();
  profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  auto* scheme = new SchemeHandler(
      [registry](const std::string& path) -> int {
        if (!registry->has_value()) return -1;
        return velto::asset_file(**registry, path).release();
      },
      profile);
  profile->installUrlSchemeHandler(kScheme, scheme);
  profile->setUrlRequestInterceptor(new FileUrlBlocker(profile));

  auto* window = new MainWindow(profile);
  window->setWindowTitle(QString::fromUtf8(velto::kAppName));
  window->setWindowIcon(app_icon());
  window->resize(1560, 980);
  window->setMinimumSize(1180, 720);

  velto::shell::CommandHost host;
  host.run = [registry](const std::string& name,
                        const std::string& args) -> std::optional<velto::shell::CommandHost::Reply> {
    if (!registry->has_value()) return velto::shell::CommandHost::Reply{false, "the application is not set up"};
    std::optional<velto::Answer> answer = velto::dispatch_command(**registry, name, args);
    if (!answer) return std::nullopt;
    return velto::shell::CommandHost::Reply{answer->ok, std::move(answer->text)};
  };
  host.not_found = [](const std::string& name) { return velto::not_found_text(name); };
  host.runs_as_task = [](const std::string& name) { return velto::runs_as_task(name); };
  host.page_started = [registry]() {
    if (registry->has_value()) velto::end_page_uploads(**registry);
  };
  // Read on the GUI thread, where the page lives.
  host.page_trusted = [page = window->page()]() { return is_app_page_url(page->url()); };

  auto* bridge = new Bridge(host, window);
  auto* channel = new QWebChannel(window->page());
  channel->registerObject(QStringLiteral("velto"), bridge);
  window->page()->setWebChannel(channel);

  QWebEngineScript script;
  script.setName(QStringLiteral("velto-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(page_script_source());
  window->page()->scripts().insert(script);

  auto* drops = new FileDropFilter(window->view(), bridge, window);
  app.installEventFilter(drops);

  // A closing window lets the page write its autosave once more, so the
  // last edits are there at the next start.
  auto renderer_alive = std::make_shared<bool>(true);
  QObject::connect(window->page(), &QWebEnginePage::renderProcessTerminated, window,
                   [renderer_alive]() { *renderer_alive = false; });
  QObject::connect(window->page(), &QWebEnginePage::loadStarted, window,
                   [renderer_alive]() { *renderer_alive = true; });
  window->set_close_hold([bridge, window, renderer_alive](const std::function<void()>& release) {
    let_page_finish(bridge, window->page(), *renderer_alive, kPageFinishMs, release);
  });

  // SIGTERM, SIGHUP and SIGINT close the window as the user would, so the
  // same clean-up runs: conversions end, their files go.
  new TermSignalCloser(window, window);

  window->view()->load(QUrl(QStringLiteral("velto://app/index.html")));
  window->show();
  window->centre();

  velto::Result<velto::Registry> setup = velto::setup_app();
  if (!setup) {
    std::cerr << "Failed to setup app: " << setup.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(101);
  }
  registry->emplace(std::move(setup.value()));

  const int rc = QApplication::exec();

  // A conversion or a transcription still running ends with the program;
  // its command then answers at once, and its temporary file goes with it.
  velto::end_child_processes();
  app.removeEventFilter(drops);
  // A command still running (a long conversion, say) is not waited for: the
  // process ends with the window.
  if (!bridge->shutdown(2000)) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  delete bridge;
  delete window;
  delete profile;
  return rc;
}

// Exports record the monitor in real time: a hidden or covered window must not
// slow the page's timers or background its renderer, or the recording stalls.
// The page never shows a video element: every decoded frame is drawn into the
// monitor canvas. Copied into GPU buffers for a compositor that never shows
// them, each frame had to be read back again for every draw (10 to 30 ms a
// draw on Mesa's software GL), so decoded frames stay in memory.
// The user's own flags are kept; these are added once.
void set_engine_flags() {
  static const char* const kFlags[] = {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                       "--disable-backgrounding-occluded-windows",
                                       "--disable-gpu-memory-buffer-video-frames"};
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const char* flag : kFlags) {
    if (flags.split(' ').contains(QByteArray(flag))) continue;
    if (!flags.isEmpty()) flags.append(' ');
    flags.append(flag);
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace

int main(int argc, char** argv) {
  velto::tune_allocator_for_uploads();
  // Chromium refuses its sandbox for root.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  set_engine_flags();
  // The page's own origin must be known before the engine starts.
  register_scheme();
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << velto::kAppName << " failed to start: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << velto::kAppName << " failed to start: unknown error" << std::endl;
  }
  return 101;
}
