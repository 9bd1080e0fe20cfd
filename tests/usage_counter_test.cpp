/*
 * Tests counter_ping against a loopback HTTP server. It reads counterUrl from velto.config.json in
 * the given data folder and posts a small JSON body with an install id. Only after an accepted
 * reply does it write counter.json with that id and the ping time. The cases cover the once-a-day
 * rule, what the stored state looks like after each case, a cutoff of about six seconds for a
 * stalled server, two processes starting together, configurations it ignores, and setup_app
 * starting it.
 */
#include <sys/wait.h>

#include <chrono>
#include <regex>

#include "host_test_support.h"
#include "usage_counter.h"

namespace velto::testing {
namespace {

// Wall-clock seconds since the epoch, the unit of last_ping.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The counter runs on a data folder of its own: the fixture's setup_app has
// started a counter thread on `root` that must not see these files.
class CounterTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    data = home / "counter" / kDataFolderName;
    fs::create_directories(data);
  }
  // Each call replaces the whole configuration with just counterUrl.
  void configure(const std::string& url) { write_text(data / "velto.config.json", Json{{"counterUrl", url}}.dump()); }
  fs::path state() const { return data / "counter.json"; }

  fs::path data;
};

TEST_F(CounterTest, AcceptedPingStoresTheIdAndTime) {
  // A 204 with an empty body counts as accepted.
  LoopbackServer server([](const HttpRequest&) { return HttpReply{204, ""}; });
  configure(server.url("/ping"));
  const std::uint64_t before = now_secs();
  counter_ping(data);

  ASSERT_EQ(server.requests().size(), 1u);
  const HttpRequest req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/ping");
  EXPECT_NE(req.head.find("\r\nContent-Type: application/json"), std::string::npos) << req.head;
  // No User-Agent header is sent.
  EXPECT_EQ(req.head.find("User-Agent"), std::string::npos) << req.head;

  const Json stored = Json::parse(read_text(state()));
  const std::string id = stored["install_id"].get<std::string>();
  // A fresh id is 24 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{24}"))) << id;
  EXPECT_EQ(req.body,
            R"({"app":"velto-edit","install":")" + id + R"(","platform":"linux","version":")" + kVersion + R"("})");
  EXPECT_GE(stored["last_ping"].get<std::uint64_t>(), before);
  EXPECT_LE(stored["last_ping"].get<std::uint64_t>(), now_secs());
  // The stored text is exactly what counter_state_to_json produces: compact, install_id first,
  // then last_ping.
  EXPECT_EQ(read_text(state()), counter_state_to_json({id, stored["last_ping"].get<std::uint64_t>()}));
  EXPECT_EQ(read_text(state()), R"({"install_id":")" + id + R"(","last_ping":)" +
                                    std::to_string(stored["last_ping"].get<std::uint64_t>()) + "}");
}

TEST_F(CounterTest, RejectedOrFailedPingsWriteNothing) {
  LoopbackServer not_found([](const HttpRequest&) { return HttpReply{404, "no"}; });
  LoopbackServer redirect([](const HttpRequest&) { return HttpReply{302, ""}; });
  const std::string urls[] = {
      not_found.url("/ping"),
      redirect.url("/ping"),
      "http://127.0.0.1:" + std::to_string(LoopbackServer::refused_port()) + "/ping",
      "http//not a url",
  };
  // 404 and 302 count as refusals, and a refused connection and a malformed URL as failures; none
  // of them creates counter.json.
  for (const auto& url : urls) {
    configure(url);
    counter_ping(data);
    EXPECT_FALSE(fs::exists(state())) << url;
  }
  // The rejected ping reached the server once, with no retry.
  EXPECT_EQ(not_found.requests().size(), 1u);
}

TEST_F(CounterTest, AStalledEndpointIsAbandonedAfterSixSeconds) {
  // The server waits seven seconds before answering. The ping must give up between 5.9 and 6.9
  // seconds and store nothing.
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "", std::nullopt, std::chrono::seconds(7)}; });
  configure(server.url("/ping"));
  const auto start = std::chrono::steady_clock::now();
  counter_ping(data);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(5900));
  EXPECT_LT(took, std::chrono::milliseconds(6900));
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(CounterTest, AtMostOnePingPerDay) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "ok"}; });
  configure(server.url("/ping"));
  const std::uint64_t now = now_secs();
  struct Case {
    std::string stored;
    bool pinged;
  };
  // Traced: 100 seconds ago sends nothing. A time 5000 seconds ahead, or the largest uint64, is
  // ignored and a ping goes out. 86401 seconds, just over a day, sends a ping. A negative, missing
  // or unparsable time sends a ping. An empty id with a recent time sends nothing but gets a fresh
  // id stored.
  const Case cases[] = {
      {R"({"install_id":"abc","last_ping":)" + std::to_string(now - 100) + "}", false},
      // A ping time in the future (a clock once set ahead) is no ping time:
      // otherwise no ping would ever be sent again.
      {R"({"install_id":"abc","last_ping":)" + std::to_string(now + 5000) + ",\"extra\":1}", true},
      {R"({"install_id":"abc","last_ping":18446744073709551615})", true},
      {R"({"install_id":"abc","last_ping":)" + std::to_string(now - 86401) + "}", true},
      {R"({"install_id":"abc","last_ping":-5})", true},
      {R"({"install_id":"abc"})", true},
      {R"({"install_id":"","last_ping":)" + std::to_string(now - 10) + "}", false},
      {"not json", true},
  };
  for (const auto& c : cases) {
    write_text(state(), c.stored);
    const size_t before = server.requests().size();
    counter_ping(data);
    EXPECT_EQ(server.requests().size(), before + (c.pinged ? 1 : 0)) << c.stored;
    // Every case leaves counter.json parseable, even when the stored text was not JSON.
    const Json stored = Json::parse(read_text(state()));
    if (c.pinged) {
      EXPECT_GE(stored["last_ping"].get<std::uint64_t>(), now) << c.stored;
    } else {
      // Rewritten compactly with the same values (a new id when it was empty).
      const Json old = Json::parse(c.stored);
      EXPECT_EQ(stored["last_ping"], old["last_ping"]);
      // An empty stored id is replaced by a fresh one, so the expected text takes whatever id was
      // written.
      const std::string id =
          old["install_id"].get<std::string>().empty() ? stored["install_id"].get<std::string>() : std::string("abc");
      EXPECT_EQ(read_text(state()), counter_state_to_json({id, old["last_ping"].get<std::uint64_t>()}));
    }
  }
  // A kept id is sent as it is.
  write_text(state(), R"({"install_id":"keep-me","last_ping":0})");
  counter_ping(data);
  EXPECT_NE(server.requests().back().body.find(R"("install":"keep-me")"), std::string::npos);
}

// Two instances of the program started together on a fresh data folder:
// one installation, so one id and one ping.
TEST_F(CounterTest, InstancesStartedTogetherSendOnePingWithOneId) {
  // The 400 ms delay keeps the first request open while the other process starts, so both run at
  // once. One request and one stored id mean that only one of them sent.
  LoopbackServer server([](const HttpRequest&) {
    return HttpReply{200, "ok", std::nullopt, std::chrono::milliseconds(400)};
  });
  configure(server.url("/ping"));
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit leaves without running the test framework's exit handlers in the child.
      counter_ping(data);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string id = Json::parse(read_text(state()))["install_id"].get<std::string>();
  EXPECT_NE(requests[0].body.find(R"("install":")" + id + "\""), std::string::npos) << requests[0].body;
}

TEST_F(CounterTest, NothingHappensWithoutAUsableConfiguration) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "ok"}; });
  const std::string old_state = R"({"install_id":"abc","last_ping":0})";
  // Each config is refused: no file, a BOM before the JSON, null, a missing key, a number, an
  // upper-case scheme, ftp, a truncated scheme, a top-level array, and an invalid byte in the URL.
  const std::string configs[] = {
      "",  // no file at all
      "\xEF\xBB\xBF" + Json{{"counterUrl", server.url()}}.dump(),
      R"({"counterUrl":null})",
      R"({"other":")" + server.url() + "\"}",
      R"({"counterUrl":5})",
      R"({"counterUrl":"HTTP://127.0.0.1/"})",
      R"({"counterUrl":"ftp://127.0.0.1/"})",
      R"({"counterUrl":"htt"})",
      R"([")" + server.url() + "\"]",
      "{\"counterUrl\":\"" + server.url() + "\xFF\"}",
  };
  for (const auto& config : configs) {
    fs::remove(data / "velto.config.json");
    if (!config.empty()) write_text(data / "velto.config.json", config);
    write_text(state(), old_state);
    const auto stamp = fs::last_write_time(state());
    // The state's time is set an hour back, so any rewrite, even with identical text, would move
    // it.
    fs::last_write_time(state(), stamp - std::chrono::hours(1));
    counter_ping(data);
    EXPECT_EQ(read_text(state()), old_state) << config;
    EXPECT_EQ(fs::last_write_time(state()), stamp - std::chrono::hours(1)) << "counter.json was rewritten: " << config;
  }
  fs::remove(state());
  // With no state and no usable configuration, no state file is created, and across all cases no
  // request reached the server.
  counter_ping(data);
  EXPECT_FALSE(fs::exists(state()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CounterTest, SetupStartsTheCounter) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "ok"}; });
  configure(server.url("/ping"));
  // Points the data home at home/counter, so setup_app resolves its data folder to `data`, which
  // holds the configuration.
  env.set("XDG_DATA_HOME", (home / "counter").string());
  auto again = setup_app();
  ASSERT_TRUE(again.ok());
  // counter.json appears only some time after setup_app returns, so the check waits for it before
  // counting requests.
  EXPECT_TRUE(eventually([&] { return fs::exists(state()); }));
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace velto::testing
