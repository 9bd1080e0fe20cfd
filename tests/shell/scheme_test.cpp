// How the scheme judges a request's Range header before the engine applies
// it to the reply: the engine dies on a start past the end and answers a
// suffix range with the file's first bytes.
#include <gtest/gtest.h>

#include "scheme.h"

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

}  // namespace
