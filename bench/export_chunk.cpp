// export_chunk throughput: 2 MiB slices sent through the command dispatch as
// the page sends them (JSON text holding the base64 slice), each decoded and
// appended to the part file in the export folder. Compared, in the same run
// and on the same text, with coreutils `base64 -d` writing to a file in the
// same folder (the same work: decode and write) and to /dev/null (decoding
// alone). Several rounds; the median is reported.
//
//   build/bench_export_chunk [MiB per round, default 512] [rounds, default 5]
#include <unistd.h>

#include <algorithm>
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

namespace {

constexpr size_t kSlice = 2 * 1024 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds `base64 -d` takes on `input`, writing to `output`.
double time_base64(const fs::path& input, const std::string& output) {
  const std::string cmd = "base64 -d < '" + input.string() + "' > '" + output + "'";
  const auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "base64 -d failed\n");
  return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t slices = std::max<size_t>(mib / 2, 8) / 8 * 8;
  const double decoded_mb = static_cast<double>(slices * kSlice) / 1e6;

  char pattern[] = "/tmp/velto-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path home(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::unsetenv("USERPROFILE");

  // As the program's main does before anything else.
  velto::tune_allocator_for_uploads();
  auto registry = velto::setup_app();
  if (!registry) {
    std::fprintf(stderr, "setup failed: %s\n", registry.error().c_str());
    return 1;
  }
  const fs::path folder = velto::Json::parse(velto::dispatch_command(*registry, "export_dir", "{}")->text).get<std::string>();

  // Eight distinct random slices, cycled; the same text goes to base64 -d.
  std::mt19937_64 rng(42);
  std::vector<std::string> slices_b64;
  for (int k = 0; k < 8; ++k) {
    std::string raw(kSlice, '\0');
    for (auto& c : raw) c = static_cast<char>(rng());
    slices_b64.push_back(velto::base64_encode(raw));
  }
  const fs::path b64_file = home / "slices.b64";
  {
    std::ofstream out(b64_file, std::ios::binary);
    for (size_t i = 0; i < slices; ++i) out << slices_b64[i % 8];
  }
  std::system(("cat '" + b64_file.string() + "' > /dev/null").c_str());

  std::vector<double> full, no_append, decode_only, to_file, to_null;
  for (int round = 0; round < rounds; ++round) {
    auto begin = velto::dispatch_command(*registry, "export_begin", R"({"name":"bench","ext":"webm"})");
    const std::string id = velto::Json::parse(begin->text).get<std::string>();
    std::vector<std::string> requests;
    for (const auto& s : slices_b64) requests.push_back(R"({"id":")" + id + R"(","chunk":")" + s + "\"}");

    const auto t = Clock::now();
    for (size_t i = 0; i < slices; ++i) {
      const auto a = velto::dispatch_command(*registry, "export_chunk", requests[i % 8]);
      if (!a || !a->ok) {
        std::fprintf(stderr, "chunk failed: %s\n", a ? a->text.c_str() : "?");
        return 1;
      }
    }
    full.push_back(decoded_mb / seconds_since(t));
    velto::dispatch_command(*registry, "export_abort", R"({"id":")" + id + "\"}");

    // The same requests for an id that is not open: read, decoded, then
    // refused before the append, which leaves the dispatch and decoding cost.
    std::vector<std::string> closed;
    for (const auto& s : slices_b64) closed.push_back(R"({"id":"exp0","chunk":")" + s + "\"}");
    const auto t2 = Clock::now();
    for (size_t i = 0; i < slices; ++i) velto::dispatch_command(*registry, "export_chunk", closed[i % 8]);
    no_append.push_back(decoded_mb / seconds_since(t2));

    // The decoder alone on the same slices.
    const auto t3 = Clock::now();
    for (size_t i = 0; i < slices; ++i) {
      velto::DecodedBytes bytes;
      std::string fault;
      velto::base64_decode(slices_b64[i % 8], bytes, fault);
    }
    decode_only.push_back(decoded_mb / seconds_since(t3));

    const fs::path out = folder / "base64-d.out";
    to_file.push_back(decoded_mb / time_base64(b64_file, out.string()));
    fs::remove(out);
    to_null.push_back(decoded_mb / time_base64(b64_file, "/dev/null"));
    std::printf(
        "round %d: export_chunk %5.0f MB/s (without the append %5.0f, decode alone %5.0f) | base64 -d to file %5.0f "
        "MB/s | to /dev/null %5.0f MB/s\n",
        round + 1, full.back(), no_append.back(), decode_only.back(), to_file.back(), to_null.back());
  }
  const double m = median(full), w = median(no_append), d = median(decode_only), f = median(to_file),
               n = median(to_null);
  // Milliseconds per 2 MiB slice (a request of 2,796,204 base64 characters).
  const auto ms = [](double mb_per_s) { return kSlice / 1e6 / mb_per_s * 1e3; };
  std::printf("median of %d rounds, %.0f MB decoded each:\n", rounds, decoded_mb);
  std::printf("  export_chunk (dispatch, decode, append to part file): %5.0f MB/s  %.2f ms a slice\n", m, ms(m));
  std::printf("  export_chunk without the append (dispatch, decode):   %5.0f MB/s  %.2f ms a slice\n", w, ms(w));
  std::printf("  base64_decode alone:                                  %5.0f MB/s  %.2f ms a slice (%.0f%% of the command)\n",
              d, ms(d), 100.0 * ms(d) / ms(m));
  std::printf("  base64 -d > file in the export folder:                %5.0f MB/s  (ratio %.2f)\n", f, m / f);
  std::printf("  base64 -d > /dev/null:                                %5.0f MB/s  (ratio %.2f)\n", n, m / n);
  fs::remove_all(home);
  return 0;
}
