// Raw IPv4 ICMP sockets: opening one needs the right to open raw sockets (root or CAP_NET_RAW).
#ifndef ZIVOZAZOR_SRC_PLATFORM_RAW_SOCKET_H
#define ZIVOZAZOR_SRC_PLATFORM_RAW_SOCKET_H

#include <zivozazor/types.h>

#include <sys/types.h>

namespace zivozazor::detail {

// A raw IPv4 socket for ICMP, or -1 (errno set). It receives every ICMP packet the host gets, each with
// its IP header in front; what it sends gets an IP header from the system. Close it with CloseDescriptor.
int OpenIcmpRawSocket();

// Sends size bytes of ICMP message to the IPv4 address (network byte order). The bytes sent, or -1.
ssize_t SendIcmpTo(int fd, const void *message, size_t size, DWORD address);

// Receives one waiting packet into buffer (a longer packet is cut to size) without blocking. The bytes
// received, or -1 (EAGAIN when none waits).
ssize_t ReceivePacket(int fd, void *buffer, size_t size);

// Closes a descriptor; -1 is ignored.
void CloseDescriptor(int fd);

}  // namespace zivozazor::detail

#endif
