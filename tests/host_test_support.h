// Shared pieces for the tests of the host's outside-facing commands: a home
// folder of the test's own (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME pointed into
// it), stand-in programs written as small shell scripts, and a loopback HTTP
// server on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace velto::testing {

inline void write_script(const fs::path& p, const std::string& body, mode_t mode = 0755) {
  write_text(p, body);
  ::chmod(p.c_str(), mode);
}

// Extensions of characters other than ASCII letters and digits, many of
// which a file name shows as nothing or as another extension: a bidi mark,
// invisible characters (soft hyphen, grapheme joiner, Mongolian vowel
// separator, variation selector, a tag character, Hangul fillers), the
// replacement character a lone surrogate or a stray byte becomes, a
// combining mark, a letter with an accent, and ASCII punctuation.
inline const std::vector<std::string> kNotLettersAndDigits = {
    "we\u061Cbm", "we\u00ADbm", "we\u034Fbm", "we\u180Ebm", "webm\uFE0F", "we\U000E0041bm", "we\u3164bm", "we\uFFA0bm",
    "we\u115Fbm", "we\uFFFDbm", "webm\u0301", "w\u00E9bm",  "tar.gz",     "we bm",          "we-bm",      "webm.",
};

// Waits up to `limit` for `ready` to hold.
inline bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// A registry made by setup_app for a home of the test's own.
class HostTest : public CommandTest {
 protected:
  void SetUp() override {
    home = make_temp_dir("host");
    env.set("HOME", home.string());
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    env.unset("USERPROFILE");
    env.unset("VELTO_TEST_WHISPER_MODEL_URL");
    // Loopback servers are reached directly, whatever proxy CI may set.
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.unset(proxy);
    root = home / "data" / kDataFolderName;
    auto made = setup_app();
    ASSERT_TRUE(made.ok()) << made.error();
    registry = std::move(*made);
  }
  // Calls `name` with `args` until it is refused, at most `limit` times, as a
  // page that never finishes what it begins would. Answers the ids it was
  // given; the refusal is left in `refused`.
  std::vector<std::string> begin_until_refused(const std::string& name, const Json& args, Answer& refused,
                                               int limit = 200) {
    std::vector<std::string> ids;
    refused = Answer{true, ""};
    for (int i = 0; i < limit && refused.ok; ++i) {
      refused = call(name, args);
      if (refused.ok) ids.push_back(Json::parse(refused.text).get<std::string>());
    }
    return ids;
  }

  // A folder of stand-in programs that becomes the whole PATH.
  fs::path fake_bin() {
    const fs::path bin = home / "fakebin";
    fs::create_directories(bin);
    env.set("PATH", bin.string());
    return bin;
  }

  EnvGuard env;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and headers
  std::string body;
};

struct HttpReply {
  HttpReply(int status_code = 200, std::string reply_body = {}, std::optional<size_t> length = std::nullopt,
            std::chrono::milliseconds wait = std::chrono::milliseconds(0))
      : status(status_code), body(std::move(reply_body)), declared_length(length), stall(wait) {}
  int status;
  std::string body;
  std::optional<size_t> declared_length;  // a Content-Length larger than the body cuts it short
  std::chrono::milliseconds stall;        // wait this long before answering
};

// An HTTP/1.1 server on 127.0.0.1 that answers each connection once.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<HttpReply(const HttpRequest&)> handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    const char c = 'x';
    (void)!::write(stop_[1], &c, 1);
    thread_.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<HttpRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // A port on 127.0.0.1 where nothing listens.
  static int refused_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
  }

 private:
  // Waits for `fd` to be readable; false when the server is stopping.
  bool wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    return n > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
  }

  void run() {
    for (;;) {
      if (!wait_readable(listen_, -1)) return;
      const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    }
  }

  void serve(int conn) {
    std::string data;
    char buf[65536];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(conn, 5000)) return;
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    HttpRequest req;
    req.head = data.substr(0, head_end);
    req.method = req.head.substr(0, req.head.find(' '));
    const size_t t = req.head.find(' ') + 1;
    req.target = req.head.substr(t, req.head.find(' ', t) - t);
    size_t length = 0;
    std::string lower = req.head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const size_t cl = lower.find("content-length:"); cl != std::string::npos)
      length = std::stoul(lower.substr(cl + 15));
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
      if (!wait_readable(conn, 5000)) return;
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      req.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
    }
    const HttpReply reply = handler_(req);
    if (reply.stall.count() > 0) {
      pollfd stop{stop_[0], POLLIN, 0};
      if (::poll(&stop, 1, static_cast<int>(reply.stall.count())) > 0) return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                      std::to_string(reply.declared_length.value_or(reply.body.size())) +
                      "\r\nConnection: close\r\n\r\n" + reply.body;
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(conn, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }

  std::function<HttpReply(const HttpRequest&)> handler_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

}  // namespace velto::testing
