// A table from a peer's message (the first of a series), and a later slice of it read into that table.
// What the table sends of itself must read back as the same table.
#include <zivozazor/core.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstring>

#include "protocol/table_message.h"
#include "fuzz_support.h"

namespace {

// Rows sent back per check: enough to cover every column and a few rows, few enough to stay fast when a
// message claims millions of empty rows.
constexpr int kRowsChecked = 16;

const char *Cell(const Table &t, int r, int c) {
  const char *s = t.getAsString(r, c);
  return s != nullptr ? s : "";  // an empty cell travels as ""
}

void ExpectSameHead(const Table &a, const Table &b) {
  FUZZ_CHECK(a.getNumRows() == b.getNumRows());
  FUZZ_CHECK(a.getNumColumns() == b.getNumColumns());
  FUZZ_CHECK(std::strcmp(a.getTitle(), b.getTitle()) == 0);
  for (int c = 0; c < a.getNumColumns(); ++c) {
    FUZZ_CHECK(std::strcmp(a.getColumnName(c), b.getColumnName(c)) == 0);
    FUZZ_CHECK(a.getColumnFormat(c) == b.getColumnFormat(c));
  }
  for (int r = 0; r < std::min(a.getNumRows(), kRowsChecked); ++r) {
    for (int c = 0; c < a.getNumColumns(); ++c) FUZZ_CHECK(std::strcmp(Cell(a, r, c), Cell(b, r, c)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(DAZO_MESSAGE)) return 0;
  // The whole input is one message: its size field is made to say so, as a receiver would check it.
  std::unique_ptr<BYTE[]> raw(new BYTE[size]);
  std::memcpy(raw.get(), data, size);
  DWORD wireSize = __builtin_bswap32(static_cast<DWORD>(size));
  std::memcpy(raw.get() + 4, &wireSize, 4);
  DAZOMessage msg(reinterpret_cast<DAZO_MESSAGE *>(raw.get()), 2);

  Table table(&msg);
  FUZZ_CHECK(table.getNumRows() >= 0 && table.getNumColumns() >= 0);
  FUZZ_CHECK(static_cast<INT64>(table.getNumRows()) * table.getNumColumns() <= Table::kMaxCellsFromMessage);
  // Every column stands for a definition the message carries.
  for (int c = 0; c < table.getNumColumns(); ++c)
    FUZZ_CHECK(msg.IsVariableExist(VID_COLUMN_DEF_BASE + 10 * static_cast<DWORD>(c)));

  DAZOMessage sent;
  int next = table.fillMessage(sent, 0, kRowsChecked);
  FUZZ_CHECK(next == std::min(table.getNumRows(), kRowsChecked));
  Table echo(&sent);
  ExpectSameHead(table, echo);

  Table copy(table);
  ExpectSameHead(table, copy);
  // The same message read as a later slice of the table it made.
  zivozazor::detail::ReadTableSlice(copy, msg);
  return 0;
}
