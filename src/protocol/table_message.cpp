#include <algorithm>
#include <climits>
#include <cstdlib>

#include <zivozazor/core.h>
#include <zivozazor/protocol.h>

#include "core/table_grid.h"
#include "protocol/table_message.h"

namespace {

// Counts that travel as DT_INT32 but mean signed values.
LONG SignedVariable(DAZOMessage &msg, DWORD id) { return static_cast<LONG>(msg.GetVariableLong(id)); }

// The column names and formats weigh about as much as one more row of cells, so they count in the cap.
bool CountsAcceptable(LONG rows, LONG columns) {
  const INT64 cap = Table::kMaxCellsFromMessage;
  return rows >= 0 && columns >= 0 && rows <= cap && (static_cast<INT64>(rows) + 1) * columns <= cap;
}

// Resizes block to n elements; when memory runs out it stays as it was, still owned by the caller.
template <typename T>
bool GrowTo(T *&block, size_t n) {
  T *grown = static_cast<T *>(std::realloc(block, n * sizeof(T)));
  if (grown == nullptr) return false;
  block = grown;
  return true;
}

DWORD ColumnNameId(int col) { return VID_COLUMN_DEF_BASE + 10 * static_cast<DWORD>(col); }

}  // namespace

Table::Table(DAZOMessage *msg) : Table() {
  if (msg == nullptr) return;
  LONG rows = SignedVariable(*msg, VID_TOTAL_ROWS);
  LONG columns = SignedVariable(*msg, VID_TOTAL_COLUMNS);
  // A peer's counts decide what is allocated: beyond the cap, or negative, they are not believed at all.
  if (CountsAcceptable(rows, columns)) {
    numRows = rows;
    // Out of memory for the claimed grid: the title alone, as for counts beyond the cap.
    if (!readColumns(*msg) || !readCells(*msg)) destroy();
  }
  title = msg->GetVariableStr(VID_TITLE, nullptr, 0);
}

bool Table::readColumns(DAZOMessage &msg) {
  // The claimed count is only an upper bound: the columns are the definitions carried, in column order up
  // to the first one missing, so a few bytes claiming millions of columns make no wide table. The arrays
  // grow with what is read, never to the claim.
  const LONG claimed = SignedVariable(msg, VID_TOTAL_COLUMNS);
  size_t capacity = 0;
  for (int i = 0; i < claimed; ++i) {
    char *name = msg.GetVariableStr(ColumnNameId(i), nullptr, 0);
    if (name == nullptr) break;
    if (static_cast<size_t>(i) == capacity) {
      capacity = std::min<size_t>(static_cast<size_t>(claimed), std::max<size_t>(8, 2 * capacity));
      if (!GrowTo(columnNames, capacity) || !GrowTo(columnFormats, capacity)) {
        std::free(name);
        return false;
      }
    }
    columnNames[i] = name;
    columnFormats[i] = SignedVariable(msg, ColumnNameId(i) + 1);
    numColumns = i + 1;
  }
  return true;
}

bool Table::readCells(DAZOMessage &msg) {
  const size_t columns = static_cast<size_t>(numColumns);
  const size_t total = static_cast<size_t>(numRows) * columns;
  // Cells are numbered without gaps; stopping at the first missing one bounds the work by what the message
  // carries, not by the row count it claims. The grid grows with the rows read and is trimmed to them at
  // the end, so memory follows the cells carried as well.
  size_t k = 0;
  for (; k < total; ++k) {
    char *cell = msg.GetVariableStr(VID_CELL_BASE + static_cast<DWORD>(k), nullptr, 0);
    if (cell == nullptr) break;
    if (!zivozazor::detail::GridReserve(&cells, k / columns + 1, columns, static_cast<size_t>(numRows))) {
      std::free(cell);
      return false;
    }
    cells[k] = cell;
  }
  if (k > 0) zivozazor::detail::GridShrink(&cells, (k + columns - 1) / columns, columns);
  return true;
}

int Table::fillMessage(DAZOMessage &msg, int offset, int rowLimit) const {
  offset = std::max(offset, 0);
  msg.SetVariable(VID_TITLE, getTitle());
  if (offset == 0) {
    msg.SetVariable(VID_TOTAL_ROWS, static_cast<DWORD>(numRows));
    msg.SetVariable(VID_TOTAL_COLUMNS, static_cast<DWORD>(numColumns));
    for (int i = 0; i < numColumns; ++i) {
      msg.SetVariable(ColumnNameId(i), columnNames[i] != nullptr ? columnNames[i] : "");
      msg.SetVariable(ColumnNameId(i) + 1, static_cast<DWORD>(columnFormats[i]));
    }
  }
  msg.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(offset));
  INT64 end = (rowLimit == -1) ? numRows : std::min<INT64>(numRows, static_cast<INT64>(offset) + rowLimit);
  int result = offset;
  if (offset < end) {
    DWORD id = VID_CELL_BASE;
    for (int r = offset; r < end; ++r) {
      for (int c = 0; c < numColumns; ++c) {
        const char *cell = getAsString(r, c);
        msg.SetVariable(id++, cell != nullptr ? cell : "");
      }
    }
    result = static_cast<int>(end);
  }
  msg.SetVariable(VID_ROWS_IN_MESSAGE, static_cast<DWORD>(result - offset));
  if (result == numRows) msg.SetEndOfSequence();
  return result;
}

namespace zivozazor::detail {

int ReadTableSlice(Table &table, DAZOMessage &msg) {
  INT64 first = SignedVariable(msg, VID_FIRST_ROW_INDEX);
  INT64 rows = SignedVariable(msg, VID_ROWS_IN_MESSAGE);
  if (first < 0 || rows < 0 || first + rows > INT_MAX) return -1;
  // The table holds storage for every row up to the last one written, so a slice may only continue the
  // rows received: one that skipped ahead would make a few bytes fill the whole row count announced. A
  // received row has all its cells (an empty one travels as ""), its last one included.
  const int columns = table.getNumColumns();
  if (first > 0 && first < table.getNumRows() && columns > 0 &&
      table.getAsString(static_cast<int>(first) - 1, columns - 1) == nullptr)
    return -1;
  INT64 end = std::min<INT64>(first + rows, table.getNumRows());
  DWORD id = VID_CELL_BASE;
  for (INT64 r = first; r < end; ++r) {
    for (int c = 0; c < table.getNumColumns(); ++c) {
      char *cell = msg.GetVariableStr(id++, nullptr, 0);
      if (cell == nullptr) return static_cast<int>(first + rows);
      table.setPreallocatedAt(static_cast<int>(r), c, cell);
    }
  }
  return static_cast<int>(first + rows);
}

}  // namespace zivozazor::detail
