#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace velto {

namespace fs = std::filesystem;

namespace {

// The program to start: a bare name looked up on PATH when asked to.
std::error_code resolve_program(const fs::path& program, const ProcessOptions& options, std::string& out) {
  const std::string& text = program.native();
  if (text.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (options.search_path && text.find('/') == std::string::npos) {
    const auto found = find_on_path(text);
    if (!found) return std::make_error_code(std::errc::no_such_file_or_directory);
    out = found->native();
    return {};
  }
  out = text;
  return {};
}

// The child's environment: ours, with `overrides` set.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : options.env) replaced = replaced || key == k;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
  return env;
}

struct Spawned {
  pid_t pid = -1;
  FileHandle out;
  FileHandle err;
};

// The keepers of the children that a command waits for (ffmpeg, the
// recognisers, curl), so that the program's exit can end them and whatever
// they started.
std::mutex g_children_lock;
std::set<pid_t>& live_children() {
  static std::set<pid_t> children;
  return children;
}

// The signals a child starts with at their default handling, whatever this
// process has set up for itself.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGXFSZ};

// The program's side of a child, after fork: answers errno when it could
// not exec. It leads a process group of its own, which its own children
// join, and dies with the keeper that forked it (`keeper`).
int exec_child(pid_t keeper, const char* path, char* const argv[], char* const envp[], int out_fd, int err_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != keeper) ::_exit(127);
  ::setpgid(0, 0);
  for (const int sig : kDefaultSignals) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) return errno;
  if (out_fd < 0 || err_fd < 0) {
    const int null_out = ::open("/dev/null", O_WRONLY);
    if (null_out < 0) return errno;
    if (out_fd < 0) out_fd = null_out;
    if (err_fd < 0) err_fd = null_out;
  }
  if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) return errno;
  ::execve(path, argv, envp);
  return errno;
}

// The keeper's child, and whether it was asked to end it (set by SIGTERM).
volatile sig_atomic_t g_keeper_child = 0;
volatile sig_atomic_t g_keeper_ending = 0;

// The keeper's SIGTERM (from this program, or from the kernel when the
// program died): the child's whole group goes, whatever it started (a
// wrapper's own ffmpeg, say).
void end_keepers_child(int) {
  g_keeper_ending = 1;
  const pid_t child = g_keeper_child;
  if (child > 0) ::kill(-child, SIGKILL);
}

// The keeper: a process between this program and the child. When the
// program dies, however it dies (a crash, kill -9), the kernel tells the
// keeper, which ends the child's whole process group: a child told directly
// would die alone and leave what it started running. It reaps the child and
// ends as the child ended, so the program reads the child's status. Only
// async-signal-safe calls run here (the program has other threads).
[[noreturn]] void run_keeper(pid_t program, const char* path, char* const argv[], char* const envp[], int out_fd,
                             int err_fd, int report) {
  // A group of its own: a terminal's signals to the program's group do not
  // reach it.
  ::setpgid(0, 0);
  struct sigaction on_term {};
  on_term.sa_handler = end_keepers_child;
  sigemptyset(&on_term.sa_mask);
  ::sigaction(SIGTERM, &on_term, nullptr);
  sigset_t only_term;
  sigemptyset(&only_term);
  sigaddset(&only_term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &only_term, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The program may have died before the request above took effect.
  if (::getppid() != program) ::_exit(127);
  const pid_t keeper = ::getpid();
  const pid_t child = ::_Fork();
  if (child == 0) {
    const int err = exec_child(keeper, path, argv, envp, out_fd, err_fd);
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  }
  if (child < 0) {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  }
  // Here too, whichever of the two runs first: the group exists from now on.
  ::setpgid(child, child);
  g_keeper_child = child;
  if (g_keeper_ending) ::kill(-child, SIGKILL);
  // Nothing of the program's stays open here: its pipes must reach their end
  // when the child's do.
  ::close_range(3, ~0U, 0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  // Ended by a signal: so is the keeper.
  const int sig = WTERMSIG(status);
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::kill(keeper, sig);
  ::_exit(128 + sig);
}

// Starts a waited-for child under a keeper (above), with fork rather than
// posix_spawn: only so can it be tied to this program's life. The pid
// answered is the keeper's: SIGTERM to it ends the child with its group. A
// failed exec reports its errno through a close-on-exec pipe.
std::error_code fork_tied(const std::string& path, char* const argv[], char* const envp[], int out_fd, int err_fd,
                          pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return sys_error();
  const pid_t parent = ::getpid();
  std::lock_guard<std::mutex> lock(g_children_lock);
  pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return sys_error(err);
  }
  if (pid == 0) {
    ::close(report[0]);
    run_keeper(parent, path.c_str(), argv, envp, out_fd, err_fd, report[1]);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return sys_error(err);
  }
  live_children().insert(pid);
  return {};
}

std::error_code start(const fs::path& program, const std::vector<std::string>& args, const ProcessOptions& options,
                      bool capture, bool tied, Spawned& child) {
  std::string path;
  if (auto ec = resolve_program(program, options, path)) return ec;

  FileHandle out_read, out_write, err_read, err_write;
  if (capture) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return sys_error();
    out_read.reset(p[0]);
    out_write.reset(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return sys_error();
    err_read.reset(p[0]);
    err_write.reset(p[1]);
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string arg0 = program.native();
  argv.push_back(arg0.data());
  std::vector<std::string> arg_copies(args);
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (tied) {
    pid_t pid = -1;
    if (auto ec = fork_tied(path, argv.data(), envp.data(), capture ? out_write.get() : -1,
                            capture ? err_write.get() : -1, pid))
      return ec;
    child.pid = pid;
    if (capture) {
      child.out = std::move(out_read);
      child.err = std::move(err_read);
    }
    return {};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  // The child starts with default signal handling and nothing blocked,
  // whatever this process has set up for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : kDefaultSignals) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // glibc reports a failed exec (missing file, no permission, bad format) here.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {rc, std::generic_category()};
  child.pid = pid;
  if (capture) {
    child.out = std::move(out_read);
    child.err = std::move(err_read);
  }
  return {};
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a tied child and forgets it; the lock keeps its pid (and group)
// from being signalled once it may have been reused.
int wait_for_tied(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(g_children_lock);
  live_children().erase(pid);
  return wait_for(pid);
}

// Reads what a pipe holds now, without waiting for more.
void read_available(int fd, std::string& sink) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) return;
  char buf[65536];
  while (available > 0) {
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, static_cast<size_t>(available)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    sink.append(buf, static_cast<size_t>(got));
    available -= static_cast<int>(got);
  }
}

// Reads both pipes until each reaches its end, whichever has data first, so a
// child that fills one pipe never blocks while we wait on the other. Reading
// also stops once the child has ended (its keeper, `child.pid`, ends with
// it), after what it wrote: something it started in a session of its own
// (setsid) escapes its group's end and may hold the pipes open for as long
// as it likes, and the command would wait for it.
void drain(Spawned& child, ProcessOutput& output) {
  char buf[65536];
  // Without a pidfd (a kernel older than 5.3) only the pipes' end is seen.
  // Called directly: glibc 2.36's declaration of pidfd_open lacks C linkage.
  const FileHandle ended(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  pollfd fds[3] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open = 2;
  while (open > 0) {
    const int n = ::poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) read_available(fds[i].fd, *sinks[i]);
      }
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
  for (const fs::path& candidate : path_candidates(name)) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.has_parent_path() ? candidate : fs::path(".") / candidate;
    }
  }
  return std::nullopt;
}

struct ChildStopperAccess {
  // Ends the group of `pid`; the caller holds g_children_lock, under which
  // a pid still in live_children() has not been reaped (nor reused).
  static void end(pid_t pid) {
    if (pid > 0 && live_children().contains(pid)) ::kill(pid, SIGTERM);
  }
  static void started(ChildStopper& s, pid_t pid) {
    std::lock_guard<std::mutex> children(g_children_lock);
    std::lock_guard<std::mutex> lock(s.lock_);
    s.pid_ = pid;
    if (s.stopped_) end(pid);
  }
  static void ended(ChildStopper& s) {
    std::lock_guard<std::mutex> lock(s.lock_);
    s.pid_ = -1;
  }
};

bool ChildStopper::stop() {
  std::lock_guard<std::mutex> children(g_children_lock);
  std::lock_guard<std::mutex> lock(lock_);
  stopped_ = true;
  if (pid_ < 0) return false;
  ChildStopperAccess::end(pid_);
  return true;
}

void ChildStopper::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  stopped_ = false;
}

bool ChildStopper::stopped() {
  std::lock_guard<std::mutex> lock(lock_);
  return stopped_;
}

std::error_code run_process(const fs::path& program, const std::vector<std::string>& args, ProcessOutput& output,
                            const ProcessOptions& options) {
  output = ProcessOutput{};
  Spawned child;
  if (auto ec = start(program, args, options, options.capture, true, child)) return ec;
  if (options.stopper != nullptr) ChildStopperAccess::started(*options.stopper, child.pid);
  if (options.capture) drain(child, output);
  output.exit_code = wait_for_tied(child.pid);
  if (options.stopper != nullptr) ChildStopperAccess::ended(*options.stopper);
  return {};
}

std::error_code spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                               const ProcessOptions& options, std::function<void(int)> on_exit) {
  Spawned child;
  if (auto ec = start(program, args, options, false, false, child)) return ec;
  const pid_t pid = child.pid;
  try {
    std::thread([pid, on_exit = std::move(on_exit)] {
      const int code = wait_for(pid);
      if (on_exit) on_exit(code);
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: wait here rather than leave a zombie.
    const int code = wait_for(pid);
    if (on_exit) on_exit(code);
  }
  return {};
}

void end_child_processes() {
  std::lock_guard<std::mutex> lock(g_children_lock);
  // Each keeper ends its child's whole group, reaps it and ends.
  for (const pid_t pid : live_children()) ::kill(pid, SIGTERM);
}

std::string last_lines_reversed(std::string_view text, std::size_t count) {
  const auto lines = output_lines(text);
  std::string joined;
  for (size_t i = 0; i < count && i < lines.size(); ++i) {
    if (i > 0) joined += " | ";
    joined += lines[lines.size() - 1 - i];
  }
  return joined;
}

}  // namespace velto
