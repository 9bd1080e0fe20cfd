#include "usage_counter.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "json.h"
#include "support.h"
#include "version.h"

namespace velto {

namespace {

constexpr std::uint64_t kInterval = 86400;
constexpr long kTimeoutMs = 6000;

std::uint64_t now_secs() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A file's JSON, strictly: valid UTF-8, no byte-order mark, one JSON value.
std::optional<Json> read_json_file(const fs::path& p) {
  std::string text;
  if (read_file(p, text)) return std::nullopt;
  if (!is_utf8(text) || text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

CounterState read_state(const fs::path& p) {
  const auto j = read_json_file(p);
  if (!j || !j->is_object()) return {};
  const auto id = j->find("install_id");
  const auto last = j->find("last_ping");
  if (id == j->end() || !id->is_string() || last == j->end() || !last->is_number_unsigned()) return {};
  return {id->get<std::string>(), last->get<std::uint64_t>()};
}

std::string make_install_id() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx%08x", static_cast<unsigned long long>(now_secs()),
                static_cast<unsigned>(::getpid()));
  return buf;
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// POSTs `body` as JSON; true when the answer's status is 2xx.
bool post_json(const std::string& url, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status >= 200 && status <= 299;
}

void write_state(const fs::path& p, const CounterState& state) {
  // Replaced whole through a temporary name: a crash never leaves half a file.
  (void)write_file_atomic(p, counter_state_to_json(state), false);
}

}  // namespace

std::string counter_state_to_json(const CounterState& state) {
  Json j = Json::object();
  j["install_id"] = state.install_id;
  j["last_ping"] = state.last_ping;
  return dump_compact(j);
}

void counter_ping(const fs::path& data_folder) {
  const auto config = read_json_file(data_folder / "velto.config.json");
  if (!config || !config->is_object()) return;
  const auto url_it = config->find("counterUrl");
  if (url_it == config->end() || url_it->is_null()) return;
  if (!url_it->is_string()) return;
  const std::string url = url_it->get<std::string>();
  if (url.size() < 4 || url.compare(0, 4, "http") != 0) return;

  // Instances started together take turns: the second reads what the first
  // wrote (its id, its ping time), so one installation has one id and sends
  // one ping. The lock goes with the descriptor, also when the run ends early.
  const FileHandle folder(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) {
    while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  const fs::path state_path = data_folder / "counter.json";
  CounterState state = read_state(state_path);
  const std::uint64_t now = now_secs();
  // A ping time in the future is no ping time: a clock once set ahead would
  // otherwise stop the pings for ever.
  if (state.last_ping > now) state.last_ping = 0;
  if (state.install_id.empty()) state.install_id = make_install_id();
  const std::uint64_t since = now - state.last_ping;
  if (since < kInterval) {
    write_state(state_path, state);
    return;
  }
  Json ping = Json::object();
  ping["app"] = "velto-edit";
  ping["install"] = state.install_id;
  ping["platform"] = "linux";
  ping["version"] = kVersion;
  if (!post_json(url, dump_compact(ping))) return;
  state.last_ping = now;
  write_state(state_path, state);
}

void start_usage_counter(const fs::path& data_folder) {
  // libcurl's global set-up is made here, before any other thread can use it.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  try {
    std::thread([data_folder] {
      try {
        counter_ping(data_folder);
      } catch (...) {
        // Silent, like every other failure of the counter.
      }
    }).detach();
  } catch (...) {
    // No thread, no ping: the counter never affects the program.
  }
}

}  // namespace velto
