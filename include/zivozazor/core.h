// zivozazor: core subsystem.
#ifndef ZIVOZAZOR_CORE_H
#define ZIVOZAZOR_CORE_H

#include <zivozazor/types.h>

class DAZOMessage;

// ---- Dynamic string ----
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
