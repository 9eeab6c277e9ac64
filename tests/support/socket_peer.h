// The far end of a loopback connection for tests, benchmarks and fuzz targets, written against POSIX
// sockets alone (the engine's own sockets go through the platform layer).
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace socket_peer {

// A connected, non-blocking descriptor on the loopback address, or -1. With `source` (a loopback
// address in host order) the connection leaves from there: a caller that makes many short
// connections can spread them over several addresses, each with its own ports.
inline int Connect(uint16_t port, uint32_t source = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (source != 0) {
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (::bind(fd, (sockaddr*)&from, sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Bytes sent without blocking (0 when the socket is full), -1 on an error.
inline long SendSome(int fd, const void* data, size_t size) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return (long)n;
}

// Bytes received without blocking (0 when none wait), -1 on end of stream or an error.
inline long ReceiveSome(int fd, void* buffer, size_t size) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return n == 0 ? -1 : (long)n;
}

// How the far end finished, once it has: 1 in order (end of stream), 2 with a reset, 0 not yet
// (data waiting are read and dropped).
inline int EndSeen(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        if (n == 0) return 1;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : 2;
    }
}

inline void Close(int fd) {
    ::close(fd);
}

// Closes with a reset instead of an orderly end.
inline void Reset(int fd) {
    linger l = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Descriptors open in this process.
inline int CountOpenDescriptors() {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') count++;
    ::closedir(d);
    return count - 1; // the listing's own descriptor
}

// A monotonic clock in milliseconds, and a pause in microseconds.
inline uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

inline void Nap(unsigned microseconds) {
    usleep(microseconds);
}

} // namespace socket_peer
