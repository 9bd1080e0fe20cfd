#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "test_support.h"

namespace velto::testing {
namespace {

class AssetTest : public DataDirTest {};

TEST_F(AssetTest, FilesAreJudgedByWhatWasOpened) {
  // "sub" is swapped, over and over, with a link to an outside folder that
  // holds a file of the same name: only the inside file may ever be served.
  write_text(root / "media" / "sub" / "a.webm", "inside");
  write_text(home / "outside" / "a.webm", "outside");
  fs::create_symlink(home / "outside", root / "media" / "swap");
  const std::string asked = (root / "media" / "sub" / "a.webm").string();
  int served = 0;
  {
    EntrySwapper swapper(root / "media" / "sub", root / "media" / "swap");
    // At least 400 tries, and more until one lands between swaps: on a
    // loaded two-core machine the swapper can win every one of the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 || (served == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
      const FileHandle file = asset_file(registry, asked);
      if (!file) continue;
      char buf[16] = {};
      const ssize_t n = ::pread(file.get(), buf, sizeof buf, 0);
      ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "inside");
      ++served;
    }
  }
  EXPECT_GT(served, 0);

  // A FIFO is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((root / "media" / "pipe.webm").c_str(), 0644), 0);
  EXPECT_FALSE(asset_file(registry, (root / "media" / "pipe.webm").string()));
}

TEST_F(AssetTest, FilesStayInsideTheDataFolder) {
  write_text(root / "media" / "a.webm", "x");
  write_text(home / "outside.webm", "x");
  fs::create_symlink(home / "outside.webm", root / "media" / "link.webm");
  // A sibling whose name starts with the data folder's: not inside it.
  fs::path sibling = root;
  sibling += "-evil";
  write_text(sibling / "b.webm", "x");

  EXPECT_TRUE(static_cast<bool>(asset_file(registry, (root / "media" / "a.webm").string())));
  EXPECT_TRUE(static_cast<bool>(asset_file(registry, (root / "media" / ".." / "media" / "a.webm").string())));
  for (const fs::path& p : {root / ".." / ".." / "outside.webm", home / "outside.webm", root / "media" / "link.webm",
                            sibling / "b.webm", fs::path("media/a.webm"), root / "media" / "missing.webm"}) {
    EXPECT_FALSE(asset_file(registry, p.string())) << p;
  }
}

}  // namespace
}  // namespace velto::testing
