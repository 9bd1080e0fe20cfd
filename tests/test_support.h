// Shared fixture for the dispatch-level tests: a temporary data folder and a
// registry, commands called by name with JSON arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dispatch.h"
#include "json.h"

namespace velto::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("velto-" + tag + "-XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Calls commands by name on a registry of the test's own, in a temporary home.
class CommandTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
  }

  // Calls a command; the answer must exist (the name is known).
  Answer call(const std::string& name, const Json& args = Json::object()) {
    auto a = dispatch_command(registry, name, dump_compact(args));
    if (!a) return Answer{false, "<not handled>"};
    return *a;
  }
  // Calls a command that must succeed and returns its parsed JSON result.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " failed: " << a.text;
    return a.ok ? Json::parse(a.text) : Json();
  }
  // Calls a command that must fail and returns its error text.
  std::string err(const std::string& name, const Json& args = Json::object()) {
    const Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " unexpectedly answered " << a.text;
    return a.text;
  }

  fs::path home;
  fs::path root;
  Registry registry;
};

// A data folder with `media` and `projects`, registered as the app does.
class DataDirTest : public CommandTest {
 protected:
  void SetUp() override {
    home = make_temp_dir("home");
    root = home / "data" / "app.velto.edit";
    fs::create_directories(root / "media");
    fs::create_directories(root / "projects");
    registry.dirs = std::make_unique<Dirs>(Dirs{root});
  }
};

}  // namespace velto::testing
