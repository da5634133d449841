// Waiting for a descriptor (a socket, a terminal) to become ready, with a time-out in milliseconds. poll,
// not select, so that descriptors above FD_SETSIZE work.
#ifndef ZIVOZAZOR_SRC_PLATFORM_SOCKET_WAIT_H
#define ZIVOZAZOR_SRC_PLATFORM_SOCKET_WAIT_H

#include <zivozazor/types.h>

namespace zivozazor::detail {

// What a wait may watch for; kWaitError is only ever reported, never needed in the request.
enum : unsigned { kWaitRead = 1, kWaitWrite = 2, kWaitError = 4 };

// Waits until fd is ready for what events asks (kWaitRead, kWaitWrite or both) or timeoutMs passes;
// 0xFFFFFFFF waits without limit, 0 only polls. Returns 1 when ready, 0 when the time passed, -1 when the
// wait itself failed (errno set). On 1, *ready (when not null) holds what fd is ready for; an error or
// hang-up condition counts as ready, with kWaitError added, so that the caller's next call reports it.
// A signal does not end the wait early: it goes on for the time that remains, on the monotonic clock.
int WaitForDescriptor(int fd, unsigned events, DWORD timeoutMs, unsigned *ready = nullptr);

}  // namespace zivozazor::detail

#endif
