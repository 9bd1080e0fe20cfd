// Shared fixture for the dispatch-level tests: a temporary data folder and a
// registry, commands called by name with JSON arguments.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "dispatch.h"
#include "json.h"

namespace velto::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("velto-" + tag + "-XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Makes every write past `limit` bytes fail while it lives. With
// `ignore_signal` (the default) SIGXFSZ is ignored meanwhile, so the write
// fails with EFBIG; without it the test sees what the program itself set up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit, bool ignore_signal = true) : ignored_(ignore_signal) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    if (ignored_) old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved_;
    lim.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    if (ignored_) std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  bool ignored_;
  void (*old_handler_)(int) = SIG_DFL;
};

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Swaps two entries of one folder back and forth (atomically, by exchange)
// on a thread of its own while it lives: a folder and a link to a folder
// elsewhere, say, to catch code that looks at a path and then uses it again.
class EntrySwapper {
 public:
  EntrySwapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~EntrySwapper() {
    stop_ = true;
    thread_.join();
  }
  EntrySwapper(const EntrySwapper&) = delete;
  EntrySwapper& operator=(const EntrySwapper&) = delete;

 private:
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How many of this process's open files are deleted files whose name holds `tag`.
inline size_t open_deleted_files(const std::string& tag) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.find(tag) != std::string::npos && target.find(" (deleted)") != std::string::npos) ++n;
  }
  return n;
}

// Calls commands by name on a registry of the test's own, in a temporary home.
class CommandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
  }

  // Calls a command; the answer must exist (the name is known).
  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto a = dispatch_command(registry, name, dump_compact(args));
    if (!a) return Answer{false, "<not handled>"};
    return *a;
  }
  // Calls a command that must succeed and returns its parsed JSON result.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " failed: " << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }
  // Calls a command that must fail and returns its error text.
  std::string err(const std::string& name, const Json& args = Json::object()) {
    const Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " unexpectedly answered " << a.text;
    return a.text;
  }

  // Calls a command in a child process whose HOME is the test's home and
  // whose XDG_DATA_HOME is its "data" folder. GLib (the trash) reads those
  // once per process and keeps them: run here, a command sees this test's
  // folders, never the user's nor another test's.
  Answer call_apart(const std::string& name, const Json& args = Json::object()) {
    int fds[2];
    if (::pipe(fds) != 0) return Answer{false, "<no pipe>"};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      const auto a = dispatch_command(registry, name, dump_compact(args));
      const std::string out = a ? (a->ok ? "1" : "0") + a->text : std::string("0<not handled>");
      for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
      return Answer{false, "<the child process failed>"};
    }
    return Answer{out[0] == '1', out.substr(1)};
  }

  fs::path home;
  fs::path root;
  Registry registry;
};

// A data folder with `media` and `projects`, registered as the app does.
class DataDirTest : public CommandTest {
 protected:
  void SetUp() override {
    home = make_temp_dir("home");
    root = home / "data" / kDataFolderName;
    fs::create_directories(root / "media");
    fs::create_directories(root / "projects");
    registry.dirs = std::make_unique<Dirs>(Dirs{root});
  }
};

}  // namespace velto::testing
