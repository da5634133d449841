// zivozazor: network and device I/O (nothing is declared here yet).
#ifndef ZIVOZAZOR_NET_H
#define ZIVOZAZOR_NET_H

#include <zivozazor/types.h>

#endif  // ZIVOZAZOR_NET_H
