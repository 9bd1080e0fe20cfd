/*
 * Tests the whisper_dir, whisper_install and transcribe_engine commands through HostTest's ok, err
 * and call helpers. They check where the whisper folder lives and how its lookup fails as
 * environment variables go. They check that the model is fetched with the system curl from a
 * loopback server named by VELTO_TEST_WHISPER_MODEL_URL, and that a failed fetch leaves no file. A
 * whisper-cli unpacked in a sub-folder must be hoisted, and a second install started while one
 * runs must be refused. SetUp puts only curl in the fake bin, so whisper-cli is found only where a
 * test puts it.
 */
#include <future>

#include "host_test_support.h"

namespace velto::testing {
namespace {

// The detail transcribe_engine gives while no whisper-cli and model pair is in place, with the
// fallback engine.
const std::string kAdvice =
    "Offline dictation \xE2\x80\x94 basic accuracy. Add whisper.cpp + a ggml model to the whisper folder for much "
    "better captions.";
// One text for every failed download here: a 404, a body cut short and a refused connection.
const std::string kDownloadFailed = "the download did not finish \xE2\x80\x94 check your connection and try again";

class InstallTest : public HostTest {
 protected:
  // HostTest::SetUp must run first, since the fixture builds on its home folder.
  void SetUp() override {
    HostTest::SetUp();
    // The folder whisper_dir reports while XDG_DATA_HOME is set, as the first test checks.
    whisper = home / "data" / kAppName / "bin" / "whisper";
    // curl from the system, nothing else: no whisper-cli on PATH.
    const fs::path bin = fake_bin();
    // Links the real curl so downloads work; FailedDownloadsLeaveNoFile removes this link to make
    // the start fail.
    fs::create_symlink("/usr/bin/curl", bin / "curl");
  }
  // Writes a script that exits 0, enough for the install to count the program as present; the name
  // may differ from whisper-cli, since "main" also passes the check.
  void put_program(const fs::path& dir, const std::string& name = "whisper-cli") {
    fs::create_directories(dir);
    write_script(dir / name, "#!/bin/sh\nexit 0\n");
  }
  // The JSON object that transcribe_engine and a successful whisper_install both answer with.
  Json engine(const std::string& name, const std::string& detail) { return Json{{"engine", name}, {"detail", detail}}; }

  fs::path whisper;
};

TEST_F(InstallTest, WhisperDirIsCreatedUnderTheLocalDataFolder) {
  // Asking for the folder also creates it.
  EXPECT_EQ(ok("whisper_dir"), whisper.string());
  EXPECT_TRUE(fs::is_directory(whisper));
  EXPECT_EQ(ok("transcribe_engine"), engine("PocketSphinx", kAdvice));

  // Without XDG_DATA_HOME the folder falls back to HOME/.local/share.
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(ok("whisper_dir"), (home / ".local" / "share" / "Velto Edit" / "bin" / "whisper").string());
  env.unset("HOME");
  // With HOME gone as well, both commands fail with this text, yet transcribe_engine still answers
  // with the fallback engine.
  EXPECT_EQ(err("whisper_dir"), "LOCALAPPDATA is not set");
  EXPECT_EQ(err("whisper_install"), "LOCALAPPDATA is not set");
  EXPECT_EQ(ok("transcribe_engine"), engine("PocketSphinx", kAdvice));
}

TEST_F(InstallTest, WhisperDirThatCannotBeCreated) {
  // A regular file where the folder's parent should be makes the creation fail; only the prefix is
  // checked because the system's error text follows it.
  write_text(whisper.parent_path(), "a file in the way");
  EXPECT_EQ(err("whisper_dir").rfind("could not create the whisper folder: ", 0), 0u);
}

TEST_F(InstallTest, NoProgramFailsBeforeAnyDownload) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "model"}; });
  env.set("VELTO_TEST_WHISPER_MODEL_URL", server.url("/ggml-base.en.bin"));
  // The program check comes first, so the server must see no request and no model file may appear.
  EXPECT_EQ(err("whisper_install"),
            "whisper-cli was not found \xE2\x80\x94 install whisper.cpp's whisper-cli into the whisper folder or on "
            "PATH, then try again");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(whisper / "ggml-base.en.bin"));
}

TEST_F(InstallTest, DownloadsTheModelWithCurl) {
  // A body of 300000 bytes, compared byte for byte once downloaded.
  const std::string model(300000, 'm');
  LoopbackServer server([&](const HttpRequest&) { return HttpReply{200, model}; });
  env.set("VELTO_TEST_WHISPER_MODEL_URL", server.url("/models/ggml-base.en.bin"));
  put_program(whisper);
  // With only ggml-small.bin present the engine reports that model; after the install it names the
  // downloaded ggml-base.en.bin, although the small one is still there.
  write_text(whisper / "ggml-small.bin", "small");
  EXPECT_EQ(ok("transcribe_engine"), engine("whisper.cpp", "whisper-cli \xC2\xB7 ggml-small.bin"));

  EXPECT_EQ(ok("whisper_install"), engine("whisper.cpp", "whisper-cli \xC2\xB7 ggml-base.en.bin"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  // The request path is the one in the configured URL.
  EXPECT_EQ(server.requests()[0].target, "/models/ggml-base.en.bin");
  EXPECT_EQ(read_text(whisper / "ggml-base.en.bin"), model);
  // No .part file may be left after a finished download.
  EXPECT_FALSE(fs::exists(whisper / "ggml-base.en.bin.part"));

  // Present now: nothing more is downloaded.
  EXPECT_EQ(ok("whisper_install"), engine("whisper.cpp", "whisper-cli \xC2\xB7 ggml-base.en.bin"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InstallTest, FailedDownloadsLeaveNoFile) {
  const HttpReply replies[] = {
      HttpReply{404, "not here"},
      HttpReply{200, "only part of the model", size_t{100000}},  // the connection closes early
  };
  put_program(whisper, "main");
  for (const auto& reply : replies) {
    // A fresh server for each reply, so each should record exactly one request.
    LoopbackServer server([&](const HttpRequest&) { return reply; });
    env.set("VELTO_TEST_WHISPER_MODEL_URL", server.url("/ggml-base.en.bin"));
    EXPECT_EQ(err("whisper_install"), kDownloadFailed) << reply.status;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(whisper / "ggml-base.en.bin"));
    EXPECT_FALSE(fs::exists(whisper / "ggml-base.en.bin.part"));
  }
  // A port with no listener, so curl's connection is refused.
  env.set("VELTO_TEST_WHISPER_MODEL_URL", "http://127.0.0.1:" + std::to_string(LoopbackServer::refused_port()) + "/m");
  EXPECT_EQ(err("whisper_install"), kDownloadFailed);

  fs::remove(home / "fakebin" / "curl");
  // With curl gone from the fake bin the download cannot start, and the system's error text is
  // passed on.
  EXPECT_EQ(err("whisper_install"), "could not start the download: No such file or directory");
  // After every failure no model is in place, so the engine stays the fallback.
  EXPECT_EQ(ok("transcribe_engine"), engine("PocketSphinx", kAdvice));
}

// whisper-cli and the library beside it in whisper-bin-x64 are copied up, with the owner's exec
// bit kept. README in another sub-folder and deep.txt one level further down are not copied, and
// the sub-folder itself is left in place.
TEST_F(InstallTest, ProgramsUnpackedInASubFolderAreHoisted) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "model"}; });
  env.set("VELTO_TEST_WHISPER_MODEL_URL", server.url("/ggml-base.en.bin"));
  fs::create_directories(whisper / "a-docs");
  write_text(whisper / "a-docs" / "README", "docs");
  const fs::path build = whisper / "whisper-bin-x64";
  put_program(build);
  write_text(build / "libwhisper.so.1", "lib");
  fs::create_directories(build / "nested");
  write_text(build / "nested" / "deep.txt", "deep");

  EXPECT_EQ(ok("whisper_install"), engine("whisper.cpp", "whisper-cli \xC2\xB7 ggml-base.en.bin"));
  EXPECT_TRUE(fs::is_regular_file(whisper / "whisper-cli"));
  EXPECT_EQ(fs::status(whisper / "whisper-cli").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_text(whisper / "libwhisper.so.1"), "lib");
  EXPECT_FALSE(fs::exists(whisper / "README"));
  EXPECT_FALSE(fs::exists(whisper / "deep.txt"));
  EXPECT_TRUE(fs::exists(build / "whisper-cli")) << "the sub-folder stays";
}

TEST_F(InstallTest, WhisperCliOnPathCounts) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "model"}; });
  env.set("VELTO_TEST_WHISPER_MODEL_URL", server.url("/ggml-base.en.bin"));
  // A whisper-cli in the fake bin directory on PATH is enough for the install.
  put_program(home / "fakebin");
  EXPECT_EQ(ok("whisper_install"), engine("whisper.cpp", "whisper-cli \xC2\xB7 ggml-base.en.bin"));
}

TEST_F(InstallTest, ASecondInstallWhileOneRunsIsRefused) {
  std::promise<void> asked;
  // The promise is set when the first request arrives, and the reply is held for 400 ms, so the
  // second call lands while the first install is still running.
  LoopbackServer server([&](const HttpRequest&) {
    asked.set_value();
    return HttpReply{200, "model", std::nullopt, std::chrono::milliseconds(400)};
  });
  env.set("VELTO_TEST_WHISPER_MODEL_URL", server.url("/ggml-base.en.bin"));
  put_program(whisper);
  auto first = std::async(std::launch::async, [&] { return call("whisper_install"); });
  asked.get_future().wait();
  EXPECT_EQ(err("whisper_install"), "a whisper install is already running");
  const Answer done = first.get();
  EXPECT_TRUE(done.ok) << done.text;
  EXPECT_EQ(server.requests().size(), 1u);
  // whisper_install is reported as a task, which the shell runs beside its command thread.
  EXPECT_TRUE(runs_as_task("whisper_install"));
}

}  // namespace
}  // namespace velto::testing
