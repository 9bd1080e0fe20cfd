// Import of a large file with media_import_path, against `cp` of the same file.
// Usage: bench_media_import [size in MiB, default 1024] [folder, default $TMPDIR or /tmp]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ru_maxrss is the peak resident size, in KiB on Linux. It never falls, so a difference shows
// growth only when a run pushes the peak above any earlier point.
long peak_rss_kib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Bytes this process has caused to be written (from /proc/self/io).
long long written_bytes() {
  // Reads the file as key/value pairs. wchar counts the bytes handed to write calls, whether or
  // not they reach the disk. The result is -1 when the file cannot be read or has no such key.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// Times cp as a child process from fork through wait, so its process start-up is counted. The
// child exits with 127 when cp cannot be started.
double run_cp(const fs::path& from, const fs::path& to) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric size gives 0, which makes the source file empty.
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path(tmp ? tmp : "/tmp");
  // The process id in the name keeps concurrent runs apart.
  const fs::path dir = base / ("velto-bench-import-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data" / "media");
  const fs::path source = dir / "source.webm";
  {
    std::ofstream out(source, std::ios::binary);
    std::mt19937_64 rng(42);
    // One MiB held as 131072 64-bit words, refilled from the generator before each of the `mib`
    // writes, so no MiB of the file repeats another.
    std::vector<std::uint64_t> block((1 << 20) / 8);
    for (long i = 0; i < mib; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  ::sync();

  velto::Registry registry;
  // The registry gets only the data folder, the one record media_import_path takes; sink and state
  // stay empty.
  registry.dirs = std::make_unique<velto::Dirs>(velto::Dirs{dir / "data"});
  const std::string args = velto::dump_compact(velto::Json{{"path", source.string()}});

  // Alternate cp and import over several rounds, each after a sync so that
  // neither pays for the other's write-back; report the medians.
  const int rounds = 5;
  std::vector<double> cp_runs, import_runs;
  // Holds the last round's answer, which the re-import is compared against.
  std::optional<velto::Answer> first;
  long growth_kib = 0;
  for (int r = 0; r < rounds; ++r) {
    ::sync();
    cp_runs.push_back(run_cp(source, dir / "copy.webm"));
    fs::remove(dir / "copy.webm");
    ::sync();
    // Emptied before each import so that every timed round meets the same empty media folder as
    // the first.
    for (const auto& e : fs::directory_iterator(dir / "data" / "media")) fs::remove(e.path());
    ::sync();
    const long rss_before = peak_rss_kib();
    const auto t0 = Clock::now();
    first = velto::dispatch_command(registry, "media_import_path", args);
    import_runs.push_back(seconds_since(t0));
    // The largest rise of the peak over all rounds; because the peak never falls, later rounds
    // count only what they add beyond earlier ones.
    growth_kib = std::max(growth_kib, peak_rss_kib() - rss_before);
    if (!first || !first->ok) {
      std::fprintf(stderr, "import failed: %s\n", first ? first->text.c_str() : "not handled");
      return 1;
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With five runs this is index 2, the middle value.
    return v[v.size() / 2];
  };
  const double cp_s = median(cp_runs);
  const double import_s = median(import_runs);
  ::sync();

  // Runs after the timed rounds, with the last round's file still in the media folder; the bytes
  // written are the difference in wchar.
  const long long w0 = written_bytes();
  const auto t0 = Clock::now();
  const auto again = velto::dispatch_command(registry, "media_import_path", args);
  const double reimport_s = seconds_since(t0);
  const long long reimport_written = written_bytes() - w0;

  std::printf("file: %ld MiB\n", mib);
  std::printf("cp:                %.3f s (median of %d)\n", cp_s, rounds);
  std::printf("media_import_path: %.3f s  (%.2f x cp; goal <= 1.5)\n", import_s, import_s / cp_s);
  std::printf("peak memory growth: %.1f MiB (goal <= 64)\n", growth_kib / 1024.0);
  std::printf("re-import:         %.3f s, %lld bytes written (goal 0), same answer: %s\n", reimport_s,
              reimport_written, (again && again->text == first->text) ? "yes" : "NO");
  fs::remove_all(dir);
  return 0;
}
