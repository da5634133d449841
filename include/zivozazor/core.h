/// \file
/// \brief zivozazor: containers and synchronisation.
///
/// Value containers (String, StringList, StringMap, Table) are not locked: one thread uses an object at a
/// time. Queue, the reader-writer lock and QSortEx may be used from any threads at once. Nothing here is
/// async-signal-safe: every container allocates and the locks are not signal-safe.
#ifndef ZIVOZAZOR_CORE_H
#define ZIVOZAZOR_CORE_H

#include <zivozazor/types.h>

#include <atomic>
#include <cstdarg>

class DAZOMessage;

// The locks behind Queue and __rwlock_data stay internal; the public types hold pointers to them.
namespace zivozazor {
namespace detail {
class Mutex;
class Event;
}  // namespace detail
}  // namespace zivozazor

/// \name Dynamic string
///@{

/// Growable UTF-8 text: one malloc block holding the text and a zero byte, sized exactly to the text after
/// every append (no spare capacity); shortening keeps the allocation. Not locked: one thread at a time.
/// Every operation accepts the string's own text (or a pointer into it) as its argument. When memory runs
/// out, or the text would pass 4 GiB, an operation leaves the string as it was; a copy of a string that
/// cannot be allocated is empty.
class ZIVOZAZOR_API String {
 public:
  /// Result of find when nothing is found.
  static constexpr int npos = -1;

  char *buffer;   ///< null until the string first holds text; else text + zero byte, owned
  DWORD length;   ///< bytes of text + 1; at least 1

  /// Empty: length 1, no buffer.
  String();
  /// Duplicates all length bytes of src (embedded zero bytes included), or has no buffer when src has none.
  String(const String &src);
  /// A heap copy of text; null gives the empty string without a buffer.
  String(const char *text);
  ~String();

  /// Replaces the text by a copy of text; null counts as "" and leaves a one-byte buffer.
  const String &operator=(const char *text);
  /// Replaces the text by a copy of src's, as the copy constructor does.
  const String &operator=(const String &src);
  /// Appends text; null changes nothing.
  const String &operator+=(const char *text);

  /// Appends exactly len bytes of data, zero bytes included, and terminates.
  void addString(const char *data, DWORD len);
  /// The same as addString: the text is UTF-8 already and codePage is not used.
  void addMultiByteString(const char *data, DWORD len, int codePage);
  /// Converts len UTF-16 units (no terminator expected) to UTF-8 and appends all of it; lone surrogates
  /// become '?'.
  void addWideCharString(const WCHAR *text, DWORD len);
  /// Appends the whole printf-formatted result; a format error appends nothing.
  void addFormattedString(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  /// The same, taking an argument list; args is consumed as vsnprintf consumes it.
  void addFormattedStringV(const char *format, va_list args);
  /// Appends text and frees it (a malloc block); null does nothing.
  void addDynamicString(char *text);

  /// Inserts esc before every byte equal to ch, a char value as the platform's char promotes (a char passed
  /// in matches itself everywhere; 0xE9 as an int matches only where char is unsigned).
  void escapeCharacter(int ch, int esc);
  /// Adopts text (a malloc block the string frees later) without copying; null leaves no buffer.
  void setBuffer(char *text);
  /// Replaces every occurrence of from by to, left to right without overlap; inserted text is not scanned
  /// again. An empty or null from, or a null to, changes nothing.
  void translate(const char *from, const char *to);

  /// Copies len bytes from start (len -1 or past the end: the rest) into out, which must hold them plus a
  /// terminator, or into a new malloc block when out is null. Start out of range gives "". Returns out.
  char *subStr(int start, int len, char *out);
  /// subStr into a new malloc block, which the caller frees; null when memory runs out.
  char *subStr(int start, int len);
  /// Offset of the first occurrence of sub at or after start, never starting on a UTF-8 continuation byte;
  /// npos when none, or when start is below 0 or at or past the end. The search covers embedded zero bytes.
  int find(const char *sub, int start) const;

  /// Removes leading and trailing ASCII white space; length follows the zero-terminated text.
  void trim();
  /// Removes the last count bytes; count is taken as unsigned, so a negative count removes everything.
  void shrink(int count);

  /// Text length in bytes.
  DWORD getSize() const { return length - 1; }
  /// 1 when the text is empty, else 0.
  int isEmpty() const { return length <= 1 ? 1 : 0; }
  /// The text, or a static "" when there is no buffer; read only.
  operator const char *() const;
};

/// The text of EscapeStringForXML (util.h) as a String, which owns it; here beside the type it returns.
ZIVOZAZOR_API String EscapeStringForXML2(const char *str, int length);
///@}

/// \name String list and string map
///@{

/// Append-only list of 8-bit texts, each a malloc block the list owns. Copies are deep. Not locked: one
/// thread uses a list at a time. Out of memory an add adds nothing, and a copy is empty.
class ZIVOZAZOR_API StringList {
 public:
  StringList();
  /// A deep copy of src; empty when memory runs out.
  StringList(const StringList &src);
  /// Replaces the texts by a deep copy of src's; empty when memory runs out.
  StringList &operator=(const StringList &src);
  ~StringList();

  /// Frees every text; the slot array keeps its size.
  void clear();
  /// Adopts value (a malloc block, or null for a null slot) without copying it; frees it when the list
  /// cannot grow.
  void addPreallocated(char *value);
  /// Adds a copy of value; null adds a null slot.
  void add(const char *value);
  /// The numbers are added as decimal text ("%d", "%u", signed and unsigned 64-bit); a double as its
  /// complete "%f" text, however long.
  void add(LONG value);
  /// Adds value as "%u" text.
  void add(DWORD value);
  /// Adds value as signed 64-bit decimal text.
  void add(INT64 value);
  /// Adds value as unsigned 64-bit decimal text.
  void add(QWORD value);
  /// Adds value as its complete "%f" text.
  void add(double value);

  /// The number of slots added, null ones included.
  int getSize() const { return count; }
  /// The text at index, owned by the list; null for a null slot or an index outside 0 .. getSize() - 1.
  const char *getValue(int index) const;

 private:
  void copyFrom(const StringList &src);
  void addCopy(const char *original, char *copy);
  void freeValues();

  int count;
  int allocated;
  char **values;
};

/// Key/value pairs of 8-bit texts in insertion order; keys are unique, compared with ASCII letters folded
/// to one case. Every key and value is a malloc block the map owns. Copies are deep. Not locked. Out of
/// memory a set leaves the map as it was (setPreallocated frees what it adopted), and a copy is empty.
class ZIVOZAZOR_API StringMap {
 public:
  StringMap();
  /// A deep copy of src; empty when memory runs out.
  StringMap(const StringMap &src);
  /// Assigning a map to itself leaves it unchanged.
  StringMap &operator=(const StringMap &src);
  ~StringMap();

  /// Frees every key and value; the map is then empty.
  void clear();
  /// Replaces the value of key, keeping the key text stored first and the pair's place, or appends a new
  /// pair. Copies both texts; a null value is stored as null. A null key is ignored.
  void set(const char *key, const char *value);
  /// As set, but adopts both malloc blocks. When key is already present its block is freed at once; when
  /// key is null both blocks are freed.
  void setPreallocated(char *key, char *value);
  /// The value of key, owned by the map; null when key is absent or its value is null.
  const char *get(const char *key) const;
  /// Removes key's pair, keeping the order of the others; nothing happens when key is absent.
  void remove(const char *key);

  /// The number of pairs.
  DWORD getSize() const { return size; }
  /// Null when index >= getSize(); otherwise the key or value at index, "" for a null value.
  const char *getKeyByIndex(DWORD index) const;
  /// The value at index, "" for a null value; null when index >= getSize().
  const char *getValueByIndex(DWORD index) const;

 protected:
  /// Index of key's pair, or 0xFFFFFFFF when there is none.
  DWORD find(const char *key) const;

 private:
  void copyFrom(const StringMap &src);
  bool append(char *key, char *value);

  DWORD size;
  char **keys;
  char **values;
};
///@}

/// \name Table
///@{

/// A titled grid of text cells with named columns, each carrying a format code the table does not
/// interpret; it travels in messages. Cells are malloc texts the table owns; an empty cell is null.
/// Copies are deep. Not locked: one thread uses a table at a time.
///
/// Storage is held for the table's first rows only, up to the last row written; the rows past them read
/// as empty and take no memory. A table built from a message so takes memory for the cells the message
/// carries, never for the rows it announces: from a message of N bytes at most about 1.5 N bytes once
/// built, 3 N while it is read. The reasoning: each cell carried is a string record of at least 12 + L
/// bytes (L bytes of UTF-16) and becomes an 8-byte pointer and a text of at most 1.5 L + 1 bytes (a 2-byte
/// unit gives at most 3 bytes of UTF-8); the pointers double as rows are read (old and new block both
/// live during a move) and are trimmed to the rows read at the end. A column definition (at least 24
/// bytes) becomes a name, a pointer and a format code, and pays for the pointers of a last row the message
/// leaves short. The allocator's own overhead per block (a cell text is a block) comes on top: with
/// glibc on 64 bits, whose smallest block is 32 bytes, the whole stays under about 4 N. A copy takes what
/// the original takes.
class ZIVOZAZOR_API Table {
 public:
  /// The most cells a table built from a message may claim, its column definitions counted as one more
  /// row: (rows + 1) times columns, and rows alone, stay within it. A message claiming more, or negative
  /// counts, gives a table with its title only, as does running out of memory for the cells it carries.
  static constexpr int kMaxCellsFromMessage = 1 << 22;

  Table();
  /// Reads a table from the first message of a series (offset 0): counts, column definitions and the cells
  /// carried, in order from VID_CELL_BASE up to the first one missing; later cells stay empty. The columns
  /// are the definitions carried, in order up to the first one missing, at most as many as claimed. A
  /// message without the counts (a later slice) gives the title only. Nothing in msg is trusted; a null msg
  /// gives an empty table. Memory follows the cells carried, not the rows announced (see the class).
  explicit Table(DAZOMessage *msg);
  /// A deep copy of src; empty when memory runs out.
  Table(const Table &src);
  /// Replaces the table by a deep copy of src; empty when memory runs out.
  Table &operator=(const Table &src);
  ~Table();

  /// The number of rows.
  int getNumRows() const { return numRows; }
  /// The number of columns.
  int getNumColumns() const { return numColumns; }
  /// The title, or "" when there is none.
  const char *getTitle() const { return title != nullptr ? title : ""; }
  /// Stores a copy; null means no title.
  void setTitle(const char *title);
  /// The column's name; null when col is out of range.
  const char *getColumnName(int col) const;
  /// The column's format code; 0 when col is out of range.
  LONG getColumnFormat(int col) const;

  /// Appends a column (a copy of name) with an empty cell in every row; returns its index, or -1 with the
  /// table unchanged when memory runs out.
  int addColumn(const char *name, LONG format);
  /// Appends a row of empty cells; returns its index, or -1 with the table unchanged when memory runs out.
  /// After rows without storage (a table from a message) it allocates nothing.
  int addRow();

  /// Each setter replaces the cell at row, col with a copy of value (null empties it), or does nothing
  /// when row or col is out of range or the copy cannot be allocated. Writing past the rows with storage
  /// gives storage to every row up to the one written (doubling, at most to the row count). Numbers are
  /// stored as their whole decimal text ("%f" for a double).
  void setAt(int row, int col, const char *value);
  /// Stores value as "%d" text, as setAt does a text.
  void setAt(int row, int col, LONG value);
  /// Stores value as "%u" text.
  void setAt(int row, int col, DWORD value);
  /// Stores value as signed 64-bit decimal text.
  void setAt(int row, int col, INT64 value);
  /// Stores value as unsigned 64-bit decimal text.
  void setAt(int row, int col, QWORD value);
  /// Stores value as its whole "%f" text.
  void setAt(int row, int col, double value);
  /// Adopts value (a malloc block) in range, freeing it should memory for its row run out (the cell then
  /// stays as it was); out of range the block stays with the caller.
  void setPreallocatedAt(int row, int col, char *value);
  /// The same, on the last row; nothing happens while the table has no rows.
  void set(int col, const char *value) { setAt(numRows - 1, col, value); }
  /// setAt on the last row.
  void set(int col, LONG value) { setAt(numRows - 1, col, value); }
  /// setAt on the last row.
  void set(int col, DWORD value) { setAt(numRows - 1, col, value); }
  /// setAt on the last row.
  void set(int col, INT64 value) { setAt(numRows - 1, col, value); }
  /// setAt on the last row.
  void set(int col, QWORD value) { setAt(numRows - 1, col, value); }
  /// setAt on the last row.
  void set(int col, double value) { setAt(numRows - 1, col, value); }
  /// setPreallocatedAt on the last row; with no rows the block stays with the caller.
  void setPreallocated(int col, char *value) { setPreallocatedAt(numRows - 1, col, value); }

  /// The cell text, owned by the table; null for an empty cell or out of range.
  const char *getAsString(int row, int col) const;
  /// The cell read as a number (base 0: "0x1F" is 31, "010" is 8; trailing text is ignored, and a 32-bit
  /// reading beyond its range gives its limit); 0 for an empty cell, text without a number, or out of range.
  LONG getAsInt(int row, int col) const;
  /// The cell read as getAsInt does, unsigned 32-bit.
  DWORD getAsUInt(int row, int col) const;
  /// The cell read as getAsInt does, signed 64-bit.
  INT64 getAsInt64(int row, int col) const;
  /// The cell read as getAsInt does, unsigned 64-bit.
  QWORD getAsUInt64(int row, int col) const;
  /// The cell read with strtod; 0 as for getAsInt.
  double getAsDouble(int row, int col) const;

  /// Writes the title, the counts and column definitions (offset 0 only), and rows offset onward, at most
  /// rowLimit of them (-1: no limit), into msg; sets end of sequence when the last row is sent. Returns the
  /// first row not sent, to pass as the next offset. A negative offset counts as 0.
  int fillMessage(DAZOMessage &msg, int offset, int rowLimit) const;

 private:
  void copyFrom(const Table &src);
  bool copyGridFrom(const Table &src);
  void destroy();
  bool inRange(int row, int col) const;
  /// Stores value (a malloc block the table now owns) in range, frees it otherwise.
  void storeOwned(int row, int col, char *value);
  void storeNumber(int row, int col, char *text);
  /// Each is false when memory for what the message carries runs out.
  bool readColumns(DAZOMessage &msg);
  bool readCells(DAZOMessage &msg);

  int numRows;
  int numColumns;
  char **cells;
  char **columnNames;
  LONG *columnFormats;
  char *title;
};
///@}

/// \name Blocking queue
///@{

/// The value every take returns once the queue is in shutdown mode: the all-ones pointer.
#define QUEUE_SHUTDOWN_VALUE (reinterpret_cast<void *>(~static_cast<uintptr_t>(0)))

/// A thread-safe FIFO of opaque pointers in a growable ring. The queue stores pointer values only: it never
/// owns, copies or frees an element. Elements must be neither null (Get's "empty") nor
/// QUEUE_SHUTDOWN_VALUE. Any number of producer and consumer threads may share one queue. Not copyable.
/// A queue whose lock could not be allocated stores nothing and answers every take as if shut down.
class ZIVOZAZOR_API Queue {
 public:
  /// initialSize slots to start with; the ring grows by increment slots whenever it is full (an increment
  /// of 0 is taken as 32, so that a full ring can always grow).
  Queue(DWORD initialSize, DWORD increment);
  /// 256 slots, growing by 32.
  Queue();
  /// Elements still held are not touched. No thread may be using the queue any more.
  ~Queue();
  Queue(const Queue &) = delete;
  Queue &operator=(const Queue &) = delete;

  /// Appends element at the tail and wakes one blocked consumer. Also stores in shutdown mode. False, with
  /// nothing stored, when the ring is full and cannot grow (out of memory).
  bool Put(void *element);
  /// Pushes element at the head, so that it is the next one taken, and wakes one blocked consumer. False
  /// as for Put.
  bool Insert(void *element);
  /// Takes the head element without waiting: null when the queue is empty, QUEUE_SHUTDOWN_VALUE (and
  /// nothing taken) in shutdown mode.
  void *Get();
  /// As Get, but waits without limit while the queue is empty. Returns an element or QUEUE_SHUTDOWN_VALUE.
  void *GetOrBlock();
  /// Forgets every element (none is freed); the ring keeps its size.
  void Clear();
  /// From now on every take returns QUEUE_SHUTDOWN_VALUE; consumers blocked in GetOrBlock return with it.
  /// There is no way back.
  void SetShutdownMode();
  /// The number of elements held, read without the lock: only a snapshot while other threads work.
  DWORD Size() const { return numElements.load(std::memory_order_relaxed); }

 private:
  void Lock();
  void Unlock();
  bool GrowIfFull();
  void *TakeLocked();
  bool usable() const { return accessMutex != nullptr && wakeupEvent != nullptr; }

  zivozazor::detail::Mutex *accessMutex;
  zivozazor::detail::Event *wakeupEvent;
  void **elements;
  std::atomic<DWORD> numElements;
  DWORD capacity;
  DWORD head;
  DWORD tail;
  DWORD increment;
  int shutdownFlag;
};
///@}

/// \name Reader-writer lock
///@{

/// A reader-writer lock with writer preference: many readers together or one writer alone; once a writer
/// waits, new readers wait behind it. No owner tracking and no recursion: a thread holding a read hold must
/// not ask for another. All fields change only under mutex; callers use the functions below, not the fields.
struct __rwlock_data {
  zivozazor::detail::Mutex *mutex;  ///< guards every field
  zivozazor::detail::Event *readersEvent;  ///< manual-reset: releases every waiting reader
  zivozazor::detail::Event *writersEvent;  ///< auto-reset: releases one waiting writer
  DWORD waitingReaders;  ///< readers blocked behind a writer
  DWORD waitingWriters;  ///< writers blocked
  int holders;  ///< 0 free, n > 0 read holds, -1 write-held
};

/// A new, free lock; the caller gives it back with RWLockDestroy. Null when it cannot be allocated.
ZIVOZAZOR_API __rwlock_data *RWLockCreate();
/// Frees a free lock. A null lock, or one still held, is left alone (a held lock is neither closed nor freed).
ZIVOZAZOR_API void RWLockDestroy(__rwlock_data *lock);
/// Takes a read hold, waiting at most timeout ms (0xFFFFFFFF: no limit; 0: only tries). 1 when taken, 0 on
/// time-out or for a null lock; a time-out leaves the lock as it was.
ZIVOZAZOR_API int RWLockReadLock(__rwlock_data *lock, DWORD timeout);
/// Takes the write hold, with the time-out and results of RWLockReadLock.
ZIVOZAZOR_API int RWLockWriteLock(__rwlock_data *lock, DWORD timeout);
/// Gives back one hold, read or write, from any thread, and wakes the waiters that may now go on (a waiting
/// writer first). Unlocking a free lock leaves it free. A null lock is ignored.
ZIVOZAZOR_API void RWLockUnlock(__rwlock_data *lock);
///@}

/// \name Sort with context
///@{

/// Sorts nmemb elements of size bytes at base in place, in the order compare gives; not stable. arg is
/// passed unchanged as compare's third argument. compare must define a consistent order; its element
/// pointers point into the array or at a scratch copy of an element. With nmemb 0 or 1, a size of 0, a
/// null base or compare, or no memory for the one scratch element, nothing happens. Keeps no state:
/// threads may sort different arrays at once.
ZIVOZAZOR_API void QSortEx(void *base, size_t nmemb, size_t size, void *arg,
                           int (*compare)(const void *e1, const void *e2, void *arg));
///@}

#endif  // ZIVOZAZOR_CORE_H
