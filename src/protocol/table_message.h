// Reading the later messages of a table sent in slices: the table's own constructor reads only the first.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_TABLE_MESSAGE_H
#define ZIVOZAZOR_SRC_PROTOCOL_TABLE_MESSAGE_H

#include <zivozazor/core.h>
#include <zivozazor/protocol.h>

namespace zivozazor::detail {

// Stores the cells msg carries into the rows of table it names (VID_FIRST_ROW_INDEX onward, for
// VID_ROWS_IN_MESSAGE rows), stopping at the table's last row or the first missing cell. Returns the row
// after the slice, or -1 when the message's row numbers are negative or overflow, or when the slice starts
// past the rows received so far (the row before it lacks its last cell) and so would make the table take
// storage for rows no message carried.
int ReadTableSlice(Table &table, DAZOMessage &msg);

}  // namespace zivozazor::detail

#endif
