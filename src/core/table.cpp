#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <zivozazor/core.h>

#include "core/stringlist_text.h"
#include "platform/memory.h"
#include "util/numconv.h"

using zivozazor::detail::CopyText;
using zivozazor::detail::NumberText;

namespace {

using zivozazor::detail::AllocZeroedArray;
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
  size_t total = cells != nullptr ? CellCount(numRows, numColumns) : 0;
  for (size_t i = 0; i < total; ++i) std::free(cells[i]);
  std::free(cells);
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
  if (src.cells != nullptr) {
    size_t total = CellCount(numRows, numColumns);
    cells = AllocZeroedArray<char *>(total);
    if (cells == nullptr) return false;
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
  char *nameCopy = CopyText(name);
  char **wider = numRows > 0 ? AllocZeroedArray<char *>(CellCount(numRows, numColumns + 1)) : nullptr;
  // Every block is had before anything changes, so running out of memory leaves the table as it was.
  if ((name != nullptr && nameCopy == nullptr) || (numRows > 0 && wider == nullptr) ||
      !GrowArray(&columnNames, columns) || !GrowArray(&columnFormats, columns)) {
    std::free(nameCopy);
    std::free(wider);
    return -1;
  }
  columnNames[numColumns] = nameCopy;
  columnFormats[numColumns] = format;
  if (numRows > 0) {
    for (int r = 0; r < numRows; ++r) {
      if (numColumns > 0)
        std::memcpy(wider + CellCount(r, numColumns + 1), cells + CellCount(r, numColumns),
                    static_cast<size_t>(numColumns) * sizeof(char *));
    }
    std::free(cells);
    cells = wider;
  }
  return numColumns++;
}

int Table::addRow() {
  if (numColumns > 0) {
    if (!GrowArray(&cells, CellCount(numRows + 1, numColumns))) return -1;
    std::memset(cells + CellCount(numRows, numColumns), 0, static_cast<size_t>(numColumns) * sizeof(char *));
  }
  return numRows++;
}

bool Table::inRange(int row, int col) const { return row >= 0 && row < numRows && col >= 0 && col < numColumns; }

void Table::setPreallocatedAt(int row, int col, char *value) {
  if (!inRange(row, col)) return;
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
  return inRange(row, col) ? cells[CellCount(row, numColumns) + static_cast<size_t>(col)] : nullptr;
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
