// zivozazor: core subsystem.
#ifndef ZIVOZAZOR_CORE_H
#define ZIVOZAZOR_CORE_H

#include <zivozazor/types.h>

class DAZOMessage;

// ---- Dynamic string ----
// (end of Dynamic string)

// ---- String list and string map ----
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
