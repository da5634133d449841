#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zivozazor/core.h>
#include <zivozazor/protocol.h>

#include "protocol/table_message.h"
#include "support/memory_limit.h"

namespace {

// The message as a peer receives it: wire form, then the parsing constructor.
std::unique_ptr<DAZOMessage> ThroughWire(DAZOMessage &msg) {
  DAZO_MESSAGE *raw = msg.CreateMessage();
  auto parsed = std::make_unique<DAZOMessage>(raw, 2);
  std::free(raw);
  return parsed;
}

// A null cell travels as "", so the comparison reads both as "".
std::string Cell(const Table &t, int r, int c) {
  const char *s = t.getAsString(r, c);
  return s != nullptr ? s : "";
}

void ExpectSameTable(const Table &want, const Table &got) {
  ASSERT_EQ(want.getNumRows(), got.getNumRows());
  ASSERT_EQ(want.getNumColumns(), got.getNumColumns());
  EXPECT_STREQ(want.getTitle(), got.getTitle());
  for (int c = 0; c < want.getNumColumns(); ++c) {
    EXPECT_STREQ(want.getColumnName(c), got.getColumnName(c)) << c;
    EXPECT_EQ(want.getColumnFormat(c), got.getColumnFormat(c)) << c;
  }
  for (int r = 0; r < want.getNumRows(); ++r)
    for (int c = 0; c < want.getNumColumns(); ++c) ASSERT_EQ(Cell(want, r, c), Cell(got, r, c)) << r << "," << c;
}

Table SampleTable(int rows) {
  Table t;
  t.setTitle("Interfaces \xC3\xA9t\xC3\xA9");
  t.addColumn("Index", 1);
  t.addColumn("Name", -2);
  t.addColumn("Speed", 0x7FFFFFFF);
  t.addColumn("Load", 6);
  for (int r = 0; r < rows; ++r) {
    t.addRow();
    t.set(0, static_cast<LONG>(r));
    if (r % 3 != 0) t.set(1, ("eth" + std::to_string(r) + " \xE2\x82\xAC").c_str());  // the rest stay null
    t.set(2, static_cast<QWORD>(UINT64_MAX - static_cast<QWORD>(r)));
    t.set(3, r * 0.125 - 1e300 * (r == 7));
  }
  return t;
}

TEST(Table, SlicesThroughTheWireRebuildTheTable) {
  for (int rows : {0, 1, 5, 23}) {
    for (int limit : {-1, 1, 5, 100}) {
      Table src = SampleTable(rows);
      std::vector<std::unique_ptr<DAZOMessage>> received;
      int offset = 0;
      bool end = false;
      while (!end) {
        DAZOMessage msg;
        int next = src.fillMessage(msg, offset, limit);
        ASSERT_GT(next - offset, rows == 0 ? -1 : 0) << "no progress at " << offset;
        received.push_back(ThroughWire(msg));
        end = received.back()->IsEndOfSequence();
        offset = next;
      }
      Table back(received[0].get());
      for (size_t i = 1; i < received.size(); ++i)
        EXPECT_GT(zivozazor::detail::ReadTableSlice(back, *received[i]), 0);
      SCOPED_TRACE("rows " + std::to_string(rows) + " limit " + std::to_string(limit));
      ExpectSameTable(src, back);
    }
  }
}

TEST(Table, SliceVariables) {
  Table t;
  t.addColumn("a", 0);
  t.addColumn("b", 0);
  for (int i = 0; i < 5; ++i) t.addRow();
  struct Slice {
    int offset, limit, result, rowsInMessage, lastCell;
    bool hasCounts, endOfSequence;
  };
  const Slice kSlices[] = {
      {0, 2, 2, 2, 3, true, false},  {2, 2, 4, 2, 3, false, false}, {4, 2, 5, 1, 1, false, true},
      {7, 2, 7, 0, -1, false, false}, {3, -1, 5, 2, 3, false, true}, {2, -7, 2, 0, -1, false, false},
      {1, INT_MAX, 5, 4, 7, false, true},
  };
  for (const Slice &s : kSlices) {
    DAZOMessage msg;
    SCOPED_TRACE(std::to_string(s.offset) + "," + std::to_string(s.limit));
    EXPECT_EQ(s.result, t.fillMessage(msg, s.offset, s.limit));
    EXPECT_EQ(static_cast<DWORD>(s.rowsInMessage), msg.GetVariableLong(VID_ROWS_IN_MESSAGE));
    EXPECT_EQ(static_cast<DWORD>(s.offset), msg.GetVariableLong(VID_FIRST_ROW_INDEX));
    EXPECT_EQ(s.hasCounts, msg.IsVariableExist(VID_TOTAL_ROWS) != FALSE);
    EXPECT_EQ(s.hasCounts, msg.IsVariableExist(VID_COLUMN_DEF_BASE + 11) != FALSE);
    EXPECT_EQ(s.endOfSequence, msg.IsEndOfSequence() != FALSE);
    EXPECT_TRUE(msg.IsVariableExist(VID_TITLE));
    if (s.lastCell >= 0) {
      EXPECT_TRUE(msg.IsVariableExist(VID_CELL_BASE + s.lastCell));
    }
    EXPECT_FALSE(msg.IsVariableExist(VID_CELL_BASE + s.lastCell + 1));
  }
}

TEST(Table, EmptyTableAndMissingTitle) {
  Table t;
  DAZOMessage msg;
  EXPECT_EQ(0, t.fillMessage(msg, 0, -1));
  auto parsed = ThroughWire(msg);
  for (DWORD id : {VID_TOTAL_ROWS, VID_TOTAL_COLUMNS, VID_FIRST_ROW_INDEX, VID_ROWS_IN_MESSAGE}) {
    EXPECT_TRUE(parsed->IsVariableExist(id)) << id;
    EXPECT_EQ(0u, parsed->GetVariableLong(id)) << id;
  }
  EXPECT_TRUE(parsed->IsEndOfSequence());
  char title[8] = "x";
  EXPECT_STREQ("", parsed->GetVariableStr(VID_TITLE, title, sizeof(title)));
  Table back(parsed.get());
  EXPECT_STREQ("", back.getTitle());
  EXPECT_EQ(0, back.getNumRows());
  Table none(nullptr);
  EXPECT_EQ(0, none.getNumColumns());
}

TEST(Table, LimitedFirstMessageAndLaterSlices) {
  Table src = SampleTable(6);
  ASSERT_EQ(nullptr, src.getAsString(0, 1));
  DAZOMessage first, second;
  EXPECT_EQ(2, src.fillMessage(first, 0, 2));
  EXPECT_EQ(6, src.fillMessage(second, 2, -1));
  Table fromFirst(ThroughWire(first).get());
  EXPECT_EQ(6, fromFirst.getNumRows());
  EXPECT_STREQ("", fromFirst.getAsString(0, 1));  // a null cell travels as "" and comes back as ""
  EXPECT_STREQ("eth1 \xE2\x82\xAC", fromFirst.getAsString(1, 1));
  EXPECT_EQ(nullptr, fromFirst.getAsString(2, 0));           // rows beyond the limit stay empty
  Table fromSecond(ThroughWire(second).get());
  EXPECT_STREQ(src.getTitle(), fromSecond.getTitle());
  EXPECT_EQ(0, fromSecond.getNumRows());
  EXPECT_EQ(0, fromSecond.getNumColumns());
}

TEST(Table, GridEditing) {
  Table t;
  EXPECT_EQ(0, t.addRow());
  EXPECT_EQ(1, t.addRow());
  EXPECT_EQ(0, t.addColumn("A", 0));
  EXPECT_EQ(2, t.getNumRows());
  EXPECT_EQ(1, t.getNumColumns());
  EXPECT_EQ(nullptr, t.getAsString(0, 0));
  EXPECT_EQ(nullptr, t.getAsString(1, 0));
  t.setAt(1, 0, "kept");
  EXPECT_EQ(1, t.addColumn(nullptr, 9));
  EXPECT_STREQ("kept", t.getAsString(1, 0));
  EXPECT_EQ(nullptr, t.getAsString(1, 1));
  EXPECT_EQ(nullptr, t.getColumnName(1));
  EXPECT_EQ(9, t.getColumnFormat(1));
  EXPECT_EQ(nullptr, t.getColumnName(2));
  EXPECT_EQ(0, t.getColumnFormat(-1));
  EXPECT_EQ(2, t.addRow());
  EXPECT_EQ(nullptr, t.getAsString(2, 1));

  t.setAt(3, 0, "out");  // out of range: nothing changes
  t.setAt(0, 2, static_cast<LONG>(1));
  t.setAt(-1, 0, 1.0);
  EXPECT_EQ(nullptr, t.getAsString(3, 0));
  EXPECT_EQ(nullptr, t.getAsString(0, 5));
  EXPECT_EQ(0, t.getAsInt(0, 5));
  EXPECT_EQ(0.0, t.getAsDouble(-1, 0));
  char *block = static_cast<char *>(std::malloc(4));
  std::strcpy(block, "own");
  t.setPreallocatedAt(0, 7, block);  // stays the caller's
  std::free(block);
  t.set(1, "last row");
  EXPECT_STREQ("last row", t.getAsString(2, 1));
  t.setAt(2, 1, static_cast<const char *>(nullptr));
  EXPECT_EQ(nullptr, t.getAsString(2, 1));

  Table noRows;
  noRows.addColumn("A", 1);
  noRows.set(0, static_cast<LONG>(5));
  EXPECT_EQ(0, noRows.getNumRows());
}

TEST(Table, NumbersInAndOut) {
  Table t;
  t.addColumn("A", 1);
  t.addRow();
  t.set(0, static_cast<LONG>(-7));
  EXPECT_STREQ("-7", t.getAsString(0, 0));
  EXPECT_EQ(-7, t.getAsInt(0, 0));
  t.set(0, 1e300);
  char expected[400];
  std::snprintf(expected, sizeof(expected), "%f", 1e300);
  EXPECT_STREQ(expected, t.getAsString(0, 0));
  EXPECT_EQ(1e300, t.getAsDouble(0, 0));
  t.set(0, static_cast<INT64>(INT64_MIN));
  EXPECT_EQ(INT64_MIN, t.getAsInt64(0, 0));
  t.set(0, static_cast<DWORD>(4294967295u));
  EXPECT_EQ(4294967295u, t.getAsUInt(0, 0));

  struct Reading {
    const char *text;
    LONG asInt;
    DWORD asUInt;
    INT64 asInt64;
    QWORD asUInt64;
    double asDouble;
  };
  const Reading kReadings[] = {
      {"0x1F", 31, 31, 31, 31, 31},
      {"010", 8, 8, 8, 8, 10},
      {"abc", 0, 0, 0, 0, 0},
      {"-1", -1, 4294967295u, -1, UINT64_MAX, -1},
      {"99999999999", INT32_MAX, UINT32_MAX, 99999999999, 99999999999, 99999999999},
      {"-99999999999", INT32_MIN, UINT32_MAX, -99999999999, 18446743973709551617ull, -99999999999},
      {"12.75 m", 12, 12, 12, 12, 12.75},
      {"18446744073709551615", INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 18446744073709551615.0},
  };
  for (const Reading &r : kReadings) {
    t.setAt(0, 0, r.text);
    EXPECT_EQ(r.asInt, t.getAsInt(0, 0)) << r.text;
    EXPECT_EQ(r.asUInt, t.getAsUInt(0, 0)) << r.text;
    EXPECT_EQ(r.asInt64, t.getAsInt64(0, 0)) << r.text;
    EXPECT_EQ(r.asUInt64, t.getAsUInt64(0, 0)) << r.text;
    EXPECT_EQ(r.asDouble, t.getAsDouble(0, 0)) << r.text;
  }
  t.setAt(0, 0, static_cast<const char *>(nullptr));
  EXPECT_EQ(0, t.getAsInt(0, 0));
  EXPECT_EQ(0u, t.getAsUInt64(0, 0));
}

TEST(Table, CopiesAreDeep) {
  Table src = SampleTable(4);
  Table copy(src);
  Table assigned;
  assigned.addColumn("old", 0);
  assigned.addRow();
  assigned = src;
  const Table &same = assigned;
  assigned = same;
  Table reference = SampleTable(4);
  src.setAt(1, 1, "changed");
  src.setTitle(nullptr);
  src.addRow();
  ExpectSameTable(reference, copy);
  ExpectSameTable(reference, assigned);
  EXPECT_NE(copy.getAsString(1, 1), assigned.getAsString(1, 1));
  Table empty;
  Table emptyCopy(empty);
  EXPECT_EQ(0, emptyCopy.getNumRows());
  EXPECT_STREQ("", emptyCopy.getTitle());
}

// A message made by hand, as a hostile peer would send it.
std::unique_ptr<DAZOMessage> Claim(DWORD rows, DWORD columns, int cellsCarried, int definitions = 1) {
  DAZOMessage msg;
  msg.SetVariable(VID_TITLE, "claimed");
  msg.SetVariable(VID_TOTAL_ROWS, rows);
  msg.SetVariable(VID_TOTAL_COLUMNS, columns);
  for (int i = 0; i < definitions; ++i) {
    msg.SetVariable(VID_COLUMN_DEF_BASE + 10 * i, ("column " + std::to_string(i)).c_str());
    msg.SetVariable(VID_COLUMN_DEF_BASE + 10 * i + 1, static_cast<DWORD>(100 + i));
  }
  for (int k = 0; k < cellsCarried; ++k) msg.SetVariable(VID_CELL_BASE + k, std::to_string(k).c_str());
  return ThroughWire(msg);
}

TEST(Table, HostileCountsGiveAnEmptyTable) {
  struct Case {
    DWORD rows, columns;
  };
  const Case kCases[] = {
      {0x80000000u, 1},              // 2^31 rows: negative as a signed count
      {0xFFFFFFFFu, 0xFFFFFFFFu},    // -1 by -1: a positive product of negatives
      {65536, 65536},                // the product wraps to 0 in 32 bits
      {0x7FFFFFFF, 0x7FFFFFFF},      // overflows any 32-bit product
      {0x7FFFFFFF, 0},               // rows alone beyond the cap
      {0, 0x7FFFFFFF},               // columns alone beyond the cap
      {Table::kMaxCellsFromMessage / 2, 2},  // (rows + 1) x columns just above the cap
      {0, Table::kMaxCellsFromMessage + 1},  // column definitions alone above it
  };
  for (const Case &c : kCases) {
    auto msg = Claim(c.rows, c.columns, 3);
    Table t(msg.get());
    EXPECT_EQ(0, t.getNumRows()) << c.rows << "x" << c.columns;
    EXPECT_EQ(0, t.getNumColumns()) << c.rows << "x" << c.columns;
    EXPECT_STREQ("claimed", t.getTitle());
  }
  // At the cap the claim is believed.
  auto atCap = Claim(Table::kMaxCellsFromMessage / 2 - 1, 2, 1, 2);
  Table t(atCap.get());
  EXPECT_EQ(Table::kMaxCellsFromMessage / 2 - 1, t.getNumRows());
  EXPECT_EQ(2, t.getNumColumns());
}

// Bytes malloc has handed out, large blocks mapped on their own included, to count what a table claims;
// the sanitizers' allocators do not report it.
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A message of about 100 bytes announcing 4,000,000 rows of one column with one cell carried: the table
// has every row the message announces, but memory only for the cell it carries (the whole grid would
// take 32 MB of cell pointers alone), and a later slice cannot make it take more than it carries either.
TEST(Table, MessageClaimsOnlyWhatItCarries) {
  const int kRows = 4000000;
  DAZOMessage msg(1);
  msg.SetVariable(VID_TITLE, "t");
  msg.SetVariable(VID_TOTAL_ROWS, static_cast<DWORD>(kRows));
  msg.SetVariable(VID_TOTAL_COLUMNS, static_cast<DWORD>(1));
  msg.SetVariable(VID_COLUMN_DEF_BASE, "c");
  msg.SetVariable(VID_COLUMN_DEF_BASE + 1, static_cast<DWORD>(0));
  msg.SetVariable(VID_CELL_BASE, "a");
  DAZO_MESSAGE *raw = msg.CreateMessage();
  ASSERT_NE(nullptr, raw);
  EXPECT_LE(ntohl(raw->size), 100u);
  DAZOMessage received(raw, 1);
  std::free(raw);
  // A slice that skips the rows not yet received, which would make the table hold every row up to it,
  // and the slice that follows on.
  DAZOMessage far, next;
  far.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(kRows - 1));
  far.SetVariable(VID_ROWS_IN_MESSAGE, static_cast<DWORD>(1));
  far.SetVariable(VID_CELL_BASE, "z");
  next.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(1));
  next.SetVariable(VID_ROWS_IN_MESSAGE, static_cast<DWORD>(2));
  next.SetVariable(VID_CELL_BASE, "b");
  next.SetVariable(VID_CELL_BASE + 1, "c");
  EXPECT_TRUE(zivozazor::testing::UnderMemoryLimit(4 << 20, [&] {
    size_t before = HeapInUse();
    Table t(&received);
    bool ok = t.getNumRows() == kRows && t.getNumColumns() == 1 && std::strcmp(t.getTitle(), "t") == 0 &&
              Cell(t, 0, 0) == "a" && t.getAsString(1, 0) == nullptr && t.getAsString(kRows - 1, 0) == nullptr;
    // The title, the column's name and arrays, one cell and its slot: well under a kilobyte.
    if (!zivozazor::testing::kUnderSanitizer && HeapInUse() - before > 1024) ok = false;
    before = HeapInUse();
    ok = ok && zivozazor::detail::ReadTableSlice(t, far) == -1 && t.getAsString(kRows - 1, 0) == nullptr;
    ok = ok && zivozazor::detail::ReadTableSlice(t, next) == 3 && Cell(t, 2, 0) == "c" &&
         t.getAsString(3, 0) == nullptr;
    if (!zivozazor::testing::kUnderSanitizer && HeapInUse() - before > 1024) ok = false;
    Table copy(t);  // copies hold what the original holds, not its claim
    return ok && copy.getNumRows() == kRows && Cell(copy, 1, 0) == "b";
  }));
}

TEST(Table, CellsReadAreThoseCarried) {
  // A large claim within the cap: the table has its rows, but only the cells sent are read.
  auto msg = Claim(1 << 20, 3, 4, 3);
  Table t(msg.get());
  ASSERT_EQ(1 << 20, t.getNumRows());
  ASSERT_EQ(3, t.getNumColumns());
  EXPECT_STREQ("3", t.getAsString(1, 0));
  EXPECT_EQ(nullptr, t.getAsString(1, 1));
  EXPECT_EQ(nullptr, t.getAsString((1 << 20) - 1, 2));

  // Cells are numbered without gaps: one after a gap is not read.
  DAZOMessage gap;
  gap.SetVariable(VID_TOTAL_ROWS, static_cast<DWORD>(1));
  gap.SetVariable(VID_TOTAL_COLUMNS, static_cast<DWORD>(3));
  for (DWORD i = 0; i < 3; ++i) gap.SetVariable(VID_COLUMN_DEF_BASE + 10 * i, "c");
  gap.SetVariable(VID_CELL_BASE, "a");
  gap.SetVariable(VID_CELL_BASE + 2, "c");
  Table gapped(&gap);
  EXPECT_STREQ("a", gapped.getAsString(0, 0));
  EXPECT_EQ(nullptr, gapped.getAsString(0, 2));

  // A slice with absurd row numbers is refused; one beyond the table stores nothing.
  DAZOMessage slice;
  slice.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(0x7FFFFFFF));
  slice.SetVariable(VID_ROWS_IN_MESSAGE, static_cast<DWORD>(0x7FFFFFFF));
  slice.SetVariable(VID_CELL_BASE, "x");
  EXPECT_EQ(-1, zivozazor::detail::ReadTableSlice(t, slice));
  slice.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(0x80000000u));
  slice.SetVariable(VID_ROWS_IN_MESSAGE, static_cast<DWORD>(1));
  EXPECT_EQ(-1, zivozazor::detail::ReadTableSlice(t, slice));
  slice.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(1 << 20));
  EXPECT_EQ((1 << 20) + 1, zivozazor::detail::ReadTableSlice(t, slice));
  EXPECT_EQ(1 << 20, t.getNumRows());
}

// The columns are the definitions a message carries, however many it claims: a claim of millions with
// none carried must not become a table that fillMessage writes out column by column.
TEST(Table, ColumnsAreTheDefinitionsCarried) {
  struct Case {
    DWORD rows, claimed;
    int carried, columns;
  };
  const Case kCases[] = {
      {0, Table::kMaxCellsFromMessage, 0, 0},  // the whole cap in columns, no definition
      {5, 3, 1, 1},                            // fewer carried than claimed
      {5, 2, 4, 2},                            // more carried than claimed: the claim still bounds them
      {5, 20, 20, 20},                         // past the arrays' first growth
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.claimed) + " claimed, " + std::to_string(c.carried) + " carried");
    auto msg = Claim(c.rows, c.claimed, 0, c.carried);
    Table t(msg.get());
    EXPECT_EQ(static_cast<int>(c.rows), t.getNumRows());
    ASSERT_EQ(c.columns, t.getNumColumns());
    for (int i = 0; i < c.columns; ++i) {
      EXPECT_EQ("column " + std::to_string(i), t.getColumnName(i));
      EXPECT_EQ(100 + i, t.getColumnFormat(i));
    }
    DAZOMessage out;
    EXPECT_EQ(static_cast<int>(c.rows), t.fillMessage(out, 0, -1));
    EXPECT_EQ(static_cast<DWORD>(c.columns), out.GetVariableLong(VID_TOTAL_COLUMNS));
    EXPECT_FALSE(out.IsVariableExist(VID_COLUMN_DEF_BASE + 10 * c.columns));
  }

  // The 64-byte message of the report: a header, both counts and the title, nothing else.
  DAZOMessage bare;
  bare.SetVariable(VID_TITLE, "");
  bare.SetVariable(VID_TOTAL_ROWS, static_cast<DWORD>(0));
  bare.SetVariable(VID_TOTAL_COLUMNS, static_cast<DWORD>(Table::kMaxCellsFromMessage));
  DAZO_MESSAGE *raw = bare.CreateMessage();
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(64u, ntohl(raw->size));
  DAZOMessage received(raw, 2);
  std::free(raw);
  Table t(&received);
  EXPECT_EQ(0, t.getNumColumns());
  DAZOMessage out;
  t.fillMessage(out, 0, -1);
  raw = out.CreateMessage();
  ASSERT_NE(nullptr, raw);
  EXPECT_LT(ntohl(raw->size), 256u);
  std::free(raw);
}

}  // namespace
