// Loaded into the editor by the end-to-end rig (LD_PRELOAD): when the program
// dies of a fault, it prints where, so that a test's "Target closed" has a
// cause. The line it prints first names the library whose code faulted:
//
//   velto-edit[1234]: fatal signal 11 at 0x7f63fd4e00dc in /usr/lib/.../swrast_dri.so
//
// followed by the stack as glibc's backtrace gives it. Then the default action
// runs, so the program still ends by that signal (and leaves its core).
//
// Only the editor's own process reports: the engine's helpers and the child
// programs (ffmpeg, sox) that inherit the preload are left as they are.

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Writes all of `text` to standard error, as far as it goes.
void say(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void report(int signal, siginfo_t* /*info*/, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  void* pc = nullptr;
#if defined(__x86_64__)
  pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = reinterpret_cast<void*>(uc->uc_mcontext.pc);
#endif
  // dladdr is not on the async-signal-safe list; the process is ending, and
  // the name of the faulting library is what this report is for.
  Dl_info where{};
  const char* library =
      (pc != nullptr && ::dladdr(pc, &where) != 0 && where.dli_fname != nullptr) ? where.dli_fname : "an unknown place";
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%s[%d]: fatal signal %d at %p in %s\n", program_invocation_short_name,
                              static_cast<int>(::getpid()), signal, pc, library);
  if (n > 0) say(line, std::min(static_cast<size_t>(n), sizeof line - 1));
  void* frames[48];
  const int depth = ::backtrace(frames, 48);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  // The default action ends the program by the same signal, as it would have.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

__attribute__((constructor)) void install() {
  if (std::strcmp(program_invocation_short_name, "velto-edit") != 0) return;
  // backtrace() loads its unwinder on first use: done here, not in a handler.
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_sigaction = report;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(signal, &action, nullptr);
}

}  // namespace
