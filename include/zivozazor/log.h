// zivozazor: the process-wide log writer (nothing is declared here yet).
#ifndef ZIVOZAZOR_LOG_H
#define ZIVOZAZOR_LOG_H

#include <zivozazor/types.h>

#endif  // ZIVOZAZOR_LOG_H
