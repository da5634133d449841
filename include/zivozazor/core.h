// zivozazor: core subsystem.
#ifndef ZIVOZAZOR_CORE_H
#define ZIVOZAZOR_CORE_H

#include <zivozazor/types.h>

class DAZOMessage;

// ---- Dynamic string ----
#include <cstdarg>

// Growable UTF-8 text: one malloc block holding the text and a zero byte, sized exactly to the text after
// every append (no spare capacity); shortening keeps the allocation. Not locked: one thread at a time.
// Every operation accepts the string's own text (or a pointer into it) as its argument.
class ZIVOZAZOR_API String {
 public:
  // Result of find when nothing is found.
  static constexpr int npos = -1;

  char *buffer;   // null until the string first holds text; else text + zero byte, owned
  DWORD length;   // bytes of text + 1; at least 1

  // Empty: length 1, no buffer.
  String();
  // Duplicates all length bytes of src (embedded zero bytes included), or has no buffer when src has none.
  String(const String &src);
  // A heap copy of text; null gives the empty string without a buffer.
  String(const char *text);
  ~String();

  // Replaces the text by a copy of text; null counts as "" and leaves a one-byte buffer.
  const String &operator=(const char *text);
  // Replaces the text by a copy of src's, as the copy constructor does.
  const String &operator=(const String &src);
  // Appends text; null changes nothing.
  const String &operator+=(const char *text);

  // Appends exactly len bytes of data, zero bytes included, and terminates.
  void addString(const char *data, DWORD len);
  // The same as addString: the text is UTF-8 already and codePage is not used.
  void addMultiByteString(const char *data, DWORD len, int codePage);
  // Converts len UTF-16 units (no terminator expected) to UTF-8 and appends all of it; lone surrogates
  // become '?'.
  void addWideCharString(const WCHAR *text, DWORD len);
  // Appends the whole printf-formatted result; a format error appends nothing.
  void addFormattedString(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  // The same, taking an argument list; args is consumed as vsnprintf consumes it.
  void addFormattedStringV(const char *format, va_list args);
  // Appends text and frees it (a malloc block); null does nothing.
  void addDynamicString(char *text);

  // Inserts esc before every byte equal to ch; ch and esc compare and store as signed char values.
  void escapeCharacter(int ch, int esc);
  // Adopts text (a malloc block the string frees later) without copying; null leaves no buffer.
  void setBuffer(char *text);
  // Replaces every occurrence of from by to, left to right without overlap; inserted text is not scanned
  // again. An empty or null from, or a null to, changes nothing.
  void translate(const char *from, const char *to);

  // Copies len bytes from start (len -1 or past the end: the rest) into out, which must hold them plus a
  // terminator, or into a new malloc block when out is null. Start out of range gives "". Returns out.
  char *subStr(int start, int len, char *out);
  // subStr into a new malloc block, which the caller frees.
  char *subStr(int start, int len);
  // Offset of the first occurrence of sub at or after start, never starting on a UTF-8 continuation byte;
  // npos when none, or when start is below 0 or at or past the end. The search covers embedded zero bytes.
  int find(const char *sub, int start) const;

  // Removes leading and trailing ASCII white space; length follows the zero-terminated text.
  void trim();
  // Removes the last count bytes; count is taken as unsigned, so a negative count removes everything.
  void shrink(int count);

  // Text length in bytes.
  DWORD getSize() const { return length - 1; }
  // 1 when the text is empty, else 0.
  int isEmpty() const { return length <= 1 ? 1 : 0; }
  // The text, or a static "" when there is no buffer; read only.
  operator const char *() const;
};
// (end of Dynamic string)

// ---- String list and string map ----
// Append-only list of 8-bit texts, each a malloc block the list owns. Copies are deep. Not locked: one
// thread uses a list at a time.
class ZIVOZAZOR_API StringList {
 public:
  StringList();
  StringList(const StringList &src);
  StringList &operator=(const StringList &src);
  ~StringList();

  // Frees every text; the slot array keeps its size.
  void clear();
  // Adopts value (a malloc block, or null for a null slot) without copying it.
  void addPreallocated(char *value);
  // Adds a copy of value; null adds a null slot.
  void add(const char *value);
  // The numbers are added as decimal text ("%d", "%u", signed and unsigned 64-bit); a double as its
  // complete "%f" text, however long.
  void add(LONG value);
  void add(DWORD value);
  void add(INT64 value);
  void add(QWORD value);
  void add(double value);

  int getSize() const { return count; }
  // The text at index, owned by the list; null for a null slot or an index outside 0 .. getSize() - 1.
  const char *getValue(int index) const;

 private:
  void copyFrom(const StringList &src);
  void freeValues();

  int count;
  int allocated;
  char **values;
};

// Key/value pairs of 8-bit texts in insertion order; keys are unique, compared with ASCII letters folded
// to one case. Every key and value is a malloc block the map owns. Copies are deep. Not locked.
class ZIVOZAZOR_API StringMap {
 public:
  StringMap();
  StringMap(const StringMap &src);
  // Assigning a map to itself leaves it unchanged.
  StringMap &operator=(const StringMap &src);
  ~StringMap();

  void clear();
  // Replaces the value of key, keeping the key text stored first and the pair's place, or appends a new
  // pair. Copies both texts; a null value is stored as null. A null key is ignored.
  void set(const char *key, const char *value);
  // As set, but adopts both malloc blocks. When key is already present its block is freed at once; when
  // key is null both blocks are freed.
  void setPreallocated(char *key, char *value);
  // The value of key, owned by the map; null when key is absent or its value is null.
  const char *get(const char *key) const;
  // Removes key's pair, keeping the order of the others; nothing happens when key is absent.
  void remove(const char *key);

  DWORD getSize() const { return size; }
  // Null when index >= getSize(); otherwise the key or value at index, "" for a null value.
  const char *getKeyByIndex(DWORD index) const;
  const char *getValueByIndex(DWORD index) const;

 protected:
  // Index of key's pair, or 0xFFFFFFFF when there is none.
  DWORD find(const char *key) const;

 private:
  void copyFrom(const StringMap &src);
  void append(char *key, char *value);

  DWORD size;
  char **keys;
  char **values;
};
// (end of String list and string map)

// ---- Table ----
// (end of Table)

// ---- Blocking queue ----
// (end of Blocking queue)

// ---- Reader-writer lock ----
// (end of Reader-writer lock)

// ---- Sort with context ----
// (end of Sort with context)

#endif  // ZIVOZAZOR_CORE_H
