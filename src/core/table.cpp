#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zivozazor/core.h>

#include "core/stringlist_text.h"
#include "core/table_grid.h"
#include "platform/memory.h"
#include "util/numconv.h"

using zivozazor::detail::CopyText;
using zivozazor::detail::NumberText;

namespace {

using zivozazor::detail::AllocZeroedArray;
using zivozazor::detail::GridFree;
using zivozazor::detail::GridReserve;
using zivozazor::detail::GridRows;
using zivozazor::detail::GrowArray;

size_t CellCount(int rows, int columns) { return static_cast<size_t>(rows) * static_cast<size_t>(columns); }

}  // namespace

Table::Table()
    : numRows(0), numColumns(0), cells(nullptr), columnNames(nullptr), columnFormats(nullptr), title(nullptr) {}

Table::Table(const Table &src) : Table() { copyFrom(src); }

Table &Table::operator=(const Table &src) {
  if (this != &src) {
    destroy();
    copyFrom(src);
  }
  return *this;
}

Table::~Table() { destroy(); }

void Table::destroy() {
  for (int i = 0; columnNames != nullptr && i < numColumns; ++i) std::free(columnNames[i]);
  size_t total = GridRows(cells) * static_cast<size_t>(numColumns);
  for (size_t i = 0; i < total; ++i) std::free(cells[i]);
  GridFree(cells);
  std::free(columnNames);
  std::free(columnFormats);
  std::free(title);
  numRows = numColumns = 0;
  cells = columnNames = nullptr;
  columnFormats = nullptr;
  title = nullptr;
}

void Table::copyFrom(const Table &src) {
  numRows = src.numRows;
  numColumns = src.numColumns;
  title = CopyText(src.title);
  if (!copyGridFrom(src)) destroy();  // out of memory: an empty table rather than part of one
}

bool Table::copyGridFrom(const Table &src) {
  if (src.title != nullptr && title == nullptr) return false;
  if (numColumns > 0) {
    columnNames = AllocZeroedArray<char *>(static_cast<size_t>(numColumns));
    columnFormats = AllocZeroedArray<LONG>(static_cast<size_t>(numColumns));
    if (columnNames == nullptr || columnFormats == nullptr) return false;
    for (int i = 0; i < numColumns; ++i) {
      columnNames[i] = CopyText(src.columnNames[i]);
      if (src.columnNames[i] != nullptr && columnNames[i] == nullptr) return false;
    }
    std::memcpy(columnFormats, src.columnFormats, static_cast<size_t>(numColumns) * sizeof(LONG));
  }
  // Only the rows src holds are copied: a copy of a table a peer announced millions of rows for takes no
  // more than the original.
  size_t rows = std::min(GridRows(src.cells), static_cast<size_t>(numRows));
  if (rows > 0) {
    if (!GridReserve(&cells, rows, static_cast<size_t>(numColumns), rows)) return false;
    size_t total = rows * static_cast<size_t>(numColumns);
    for (size_t i = 0; i < total; ++i) {
      cells[i] = CopyText(src.cells[i]);
      if (src.cells[i] != nullptr && cells[i] == nullptr) return false;
    }
  }
  return true;
}

void Table::setTitle(const char *text) {
  std::free(title);
  title = CopyText(text);
}

const char *Table::getColumnName(int col) const {
  return (col >= 0 && col < numColumns) ? columnNames[col] : nullptr;
}

LONG Table::getColumnFormat(int col) const { return (col >= 0 && col < numColumns) ? columnFormats[col] : 0; }

int Table::addColumn(const char *name, LONG format) {
  size_t columns = static_cast<size_t>(numColumns) + 1;
  size_t rows = GridRows(cells);
  char *nameCopy = CopyText(name);
  char **wider = nullptr;
  // Every block is had before anything changes, so running out of memory leaves the table as it was.
  if ((name != nullptr && nameCopy == nullptr) || (rows > 0 && !GridReserve(&wider, rows, columns, rows)) ||
      !GrowArray(&columnNames, columns) || !GrowArray(&columnFormats, columns)) {
    std::free(nameCopy);
    GridFree(wider);
    return -1;
  }
  columnNames[numColumns] = nameCopy;
  columnFormats[numColumns] = format;
  if (rows > 0) {
    for (size_t r = 0; r < rows; ++r)
      std::memcpy(wider + r * columns, cells + r * (columns - 1), (columns - 1) * sizeof(char *));
    GridFree(cells);
    cells = wider;
  }
  return numColumns++;
}

int Table::addRow() {
  // A row past those the grid holds is empty without storage; the grid grows for it only when every row
  // before has storage, so that appending to a table a peer announced many rows for allocates nothing.
  size_t held = GridRows(cells);
  if (numColumns > 0 && held == static_cast<size_t>(numRows) &&
      !GridReserve(&cells, held + 1, static_cast<size_t>(numColumns), SIZE_MAX))
    return -1;
  return numRows++;
}

bool Table::inRange(int row, int col) const { return row >= 0 && row < numRows && col >= 0 && col < numColumns; }

void Table::setPreallocatedAt(int row, int col, char *value) {
  if (!inRange(row, col)) return;
  if (!GridReserve(&cells, static_cast<size_t>(row) + 1, static_cast<size_t>(numColumns),
                   static_cast<size_t>(numRows))) {
    std::free(value);  // the table took the block; without room for its row the cell stays empty
    return;
  }
  char *&cell = cells[CellCount(row, numColumns) + static_cast<size_t>(col)];
  std::free(cell);
  cell = value;
}

// A value that could not be copied (out of memory) leaves the cell as it was.
void Table::setAt(int row, int col, const char *value) {
  char *copy = CopyText(value);
  if (value == nullptr || copy != nullptr) storeOwned(row, col, copy);
}
void Table::setAt(int row, int col, LONG value) { storeNumber(row, col, NumberText(value)); }
void Table::setAt(int row, int col, DWORD value) { storeNumber(row, col, NumberText(value)); }
void Table::setAt(int row, int col, INT64 value) { storeNumber(row, col, NumberText(value)); }
void Table::setAt(int row, int col, QWORD value) { storeNumber(row, col, NumberText(value)); }
void Table::setAt(int row, int col, double value) { storeNumber(row, col, NumberText(value)); }

// A number's text that could not be made (out of memory) leaves the cell as it was.
void Table::storeNumber(int row, int col, char *text) {
  if (text != nullptr) storeOwned(row, col, text);
}

void Table::storeOwned(int row, int col, char *value) {
  if (inRange(row, col)) {
    setPreallocatedAt(row, col, value);
  } else {
    std::free(value);
  }
}

const char *Table::getAsString(int row, int col) const {
  if (!inRange(row, col) || static_cast<size_t>(row) >= GridRows(cells)) return nullptr;
  return cells[CellCount(row, numColumns) + static_cast<size_t>(col)];
}

LONG Table::getAsInt(int row, int col) const {
  const char *text = getAsString(row, col);
  return text != nullptr ? zivozazor::detail::StrToLong32(text) : 0;
}

DWORD Table::getAsUInt(int row, int col) const {
  const char *text = getAsString(row, col);
  return text != nullptr ? zivozazor::detail::StrToULong32(text) : 0;
}

INT64 Table::getAsInt64(int row, int col) const {
  const char *text = getAsString(row, col);
  return text != nullptr ? std::strtoll(text, nullptr, 0) : 0;
}

QWORD Table::getAsUInt64(int row, int col) const {
  const char *text = getAsString(row, col);
  return text != nullptr ? std::strtoull(text, nullptr, 0) : 0;
}

double Table::getAsDouble(int row, int col) const {
  const char *text = getAsString(row, col);
  return text != nullptr ? std::strtod(text, nullptr) : 0.0;
}
