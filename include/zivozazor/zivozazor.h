/// \file
/// \brief zivozazor: the whole public interface; it includes every header of the library.
#ifndef ZIVOZAZOR_ZIVOZAZOR_H
#define ZIVOZAZOR_ZIVOZAZOR_H

#include <zivozazor/types.h>
#include <zivozazor/platform.h>
#include <zivozazor/util.h>
#include <zivozazor/core.h>
#include <zivozazor/crypto.h>
#include <zivozazor/config.h>
#include <zivozazor/log.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#endif  // ZIVOZAZOR_ZIVOZAZOR_H
