// How the scheme judges a request's Range header before the engine applies
// it to the reply: the engine dies on a start past the end and answers a
// suffix range with the file's first bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "scheme.h"

using velto::shell::FileRangeDevice;
using velto::shell::plan_range;
using velto::shell::RangePlan;

namespace {

QMap<QByteArray, QByteArray> range(const QByteArray& value, const QByteArray& name = "Range") {
  QMap<QByteArray, QByteArray> headers;
  headers.insert("Accept", "*/*");
  headers.insert(name, value);
  return headers;
}

TEST(SchemeRange, EachHeaderIsJudgedAgainstTheSize) {
  struct Case {
    QByteArray header;
    qint64 size;
    RangePlan::Kind kind;
    qint64 start;
  };
  const Case cases[] = {
      // Ranges the engine answers itself.
      {"bytes=0-", 1000, RangePlan::by_engine, 0},
      {"bytes=0-9", 1000, RangePlan::by_engine, 0},
      {"bytes=999-", 1000, RangePlan::by_engine, 999},
      {"bytes=990-5000", 1000, RangePlan::by_engine, 990},
      {" BYTES = 10 - 20 ", 1000, RangePlan::by_engine, 10},
      // Suffix ranges: the device starts at the tail.
      {"bytes=-4", 1000, RangePlan::from, 996},
      {"bytes=-1000", 1000, RangePlan::from, 0},
      {"bytes=-5000", 1000, RangePlan::from, 0},
      {"bytes=-99999999999999999999999", 1000, RangePlan::from, 0},
      // A start at or past the end, in every spelling.
      {"bytes=1000-", 1000, RangePlan::refuse, 0},
      {"bytes=2000-3000", 1000, RangePlan::refuse, 0},
      {"bytes=99999999-", 10 * 1024 * 1024, RangePlan::refuse, 0},
      {"bytes=99999999999999999999999-", 1000, RangePlan::refuse, 0},
      {"bytes=0-", 0, RangePlan::refuse, 0},
      {"bytes=-0", 1000, RangePlan::refuse, 0},
      // Not understood: refused rather than guessed at.
      {"bytes=5-2", 1000, RangePlan::refuse, 0},
      {"bytes=0-1,5-6", 1000, RangePlan::refuse, 0},
      {"bytes=a-", 1000, RangePlan::refuse, 0},
      {"bytes=+5-", 1000, RangePlan::refuse, 0},
      {"bytes=--5", 1000, RangePlan::refuse, 0},
      {"bytes=5", 1000, RangePlan::refuse, 0},
      {"items=0-5", 1000, RangePlan::refuse, 0},
      {"", 1000, RangePlan::refuse, 0},
  };
  for (const auto& c : cases) {
    const RangePlan plan = plan_range(range(c.header), c.size);
    EXPECT_EQ(plan.kind, c.kind) << c.header.toStdString() << " of " << c.size;
    if (plan.kind == RangePlan::from || plan.kind == RangePlan::by_engine) {
      EXPECT_EQ(plan.start, c.start) << c.header.toStdString();
    }
  }
}

TEST(SchemeRange, TheHeaderNameIsMatchedWithoutCaseAndItsAbsenceMeansTheWholeBody) {
  EXPECT_EQ(plan_range(range("bytes=-4", "range"), 1000).kind, RangePlan::from);
  EXPECT_EQ(plan_range(range("bytes=2000-", "RANGE"), 1000).kind, RangePlan::refuse);
  EXPECT_EQ(plan_range({}, 1000).kind, RangePlan::whole);
  EXPECT_EQ(plan_range(range("bytes=2000-", "X-Range"), 1000).kind, RangePlan::whole);
}

TEST(SchemePage, OnlyTheApplicationsOwnPageIsItsPage) {
  for (const char* url : {"velto://app/index.html", "velto://app/", "velto://app/index.html#x",
                          "velto://app/index.html?x", "velto://APP/index.html", "velto://app/%69ndex.html"})
    EXPECT_TRUE(velto::shell::is_app_page_url(QUrl(url))) << url;
  for (const char* url :
       {"velto://app/asset/%2Ftmp%2Fa.html", "velto://other/index.html", "https://example.com/",
        "data:text/html,<p>x</p>", "about:blank", "file:///etc/passwd", "velto://app:81/index.html",
        "velto://user@app/index.html", "qrc:/ui/index.html",
        // Other files of the origin, there or not.
        "velto://app/nothing.html", "velto://app/js/app.js", "velto://app/css/app.css", "velto://app/index.html/",
        "velto://app/INDEX.html", "velto://app/index.htm", "velto://app//index.html"})
    EXPECT_FALSE(velto::shell::is_app_page_url(QUrl(url))) << url;
}

// The byte a test file holds at `at`: a rewrite writes the same bytes back,
// so whatever a read returns can be checked against it.
char pattern(qint64 at) { return static_cast<char>('a' + at % 23); }

std::string pattern_bytes(qint64 size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (qint64 i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = pattern(i);
  return bytes;
}

// Truncates the file in place (same inode) and writes it back, as a sync
// tool or a restore from backup does.
void rewrite_in_place(const std::string& path, const std::string& bytes, qint64 keep) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, keep), 0);
  ASSERT_EQ(::pwrite(fd, bytes.data() + keep, bytes.size() - static_cast<size_t>(keep), keep),
            static_cast<ssize_t>(bytes.size() - static_cast<size_t>(keep)));
  ::close(fd);
}

struct ServedFile {
  QTemporaryDir dir;
  std::string path;
  std::string bytes;
  explicit ServedFile(qint64 size) : bytes(pattern_bytes(size)) {
    path = dir.filePath("clip.webm").toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  int open_read() const { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
};

TEST(SchemeFileDevice, AFileThatShrinksAfterThePlanEndsTheReadAsAFailureNeverPastTheEnd) {
  constexpr qint64 size = 1 << 20;
  ServedFile file(size);
  // The engine reads the size once for the body's length, seeks to the
  // range's start and reads until the device is at its end.
  FileRangeDevice device(file.open_read(), size);
  ASSERT_TRUE(device.seek(size - 10));
  ASSERT_EQ(::truncate(file.path.c_str(), size / 2), 0);
  EXPECT_EQ(device.size(), size) << "the size the range was judged against";
  char buf[64];
  EXPECT_EQ(device.read(buf, sizeof buf), -1);
  EXPECT_FALSE(device.atEnd()) << "a cut-short body is a failure, not a whole one";
  EXPECT_EQ(device.read(buf, sizeof buf), -1);

  // Shrunk to the middle of a read: what was there, then the failure.
  FileRangeDevice middle(file.open_read(), size);
  ASSERT_TRUE(middle.seek(size / 2 - 10));
  EXPECT_EQ(middle.read(buf, sizeof buf), 10);
  EXPECT_EQ(std::string(buf, 10), file.bytes.substr(size / 2 - 10, 10));
  EXPECT_EQ(middle.read(buf, sizeof buf), -1);
  EXPECT_FALSE(middle.atEnd());
}

TEST(SchemeFileDevice, AFileThatGrowsIsReadOnlyToThePlannedSize) {
  ServedFile file(1000);
  FileRangeDevice device(file.open_read(), 600);
  const QByteArray body = device.readAll();
  EXPECT_EQ(body.size(), 600);
  EXPECT_EQ(body.toStdString(), file.bytes.substr(0, 600));
  EXPECT_TRUE(device.atEnd());
  char c;
  EXPECT_EQ(device.read(&c, 1), 0);
}

TEST(SchemeFileDevice, RangesReadWhileAnotherProcessRewritesTheFileGetTheRightBytesOrAFailure) {
  constexpr qint64 size = qint64{10} * 1024 * 1024;
  ServedFile file(size);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) rewrite_in_place(file.path, file.bytes, 0);
  });
  const qint64 starts[] = {size - 10, size / 2, 0, size - 4096, 1};
  int failed = 0, whole = 0;
  // At least 300 rounds, and on until one read got its whole range: on a
  // busy machine the writer can win every one of the first 300 (a whole read
  // needs the file whole from plan to read), so the count of rounds is not
  // what ends the test, only a minute without one.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int round = 0; round < 300 || (whole == 0 && std::chrono::steady_clock::now() < give_up); ++round) {
    const qint64 start = starts[round % std::size(starts)];
    // The plan takes the size the file has now (0 in mid-rewrite: refused).
    struct stat st {};
    const int fd = file.open_read();
    ASSERT_EQ(::fstat(fd, &st), 0);
    QMap<QByteArray, QByteArray> headers;
    headers.insert("Range", "bytes=" + QByteArray::number(start) + "-" + QByteArray::number(start + 100));
    if (plan_range(headers, st.st_size).kind == RangePlan::refuse) {
      ::close(fd);
      continue;
    }
    FileRangeDevice device(fd, st.st_size);
    ASSERT_TRUE(device.seek(start));
    QByteArray body;
    char buf[4096];
    qint64 n = 0;
    while (body.size() < 101 && !device.atEnd() && (n = device.read(buf, sizeof buf)) > 0) body.append(buf, n);
    ASSERT_LE(start + body.size(), st.st_size) << "read past the planned end";
    EXPECT_EQ(body.toStdString(), file.bytes.substr(static_cast<size_t>(start), static_cast<size_t>(body.size())))
        << "round " << round;
    if (n < 0) ++failed;
    else ++whole;
  }
  stop = true;
  writer.join();
  EXPECT_GT(whole, 0) << failed << " cut short";
}

}  // namespace
