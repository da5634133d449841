// zivozazor: crypto subsystem.
#ifndef ZIVOZAZOR_CRYPTO_H
#define ZIVOZAZOR_CRYPTO_H

#include <zivozazor/types.h>

// ---- ICE cipher and stored passwords ----
// (end of ICE cipher and stored passwords)

#endif  // ZIVOZAZOR_CRYPTO_H
