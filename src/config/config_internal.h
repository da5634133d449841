// What the parts of the configuration subsystem share and callers do not see.
#ifndef ZIVOZAZOR_SRC_CONFIG_CONFIG_INTERNAL_H
#define ZIVOZAZOR_SRC_CONFIG_CONFIG_INTERNAL_H

#include <zivozazor/config.h>

#include <cstddef>

namespace zivozazor::detail {

// The boolean reading of the getters: "yes", "true", "on" (case folded) or a non-zero 32-bit number.
bool ConfigTextIsTrue(const char *text);

struct EntrySlab;

// Where one load builds its entries: slabs that each hold many entries with their names, so that a tree of
// tens of thousands of entries costs the allocator tens of blocks rather than tens of thousands. Each slab
// counts the entries living in it (and this arena's hold on it while it is the one being filled); the last
// to go frees it. Entries never move, so a slab is never resized.
class EntryArena {
 public:
  EntryArena() = default;
  ~EntryArena();
  EntryArena(const EntryArena &) = delete;
  EntryArena &operator=(const EntryArena &) = delete;

  // bytes (rounded up for a ConfigEntry's alignment) in the current slab or a new one, whose live count it
  // raises and which it stores in *slab; null when memory runs out.
  void *Allocate(size_t bytes, EntrySlab **slab);
  // Called for each entry that Allocate's block held, once the entry is destroyed.
  static void Release(EntrySlab *slab);

 private:
  EntrySlab *current_ = nullptr;
  size_t nextSize_ = 0;
};

// A new entry under parent, or null when memory runs out. Built in arena with its name and (unless it
// shares its parent's) its file name; it is destroyed only by its parent's destructor.
ConfigEntry *NewConfigEntry(EntryArena &arena, const char *name, ConfigEntry *parent, const char *file, int line,
                            int id);
// The child of parent named name, created when there is none; null when memory runs out.
ConfigEntry *FindOrAddEntry(EntryArena &arena, ConfigEntry *parent, const char *name, const char *file, int line,
                            int id);

// Appends text, a malloc block the entry owns from then on, as the entry's last value. False, with the
// values untouched and text still the caller's, when memory runs out.
bool AdoptValue(ConfigEntry *entry, char *text);

// The loaders' view of a Config: its root and its one reporting path.
class ConfigAccess {
 public:
  static ConfigEntry *Root(Config &config) { return config.root; }
  static void Adopt(ConfigEntry *parent, ConfigEntry *entry) { parent->addEntry(entry); }
  // True for an entry that NewConfigEntry built in an arena with its texts.
  static bool TextsInBlock(const ConfigEntry *entry);
  static void Report(Config &config, const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
};

// Configuration files are written by hand and run to kilobytes; the tree made from one costs a few times
// its size in memory. Refusing larger files keeps a hostile or mistaken one (a log, a disk image) from
// costing hundreds of megabytes, while leaving room far beyond any real configuration.
constexpr size_t kMaxConfigFileSize = size_t{64} << 20;

// The length of a UTF-8 byte-order mark at the start of text (3), or 0 when there is none.
inline size_t Utf8BomLength(const char *text, size_t size) {
  return (size >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF') ? 3 : 0;
}

// The whole of the regular file at path (a malloc block the caller frees). Null after reporting "Cannot
// open file PATH" when it cannot be read or is no regular file (a directory, a FIFO: nothing waits on
// one), and after "Configuration file PATH is larger than N bytes" beyond kMaxConfigFileSize. The first
// of these reports is left out when reportCannotOpen is false.
char *ReadConfigFile(Config &config, const char *path, size_t *size, bool reportCannotOpen = true);

// Loads size bytes of INI text into config; entries carry path. False when memory ran out (reported).
bool LoadIniText(Config &config, const char *text, size_t size, const char *path, const char *defaultSection);
// Parses size bytes of XML into config; false when the document is not well formed (reported).
bool LoadXmlText(Config &config, const char *data, size_t size, const char *sourceName, const char *rootTag);

}  // namespace zivozazor::detail

#endif
