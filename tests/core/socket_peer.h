// Test helper: the far end of a loopback connection, written against POSIX sockets alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace socket_peer {

// A connected, non-blocking descriptor, or -1.
int Connect(uint16_t port);
// Bytes sent without blocking (0 when the socket is full), -1 on an error.
long SendSome(int fd, const void* data, size_t size);
// Bytes received without blocking (0 when none wait), -1 on end of stream or an error.
long ReceiveSome(int fd, void* buffer, size_t size);
void Close(int fd);
// Closes with a reset instead of an orderly end.
void Reset(int fd);
// Descriptors open in this process.
int CountOpenDescriptors();
// A monotonic clock in milliseconds, and a pause in microseconds.
uint64_t NowMs();
void Nap(unsigned microseconds);

} // namespace socket_peer
