/*
 * Wraps the POSIX calls for IPv4 TCP sockets so that each answers as its WinSock counterpart
 * would. Every failure passes errno through Failed, which turns it into a WinSock code written to
 * *error and answers -1. Interrupted calls are retried, and descriptors are made close-on-exec.
 * Poll watches the caller's sockets together with the read end of a non-blocking pipe, so another
 * thread can end a wait by calling Wake; the woken side then empties the pipe with DrainWake.
 */
#include "platform/socket_posix.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace socket_posix {

namespace {

// errno as the WinSock code a Windows program would see.
int ToWsa(int e) {
    // Any errno not listed gets the same code as EINVAL. EAGAIN and EINPROGRESS share one code, so
    // a non-blocking connect still in progress reads as a would-block.
    switch (e) {
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EAGAIN:
    case EINPROGRESS:
        return 10035;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EMSGSIZE:
        return 10040;
    case EOPNOTSUPP:
        return 10045;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
    case EPIPE:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTUNREACH:
        return 10065;
    default:
        return 10022;
    }
}

// This reads errno, so it must run before anything else can change errno. It answers -1 so that
// callers can return it directly.
int Failed(int* error) {
    *error = ToWsa(errno);
    return -1;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // The port and address are stored as given, with no byte swap, because callers already pass
    // them in network order.
    a.sin_port = port;
    a.sin_addr.s_addr = address;
    return a;
}

} // namespace

int OpenStream(int* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? Failed(error) : fd;
}

int Bind(int fd, uint32_t address, uint16_t port, int* error) {
    sockaddr_in a = MakeAddress(address, port);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(fd, (const sockaddr*)&a, sizeof a) < 0 ? Failed(error) : 0;
}

int Listen(int fd, int backlog, int* error) {
    return ::listen(fd, backlog) < 0 ? Failed(error) : 0;
}

int Connect(int fd, uint32_t address, uint16_t port, int* error) {
    sockaddr_in a = MakeAddress(address, port);
    if (::connect(fd, (const sockaddr*)&a, sizeof a) == 0) return 0;
    // On a non-blocking socket EINPROGRESS takes this path and becomes the would-block code.
    if (errno != EINTR) return Failed(error);
    // A signal broke into a blocking connect; the connection goes on regardless, so wait for its
    // outcome as the call would have (a blocking connect on Windows never ends early).
    pollfd p = {fd, POLLOUT, 0};
    int r;
    do {
        // There is no timeout, and the wait is retried on EINTR. POLLOUT reports the connect's end
        // whether it succeeded or failed.
        r = ::poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Failed(error);
    int result = 0;
    socklen_t len = sizeof result;
    // SO_ERROR holds the connect's outcome. A nonzero value is put into errno so that Failed maps
    // it like any other error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &len) < 0) return Failed(error);
    if (result == 0) return 0;
    errno = result;
    return Failed(error);
}

int Accept(int fd, uint32_t* address, uint16_t* port, int* error) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    int s;
    do {
        // The length is reset on each retry because accept4 writes back into it.
        len = sizeof a;
        s = ::accept4(fd, (sockaddr*)&a, &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return Failed(error);
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
    return s;
}

int LocalName(int fd, uint32_t* address, uint16_t* port, int* error) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (::getsockname(fd, (sockaddr*)&a, &len) < 0) return Failed(error);
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
    return 0;
}

long Receive(int fd, void* buffer, size_t size, int flags, int* error) {
    // Only bits 1 and 2 of flags are mapped; any other bits are ignored.
    const int f = ((flags & 1) ? MSG_OOB : 0) | ((flags & 2) ? MSG_PEEK : 0);
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, f);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Failed(error) : (long)n;
}

long Transmit(int fd, const void* buffer, size_t size, int flags, int* error) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. EPIPE
    // maps to the same code as ECONNRESET.
    const int f = MSG_NOSIGNAL | ((flags & 1) ? MSG_OOB : 0);
    ssize_t n;
    do {
        n = ::send(fd, buffer, size, f);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Failed(error) : (long)n;
}

void Close(int fd) {
    ::close(fd);
}

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int PendingError(int fd) {
    int e = 0;
    socklen_t len = sizeof e;
    // If getsockopt itself fails, its own errno is reported as the pending error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) < 0) e = errno;
    return e ? ToWsa(e) : 0;
}

int Probe(int fd, int* error) {
    char c;
    ssize_t n;
    do {
        // MSG_PEEK leaves the byte queued. MSG_DONTWAIT keeps even a blocking socket from waiting.
        n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return 1;
    if (n == 0) return 0;
    // A plain "nothing yet" leaves *error untouched.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    *error = ToWsa(errno);
    return -2;
}

bool Poll(PollEntry* entries, size_t count, int wakeFd, int timeoutMs) {
    // Slot 0 holds the wake descriptor, so entry i sits at slot i + 1. poll skips a negative fd
    // and leaves its revents at 0.
    std::vector<pollfd> fds(count + 1);
    fds[0] = {wakeFd, POLLIN, 0};
    for (size_t i = 0; i < count; i++) {
        short events =
            (short)((entries[i].wantRead ? POLLIN | POLLRDHUP : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        fds[i + 1] = {entries[i].fd, events, 0};
    }
    int r;
    do {
        r = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (r < 0 && errno == EINTR);
    // On failure the entries' answers keep their old values. The wake slot's revents is never
    // read; the caller drains the pipe itself.
    if (r < 0) return false;
    for (size_t i = 0; i < count; i++) {
        const short re = fds[i + 1].revents;
        entries[i].readable = (re & (POLLIN | POLLRDHUP)) != 0;
        entries[i].writable = (re & POLLOUT) != 0;
        entries[i].hangup = (re & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

bool MakeWakePipe(int fds[2]) {
    // Both ends are non-blocking, so Wake never blocks and DrainWake stops once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) return false;
    return true;
}

void Wake(int writeFd) {
    const char c = 1;
    ssize_t n = ::write(writeFd, &c, 1);
    (void)n; // a full pipe already wakes the poller
}

void DrainWake(int readFd) {
    char buffer[64];
    // The loop ends when read answers 0 or -1, which is EAGAIN once the pipe is empty.
    while (::read(readFd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace socket_posix
