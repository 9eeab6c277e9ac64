// Layer-internal: the POSIX socket calls behind the WinSock stand-in. Failures answer -1 and a WinSock
// error code through *error; addresses and ports are in network order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace socket_posix {

int OpenStream(int* error);
int Bind(int fd, uint32_t address, uint16_t port, int* error);
int Listen(int fd, int backlog, int* error);
// A connection that cannot complete at once on a non-blocking socket answers WSAEWOULDBLOCK.
int Connect(int fd, uint32_t address, uint16_t port, int* error);
int Accept(int fd, uint32_t* address, uint16_t* port, int* error);
int LocalName(int fd, uint32_t* address, uint16_t* port, int* error);
long Receive(int fd, void* buffer, size_t size, int flags, int* error); // flags: 1 out-of-band, 2 peek
long Transmit(int fd, const void* buffer, size_t size, int flags, int* error);
void Close(int fd);
void SetNonBlocking(int fd);
// The socket's pending error (SO_ERROR) as a WinSock code, 0 when none.
int PendingError(int fd);
// Without blocking: 1 when data wait, 0 when the peer closed in order, -1 when nothing is there yet,
// -2 on a connection error (*error set).
int Probe(int fd, int* error);

struct PollEntry {
    int fd; // negative: not watched
    bool wantRead, wantWrite;
    bool readable, writable, hangup; // answers
};
// Waits until an entry is ready or the wake descriptor is written; false when poll itself failed.
bool Poll(PollEntry* entries, size_t count, int wakeFd, int timeoutMs);
bool MakeWakePipe(int fds[2]);
void Wake(int writeFd);
void DrainWake(int readFd);

} // namespace socket_posix
