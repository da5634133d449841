// zivozazor: platform subsystem.
#ifndef ZIVOZAZOR_PLATFORM_H
#define ZIVOZAZOR_PLATFORM_H

#include <zivozazor/types.h>

// ---- Portability layer ----
// (end of Portability layer)

#endif  // ZIVOZAZOR_PLATFORM_H
