// export_chunk throughput: 2 MiB slices sent through the command dispatch as
// the page sends them (JSON text with the base64 slice), appended to a part
// file in the export folder. Compared with `base64 -d` decoding the same text
// in the same run.
//
//   build/bench_export_chunk [total MiB, default 512]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "dispatch.h"
#include "json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  constexpr size_t kSlice = 2 * 1024 * 1024;
  const size_t slices = total_mib / 2;

  char pattern[] = "/tmp/velto-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path home(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::unsetenv("USERPROFILE");

  // Eight distinct random slices, cycled.
  std::mt19937_64 rng(42);
  std::vector<std::string> requests;
  std::string all_b64;
  for (int k = 0; k < 8; ++k) {
    std::string raw(kSlice, '\0');
    for (auto& c : raw) c = static_cast<char>(rng());
    const std::string b64 = velto::base64_encode(raw);
    all_b64 += b64;
    requests.push_back(b64);
  }

  auto registry = velto::setup_app();
  if (!registry) {
    std::fprintf(stderr, "setup failed: %s\n", registry.error().c_str());
    return 1;
  }
  auto begin = velto::dispatch_command(*registry, "export_begin", R"({"name":"bench","ext":"webm"})");
  const std::string id = velto::Json::parse(begin->text).get<std::string>();
  for (auto& r : requests) r = R"({"id":")" + id + R"(","chunk":")" + r + "\"}";

  const auto t0 = Clock::now();
  for (size_t i = 0; i < slices; ++i) {
    const auto a = velto::dispatch_command(*registry, "export_chunk", requests[i % requests.size()]);
    if (!a || !a->ok) {
      std::fprintf(stderr, "chunk failed: %s\n", a ? a->text.c_str() : "?");
      return 1;
    }
  }
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  velto::dispatch_command(*registry, "export_abort", R"({"id":")" + id + "\"}");

  // base64 -d on the same amount of the same text, from a file in the page cache.
  const fs::path b64_file = home / "slices.b64";
  {
    std::ofstream out(b64_file, std::ios::binary);
    for (size_t i = 0; i < slices / requests.size(); ++i) out << all_b64;
    for (size_t i = 0; i < slices % requests.size(); ++i) out << requests[0].substr(0, 0) << all_b64.substr(0, 0);
  }
  const std::string cmd = "base64 -d < '" + b64_file.string() + "' > /dev/null";
  std::system(cmd.c_str());  // warm the cache
  const auto t1 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double theirs = std::chrono::duration<double>(Clock::now() - t1).count();
  const double decoded_mb = static_cast<double>(slices / requests.size() * requests.size() * kSlice) / 1e6;

  const double ours_mbs = static_cast<double>(slices * kSlice) / 1e6 / ours;
  const double theirs_mbs = decoded_mb / theirs;
  std::printf("export_chunk: %zu slices of 2 MiB, %.0f MB/s decoded\n", slices, ours_mbs);
  std::printf("base64 -d:    %.0f MB decoded, %.0f MB/s%s\n", decoded_mb, theirs_mbs, rc == 0 ? "" : " (failed)");
  std::printf("ratio:        %.2f x base64 -d\n", ours_mbs / theirs_mbs);
  fs::remove_all(home);
  return 0;
}
