/*
 * Tests setup_app's start-up work, each test in a fresh temporary folder that EnvGuard points the
 * XDG variables at. A start creates the data folder with media and projects and registers dirs,
 * sink and state. A later start keeps existing files, and a file blocking the folder gives an
 * error with nothing registered. Leftover temporary files are removed when their writer's process
 * is gone or when the file is older than the process now holding that id. A save past the file
 * size limit fails with "File too large" instead of ending the program on SIGXFSZ.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"

namespace velto::testing {
namespace {

TEST(SetupApp, CreatesTheDataFolderAndRegistersEveryRecord) {
  const fs::path home = make_temp_dir("setup");
  EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "share").string());
  auto reg = setup_app();
  ASSERT_TRUE(reg.ok()) << reg.error();
  const fs::path root = home / "share" / "app.velto.edit";
  EXPECT_TRUE(fs::is_directory(root / "media"));
  EXPECT_TRUE(fs::is_directory(root / "projects"));
  // A first start makes only the two folders: no temp folder, autosave or counter file.
  EXPECT_FALSE(fs::exists(root / "temp"));
  EXPECT_FALSE(fs::exists(root / "autosave.velto"));
  EXPECT_FALSE(fs::exists(root / "counter.json"));
  ASSERT_TRUE(reg->dirs && reg->sink && reg->state);
  EXPECT_EQ(reg->dirs->root, root);

  // A second start keeps what is there.
  write_text(root / "projects" / "kept.velto", "{}");
  // A second start over the same folder succeeds and leaves the saved project as it was.
  ASSERT_TRUE(setup_app().ok());
  EXPECT_EQ(read_text(root / "projects" / "kept.velto"), "{}");

  // A file where the data folder should be: the system's text, nothing registered.
  fs::remove_all(home / "share");
  // A regular file at the data folder's own path makes creation fail.
  write_text(home / "share" / "app.velto.edit", "in the way");
  auto blocked = setup_app();
  ASSERT_FALSE(blocked.ok());
  // The error carries the system's text, so only its presence is checked.
  EXPECT_FALSE(blocked.error().empty());
  fs::remove_all(home);
}

// A process id that no process has now: a child that has ended and been reaped.
pid_t ended_process() {
  // The child exits at once and is reaped, so its id belongs to no running process.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(SetupApp, RemovesTemporaryFilesThatInterruptedWritersLeft) {
  const fs::path home = make_temp_dir("stale");
  EnvGuard env;
  env.set("HOME", home.string());
  env.set("XDG_DATA_HOME", (home / "share").string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  env.unset("USERPROFILE");
  const fs::path root = home / "share" / kDataFolderName;
  const std::string dead = std::to_string(ended_process());
  // The test process's parent is still running, so files that carry its id must stay.
  const std::string alive = std::to_string(::getppid());
  // A process that starts now: a file last written an hour ago cannot be its
  // own, whatever id the file's name records (the writer's id was reused).
  const pid_t later = ::fork();
  // The child waits in pause until the SIGKILL at the end, so its id names a live process while
  // setup_app runs.
  if (later == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string reused = std::to_string(later);
  const fs::path old_file = root / "projects" / (".Old.velto.tmp-" + reused + "-0-1");
  const fs::path old_import = root / "media" / (".import-" + reused + "-4-2");
  const fs::path old_ffmpeg = home / kAppName / (".clip.tmp-" + reused + "-1-8.mp4");
  const fs::path fresh_file = root / "projects" / (".New.velto.tmp-" + reused + "-0-2");
  // Leftover files of the ended process, across each location the cleanup covers, including the
  // application folder under HOME.
  const std::vector<fs::path> stale = {
      root / (".autosave.velto.tmp-" + dead + "-0-12"),
      root / "projects" / (".Film.velto.tmp-" + dead + "-3-4"),
      root / "media" / (".import-" + dead + "-1-99"),
      root / "media" / (".0123456789abcdef.webm.tmp-" + dead + "-2-5"),
      home / kAppName / (".clip.tmp-" + dead + "-0-7.mp4"),
  };
  // Files that must survive: a live writer's, a project itself, a name without the leading dot, an
  // import name without a process id, and a .part file.
  const std::vector<fs::path> kept = {
      root / "projects" / (".Film.velto.tmp-" + alive + "-0-1"),  // its writer still runs
      root / "projects" / "Film.velto",
      root / "projects" / "notes.tmp-1-2-3",
      root / "media" / ".import-notanumber",
      home / kAppName / "clip.webm.part",
  };
  for (const auto& p : stale) write_text(p, "left");
  for (const auto& p : kept) write_text(p, "kept");
  for (const auto& p : {old_file, old_import, old_ffmpeg}) {
    write_text(p, "left");
    // Dated an hour back, these files are older than the live process now holding their id, so
    // they count as left over.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // Written just now, so the same live id keeps it.
  write_text(fresh_file, "being written");
  ASSERT_TRUE(setup_app().ok());
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  for (const auto& p : {old_file, old_import, old_ffmpeg}) EXPECT_FALSE(fs::exists(p)) << p << ": its id was reused";
  EXPECT_TRUE(fs::exists(fresh_file)) << "its writer may still run";
  ::kill(later, SIGKILL);
  ::waitpid(later, nullptr, 0);
  fs::remove_all(home);
}

TEST(SetupApp, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
  const fs::path home = make_temp_dir("fsize");
  EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "share").string());
  // Whatever earlier tests set up: the program's own start decides.
  std::signal(SIGXFSZ, SIG_DFL);
  auto reg = setup_app();
  ASSERT_TRUE(reg.ok()) << reg.error();
  // The first save writes "small", which the failed save must leave in place.
  ASSERT_TRUE(dispatch_command(*reg, "project_save", R"({"name":"Big","json":"small"})")->ok);
  {
    // FileSizeLimit(1024, false) is in force only inside this scope, while an 8192-byte project is
    // saved.
    FileSizeLimit limit(1024, false);
    const auto saved =
        dispatch_command(*reg, "project_save", dump_compact(Json{{"name", "Big"}, {"json", std::string(8192, 'x')}}));
    EXPECT_EQ(saved->text, "could not save project: File too large");
  }
  // The failed save leaves the earlier file untouched.
  EXPECT_EQ(read_text(home / "share" / kDataFolderName / "projects" / "Big.velto"), "small");
  fs::remove_all(home);
}

}  // namespace
}  // namespace velto::testing
