// zivozazor: configuration (nothing is declared here yet).
#ifndef ZIVOZAZOR_CONFIG_H
#define ZIVOZAZOR_CONFIG_H

#include <zivozazor/types.h>

#endif  // ZIVOZAZOR_CONFIG_H
