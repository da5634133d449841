/*
 * Stores a table's cells as one malloc block of rows x columns text pointers, laid out row after
 * row, with the row count in an extra slot ahead of them; callers hold a pointer just past that
 * slot. GridReserve grows the block by doubling and GridShrink gives rows back, both through
 * Resize, which reallocates the whole block together with its count slot.
 */
#include "core/table_grid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace zivozazor::detail {
namespace {

static_assert(sizeof(size_t) <= sizeof(char *), "the row count fits the slot ahead of the cells");

char **BlockOf(char **cells) { return cells - 1; }

void SetRows(char **cells, size_t rows) { std::memcpy(BlockOf(cells), &rows, sizeof(rows)); }

// Reallocates the block to rows x columns cells; null on failure or when the size does not fit.
char **Resize(char **cells, size_t rows, size_t columns) {
  size_t count;
  // Refuses sizes whose rows * columns + 1 slots would overflow size_t in bytes; with no columns
  // the block is only the count slot.
  if (columns != 0 && rows > (SIZE_MAX / sizeof(char *) - 1) / columns) return nullptr;
  count = rows * columns + 1;
  char **block = cells != nullptr ? BlockOf(cells) : nullptr;
  if (!GrowArray(&block, count)) return nullptr;
  return block + 1;
}

}  // namespace

size_t GridRows(char *const *cells) {
  if (cells == nullptr) return 0;
  size_t rows;
  std::memcpy(&rows, cells - 1, sizeof(rows));
  return rows;
}

bool GridReserve(char ***cells, size_t rows, size_t columns, size_t limit) {
  size_t held = GridRows(*cells);
  if (rows <= held) return true;
  // For example, held 4, rows 5 and no tighter limit give a target of 8; held 0 doubles to 0, so
  // the first reserve takes exactly rows.
  size_t target = std::max(rows, std::min(limit, held > SIZE_MAX / 2 ? SIZE_MAX : 2 * held));
  char **grown = Resize(*cells, target, columns);
  if (grown == nullptr) return false;
  std::memset(grown + held * columns, 0, (target - held) * columns * sizeof(char *));
  SetRows(grown, target);
  *cells = grown;
  return true;
}

void GridShrink(char ***cells, size_t rows, size_t columns) {
  if (*cells == nullptr || rows >= GridRows(*cells)) return;
  char **shrunk = Resize(*cells, rows, columns);
  if (shrunk == nullptr) return;
  SetRows(shrunk, rows);
  *cells = shrunk;
}

void GridFree(char **cells) {
  if (cells != nullptr) std::free(BlockOf(cells));
}

}  // namespace zivozazor::detail
