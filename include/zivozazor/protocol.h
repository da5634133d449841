// zivozazor: protocol subsystem.
#ifndef ZIVOZAZOR_PROTOCOL_H
#define ZIVOZAZOR_PROTOCOL_H

#include <zivozazor/types.h>

#endif  // ZIVOZAZOR_PROTOCOL_H
