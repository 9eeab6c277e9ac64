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
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace socket_peer {

// A monotonic clock in milliseconds, and a pause in microseconds.
inline uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

inline void Nap(unsigned microseconds) {
    usleep(microseconds);
}

// A connected, non-blocking descriptor on the loopback address, or -1 with errno saying why. With
// `source` (a loopback address in host order) the connection leaves from there: a caller that makes
// many short connections can spread them over several addresses, each with its own ports.
// The connection is started without blocking and waited for (10 s at most): a blocking connect that a
// signal interrupts (a fuzzer's timer, for one) fails with EINTR while the kernel goes on making the
// connection, so the wait goes on through signals instead.
inline int Connect(uint16_t port, uint32_t source = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const auto fail = [fd] {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    };
    if (source != 0) {
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (::bind(fd, (sockaddr*)&from, sizeof from) != 0) return fail();
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    if (errno != EINPROGRESS) return fail();
    const uint64_t limit = NowMs() + 10000;
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= limit) {
            errno = ETIMEDOUT;
            return fail();
        }
        pollfd p = {fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, (int)(limit - now));
        if (ready < 0 && errno != EINTR) return fail();
        if (ready > 0) break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail();
    if (error != 0) {
        errno = error;
        return fail();
    }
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

} // namespace socket_peer
