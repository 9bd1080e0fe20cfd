// Child processes started from an argument list (never through a shell).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support.h"

namespace velto {

struct ProcessOutput {
  int exit_code = -1;  // the exit status; -1 when the child was ended by a signal
  std::string out;     // standard output (empty when not captured)
  std::string err;     // standard error (empty when not captured)
};

// Lets another thread end a child that run_process waits for: the user's
// Cancel of a conversion, say. One child at a time.
class ChildStopper {
 public:
  // Ends the child's whole process group, now or, when none runs yet, as soon
  // as the next one starts (until clear()). Answers whether a child was running.
  bool stop();
  // Forgets an earlier stop(), for the next child.
  void clear();
  // True once stop() was asked for since the last clear().
  bool stopped();

 private:
  friend struct ChildStopperAccess;
  std::mutex lock_;
  int pid_ = -1;  // the running child, or -1
  bool stopped_ = false;
};

struct ProcessOptions {
  // Look a bare program name (one without "/") up on PATH, as a shell would.
  bool search_path = false;
  // Keep standard output and error; otherwise both go to /dev/null.
  bool capture = true;
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Ends this child on request from another thread (run_process only).
  ChildStopper* stopper = nullptr;

  // The options for a program found on PATH by its bare name.
  static ProcessOptions on_path() {
    ProcessOptions options;
    options.search_path = true;
    return options;
  }
};

// The first regular, executable file called `name` in the folders of PATH
// (split at ":"; an empty entry is the current folder).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs `program` with `args` (not counting the program itself), standard input
// on /dev/null, and waits for it to end while draining both output pipes.
// The child leads a process group of its own, which is killed, with all the
// child started, when this program dies (by a small keeper process between
// the two), so a conversion never outlives the program that asked for it.
// A child that cannot be started answers its error (nothing in `output`);
// otherwise the error is empty and `output.exit_code` tells how it ended.
std::error_code run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                            ProcessOutput& output, const ProcessOptions& options = {});

// Starts `program` without waiting for it: a detached thread reaps it and then
// calls `on_exit` (if given) with its exit code (-1 after a signal). Output
// goes to /dev/null. Only a failure to start is answered.
std::error_code spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const ProcessOptions& options = {}, std::function<void(int)> on_exit = {});

// Kills every child that run_process is waiting for, with its process group:
// for the program's exit path, so nothing it started keeps writing after it.
void end_child_processes();

// The last `count` lines of `text`, last first, joined with " | ".
std::string last_lines_reversed(std::string_view text, std::size_t count);

}  // namespace velto
