// A table sent in slices. The sender writes a table of 1,000 rows as messages of at most 300 rows each
// over one end of a socket pair; the receiver builds the table from the first message (title, columns,
// the row count and the first rows) and stores the rows of each later one, until the message marked as
// the end of the sequence.
#include <zivozazor/zivozazor.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kVersion = 2;
constexpr int kRows = 1000;
constexpr int kRowsPerSlice = 300;
constexpr DWORD kMaxMessage = 1024 * 1024;

void SendTable(SOCKET socket) {
  Table table;
  table.setTitle("interfaces");
  table.addColumn("index", 0);
  table.addColumn("name", 0);
  table.addColumn("octets", 0);
  for (int row = 0; row < kRows; ++row) {
    table.addRow();
    char name[32];
    snprintf(name, sizeof name, "eth%d", row);
    table.set(0, static_cast<LONG>(row));
    table.set(1, name);
    table.set(2, static_cast<QWORD>(row) * 1500);
  }
  int offset = 0;
  do {
    DAZOMessage slice;
    slice.SetCode(CMD_TABLE_DATA);
    slice.SetId(7);
    offset = table.fillMessage(slice, offset, kRowsPerSlice);  // the next row to send
    DAZO_MESSAGE *wire = slice.CreateMessage();
    if (wire == nullptr) return;
    SendEx(socket, wire, ntohl(wire->size), 0);
    free(wire);
  } while (offset < table.getNumRows());
}

// Stores the rows a later slice carries. The table already has every row, empty: the first slice gave
// the total. The slice names its first row, and its k-th cell is variable VID_CELL_BASE + k, row by row.
void StoreSlice(Table &table, DAZOMessage &slice) {
  int first = static_cast<int>(slice.GetVariableLong(VID_FIRST_ROW_INDEX));
  int rows = static_cast<int>(slice.GetVariableLong(VID_ROWS_IN_MESSAGE));
  DWORD cell = VID_CELL_BASE;
  for (int row = first; row < first + rows && row < table.getNumRows(); ++row) {
    for (int col = 0; col < table.getNumColumns(); ++col) {
      char *text = slice.GetVariableStr(cell++);  // a new block, or null when the slice lacks the cell
      if (text != nullptr) table.setPreallocatedAt(row, col, text);  // the table owns it now
    }
  }
}

}  // namespace

int main() {
  SOCKET ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 1;
  std::thread sender(SendTable, ends[0]);

  auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
  std::vector<BYTE> space(kMaxMessage);
  DAZO_MESSAGE *wire = reinterpret_cast<DAZO_MESSAGE *>(space.data());
  RecvVADEMessage(ends[1], nullptr, buffer.get(), 0, nullptr, nullptr, 0);
  std::unique_ptr<Table> table;
  int slices = 0;
  for (;;) {
    int result = RecvVADEMessage(ends[1], wire, buffer.get(), kMaxMessage, nullptr, nullptr, 5000);
    if (result < 16) break;  // closed, an error, too large or no slice in time
    DAZOMessage slice(wire, kVersion);
    if (slice.GetCode() != CMD_TABLE_DATA || slice.GetId() != 7) continue;
    ++slices;
    if (table == nullptr) {
      table = std::make_unique<Table>(&slice);  // the first slice: title, columns and its rows
    } else {
      StoreSlice(*table, slice);
    }
    if (slice.IsEndOfSequence()) break;
  }
  sender.join();
  close(ends[0]);
  close(ends[1]);
  if (table == nullptr) return 1;

  int last = table->getNumRows() - 1;
  printf("table '%s': %d rows, %d columns in %d slices\n", table->getTitle(), table->getNumRows(),
         table->getNumColumns(), slices);
  printf("last row: %s %s %llu\n", table->getAsString(last, 0), table->getAsString(last, 1),
         static_cast<unsigned long long>(table->getAsUInt64(last, 2)));
  return table->getNumRows() == kRows && table->getAsUInt64(last, 2) == QWORD(kRows - 1) * 1500 ? 0 : 1;
}
