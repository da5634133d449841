// The cell storage of a Table. It holds the cells of the table's first rows only; the rows past them have
// no storage and read as empty. A table built from a peer's message so takes memory for the rows the
// message carries, not for the rows it announces. The block keeps the number of rows it holds in a slot
// ahead of the cells, because the table's layout has no member to spare for it.
#ifndef ZIVOZAZOR_SRC_CORE_TABLE_GRID_H
#define ZIVOZAZOR_SRC_CORE_TABLE_GRID_H

#include <cstddef>

namespace zivozazor::detail {

// The rows a grid holds (some may lie past the table's last row and stay empty); 0 for no grid.
size_t GridRows(char *const *cells);

// Makes *cells hold at least rows rows of columns cells, growing by doubling up to limit rows so that
// rows written one after another are not copied each time. New cells are empty. False when memory runs
// out, with *cells as it was.
bool GridReserve(char ***cells, size_t rows, size_t columns, size_t limit);

// Gives back the rows past rows, which must all be empty; keeps the larger block should realloc fail.
void GridShrink(char ***cells, size_t rows, size_t columns);

// Frees the block (not the cells' texts); null is allowed.
void GridFree(char **cells);

}  // namespace zivozazor::detail

#endif
