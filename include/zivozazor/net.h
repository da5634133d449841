// zivozazor: net subsystem.
#ifndef ZIVOZAZOR_NET_H
#define ZIVOZAZOR_NET_H

#include <zivozazor/types.h>

#endif  // ZIVOZAZOR_NET_H
