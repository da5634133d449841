// zivozazor: log subsystem.
#ifndef ZIVOZAZOR_LOG_H
#define ZIVOZAZOR_LOG_H

#include <zivozazor/types.h>

#endif  // ZIVOZAZOR_LOG_H
