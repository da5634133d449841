/// \file
/// \brief zivozazor: configuration.
///
/// Configuration trees loaded from INI-style text, XML, files and directories, and templates that copy
/// settings into a program's variables. One thread fills a Config; once filled, any number of threads may
/// read it. Nothing here is async-signal-safe.
#ifndef ZIVOZAZOR_CONFIG_H
#define ZIVOZAZOR_CONFIG_H

#include <zivozazor/types.h>

#include <cstdio>

// Internals the classes below refer to: the name index of a large child list, and the loaders' access.
namespace zivozazor {
namespace detail {
class ChildIndex;
class ConfigAccess;
}  // namespace detail
}  // namespace zivozazor

class ConfigEntryList;

/// \name Configuration tree
/// A Config owns a tree of named entries, each holding an ordered list of text values. Names compare with
/// ASCII letters folded. The tree only grows. Not locked: one thread fills a Config; once filling is over,
/// any number of threads may read it (getters, lookups, sub-entry queries and print change nothing).
///@{


/// One node of the tree. Every member is owned by the entry; destroying it destroys its whole subtree. The
/// name and file of an entry that a loader made live in storage the tree shares among its entries: a caller
/// may point name at a malloc'ed text of its own (the entry then frees that one), but never frees them.
class ZIVOZAZOR_API ConfigEntry {
 public:
  char *name;              ///< "(null)" for a null name given to the constructor
  ConfigEntry *parent;     ///< null for the root
  ConfigEntry *next;       ///< next sibling; a child list reads newest first
  ConfigEntry *firstChild;  ///< the newest child; null without children
  int valueCount;           ///< number of values
  char **values;           ///< exactly valueCount texts, null while there are none
  char *file;              ///< the source the entry came from; "(null)" for a null file name
  int line;                ///< line of that source that created the entry; 0 when none
  int id;                  ///< ordering number from the XML "id" attribute; 0 otherwise

  /// Copies name and file. A non-null parent gets the entry at the head of its child list and owns it from
  /// then on (so such an entry must come from new). Should memory for the texts run out, both read as "" and the entry is still usable.
  ConfigEntry(const char *name, ConfigEntry *parent, const char *file, int line, int id);
  ~ConfigEntry();
  ConfigEntry(const ConfigEntry &) = delete;
  ConfigEntry &operator=(const ConfigEntry &) = delete;

  /// The entry's name.
  const char *getName() const { return name; }
  /// The next sibling, or null.
  ConfigEntry *getNext() const { return next; }
  /// The XML "id" ordering number; 0 otherwise.
  int getId() const { return id; }
  /// The number of values.
  int getValueCount() const { return valueCount; }
  /// The source the entry came from.
  const char *getFile() const { return file; }
  /// The source line that created the entry; 0 when none.
  int getLine() const { return line; }

  /// The first direct child, in list order, whose name equals name (ASCII case folded); null when there is
  /// none or name is null. Large child lists are indexed, so this stays fast for thousands of children.
  ConfigEntry *findEntry(const char *name) const;
  /// A new list (the caller deletes it) of the direct children whose names match the wildcard mask, case
  /// folded, newest first; count 0 when none match. Null only when memory runs out. mask must not be null.
  ConfigEntryList *getSubEntries(const char *mask) const;
  /// As getSubEntries, then sorted by id, smallest first (equal ids in no fixed order).
  ConfigEntryList *getOrderedSubEntries(const char *mask) const;

  /// The value at index, owned by the entry; null outside 0 .. valueCount - 1.
  const char *getValue(int index) const;
  /// The value at index read as the 32-bit strtol does in base 0 (trailing text ignored, text without
  /// digits gives 0, out of range gives the limit); defaultValue when there is no value at index. The
  /// unsigned and 64-bit getters below read the same way with strtoul, strtoll and strtoull.
  LONG getValueInt(int index, LONG defaultValue) const;
  /// The value read as the 32-bit strtoul does; see getValueInt.
  DWORD getValueUInt(int index, DWORD defaultValue) const;
  /// The value read as strtoll does; see getValueInt.
  INT64 getValueInt64(int index, INT64 defaultValue) const;
  /// The value read as strtoull does; see getValueInt.
  QWORD getValueUInt64(int index, QWORD defaultValue) const;
  /// "yes", "true" and "on" (case folded) and any non-zero number are true; defaultValue when absent.
  bool getValueBoolean(int index, bool defaultValue) const;

  /// Replaces all values by one copy of value. False, with the values untouched, when memory runs out.
  bool setValue(const char *value);
  /// Appends a copy of value. False, with the values untouched, when memory runs out.
  bool addValue(const char *value);
  /// Sum of the value lengths plus one separator per value; 0 without values.
  int getConcatenatedValuesLength() const;

  /// The named child's value at index, read as the getter of the same ending does; defaultValue when the
  /// child or the value is missing.
  const char *getSubEntryValue(const char *name, int index, const char *defaultValue) const;
  /// getValueInt of the named child; defaultValue when the child or the value is missing.
  LONG getSubEntryValueInt(const char *name, int index, LONG defaultValue) const;
  /// getValueUInt of the named child; defaultValue when missing.
  DWORD getSubEntryValueUInt(const char *name, int index, DWORD defaultValue) const;
  /// getValueInt64 of the named child; defaultValue when missing.
  INT64 getSubEntryValueInt64(const char *name, int index, INT64 defaultValue) const;
  /// getValueUInt64 of the named child; defaultValue when missing.
  QWORD getSubEntryValueUInt64(const char *name, int index, QWORD defaultValue) const;
  /// getValueBoolean of the named child; defaultValue when missing.
  bool getSubEntryValueBoolean(const char *name, int index, bool defaultValue) const;

  /// Writes the subtree as text: the name indented by level * 4 spaces, the children one level deeper,
  /// then each value as "value: TEXT" indented by level * 4 + 2 spaces.
  void print(FILE *file, int level) const;

 private:
  friend class zivozazor::detail::ConfigAccess;

  /// Puts entry into this entry's sibling list directly after this entry; entry's parent stays as it is.
  void linkEntry(ConfigEntry *entry);
  /// Makes entry a child of this entry, at the head of the child list.
  void addEntry(ConfigEntry *entry);

  int childCount;
  zivozazor::detail::ChildIndex *childIndex;  ///< null while the child list is short or the index failed
};

/// The result of a sub-entry query. The caller deletes it; that frees the array, never the entries, which
/// belong to the tree and live as long as its Config.
class ZIVOZAZOR_API ConfigEntryList {
 public:
  ConfigEntry **entries;  ///< malloc block of entryCount pointers (null when empty)
  int entryCount;         ///< number of entries

  /// Adopts entries, a malloc block of count pointers.
  ConfigEntryList(ConfigEntry **entries, int count);
  ~ConfigEntryList();
  ConfigEntryList(const ConfigEntryList &) = delete;
  ConfigEntryList &operator=(const ConfigEntryList &) = delete;

  int getSize() const { return entryCount; }  ///< The number of entries.
  /// The entry at index; null outside 0 .. getSize() - 1.
  ConfigEntry *getEntry(int index) const;
};

/// One setting of a template: where the value of '/section/token' goes and how it is converted.
struct QV_CFG_TEMPLATE {
  char token[64];      ///< the key, zero-terminated (64 bytes without a terminator are taken whole)
  BYTE type;           ///< CFG_TYPE_*
  char separator;      ///< written after each value of a string list
  DWORD sizeOrMask;    ///< string: buffer size with terminator; flag: the bits to set or clear
  DWORD spare;         ///< not used by the extraction
  void *buffer;        ///< the receiving variable
};

// Types of a template record and the variable at its buffer.
/// LONG: strtol, base 0; trailing text is reported; a number beyond 32 bits is reported and not stored
constexpr BYTE CFG_TYPE_INT32 = 0;
constexpr BYTE CFG_TYPE_STRING = 1;       ///< char[sizeOrMask]: cut to whole characters, terminated
constexpr BYTE CFG_TYPE_STRING_LIST = 2;  ///< char *: a new malloc block of every value + separator
constexpr BYTE CFG_TYPE_END = 3;          ///< ends the template
constexpr BYTE CFG_TYPE_FLAG = 4;         ///< DWORD: sizeOrMask set for yes/true/on/1, else cleared
/// WORD: base 0; trailing text is reported; a number outside 0 .. 65535 is reported and not stored
constexpr BYTE CFG_TYPE_UINT16 = 5;

// Results of QvLoadConfig.
constexpr int CFG_LOAD_OK = 0;         ///< QvLoadConfig: loaded and applied.
constexpr int CFG_LOAD_NO_FILE = 1;    ///< QvLoadConfig: the file cannot be read; no variable changed.
constexpr int CFG_LOAD_BAD_VALUE = 2;  ///< QvLoadConfig: the template reported an invalid or out-of-range number.

/// The owner of a configuration tree. Errors of loading and template extraction are counted and passed to
/// onError, which a program overrides in a class of its own. The destructor is virtual, so that deleting
/// such a Config through a Config pointer destroys all of it.
class ZIVOZAZOR_API Config {
 public:
  /// A tree holding only the root "[root]".
  Config();
  virtual ~Config();
  Config(const Config &) = delete;
  Config &operator=(const Config &) = delete;

  /// The entry at an absolute path such as "/section/key" (names case folded; "/" is the root); null when
  /// path is null, relative, or leads nowhere. Components before the last are compared by their first 255
  /// bytes only.
  ConfigEntry *getEntry(const char *path) const;
  /// The first value of the entry at path; defaultValue when the entry is missing or has no value.
  const char *getValue(const char *path, const char *defaultValue) const;
  /// The first value converted as the ConfigEntry getter of the same name; defaultValue when missing.
  LONG getValueInt(const char *path, LONG defaultValue) const;
  /// The first value as ConfigEntry::getValueUInt reads it; defaultValue when missing.
  DWORD getValueUInt(const char *path, DWORD defaultValue) const;
  /// The first value as ConfigEntry::getValueInt64 reads it; defaultValue when missing.
  INT64 getValueInt64(const char *path, INT64 defaultValue) const;
  /// The first value as ConfigEntry::getValueUInt64 reads it; defaultValue when missing.
  QWORD getValueUInt64(const char *path, QWORD defaultValue) const;
  /// The first value as ConfigEntry::getValueBoolean reads it; defaultValue when missing.
  bool getValueBoolean(const char *path, bool defaultValue) const;
  /// ConfigEntry::getSubEntries of the entry at path; null when path leads nowhere (or memory runs out).
  ConfigEntryList *getSubEntries(const char *path, const char *mask) const;
  /// ConfigEntry::getOrderedSubEntries of the entry at path; null when path leads nowhere.
  ConfigEntryList *getOrderedSubEntries(const char *path, const char *mask) const;

  /// The number of errors reported so far by loading and templates.
  int getErrorCount() const { return errorCount; }
  /// The whole tree in the dump format of ConfigEntry::print.
  void print(FILE *file) const;

  /// The loaders merge into the tree: an entry that exists (case folded) is reused and new values are
  /// appended after the old ones. Problems go through error(). Only regular files are read, without
  /// waiting on a FIFO; one larger than 64 MiB is refused ("Configuration file PATH is larger than N bytes").
  ///
  /// INI-style text; keys before the first header go to the root's child defaultSection (not null), which
  /// is created even when nothing lands in it. A leading UTF-8 byte-order mark is skipped. A physical line
  /// is read in portions of 4094 characters, each counted as a line: the first is read, each further one
  /// reported ("Line too long in configuration file PATH at line N") and skipped. False only when the file
  /// cannot be read ("Cannot open file PATH") or is too large; syntax errors and overlong lines are
  /// reported and skipped, and leave the result true.
  bool loadIniConfig(const char *path, const char *defaultSection);
  /// XML whose top-level element is rootTag (null: "config"; case folded), else nothing is loaded. Entries
  /// carry sourceName (null: "<mem>"). False, with Expat's message and line reported and what was read
  /// kept, when the document is not well formed. A null data or a negative size parses as no bytes.
  bool loadXmlConfigFromMemory(const char *data, int size, const char *sourceName, const char *rootTag);
  /// The file's XML; false without a message when it cannot be read (or is no regular file), false with
  /// one when it is too large.
  bool loadXmlConfig(const char *path, const char *rootTag);
  /// XML ("config" at the top) when the first non-blank byte after any UTF-8 byte-order mark is '<', else
  /// INI. "Cannot open file PATH" and false when it cannot be read or is no regular file (a directory or a
  /// FIFO included).
  bool loadConfig(const char *path, const char *defaultSection);
  /// loadConfig for every entry of the directory, in byte order of the names ("." and ".." left out).
  /// False when the directory cannot be listed (no message) or any entry failed (the rest still load).
  bool loadConfigDirectory(const char *dirPath, const char *defaultSection);

  /// Fills the variables of the template (up to its CFG_TYPE_END record) from '/section/token', taking
  /// each entry's last value; missing keys leave their variable untouched, and so does a number outside
  /// its variable's range ("Number out of range 'VALUE' in configuration file PATH at line N"). True when
  /// this call reported no error. A string list's block is the caller's to free.
  bool parseTemplate(const char *section, QV_CFG_TEMPLATE *cfgTemplate);

 protected:
  /// Counts one error and passes the printf-formatted message, cut to 4095 bytes, to onError.
  void error(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  /// Default: writes the message and a line feed to stderr. Override it to route messages elsewhere.
  virtual void onError(const char *message);

 private:
  friend class zivozazor::detail::ConfigAccess;

  ConfigEntry *root;
  int errorCount;
};

/// Loads path as INI-style text (keys before any header in ".default") and applies the template to section
/// (null or "": ".default"). CFG_LOAD_OK, CFG_LOAD_NO_FILE when the file cannot be read (no variable
/// changed; too large included), or CFG_LOAD_BAD_VALUE when the template reported an invalid or
/// out-of-range number. Errors go to stderr.
ZIVOZAZOR_API int QvLoadConfig(const char *path, const char *section, QV_CFG_TEMPLATE *cfgTemplate);
///@}

#endif  // ZIVOZAZOR_CONFIG_H
