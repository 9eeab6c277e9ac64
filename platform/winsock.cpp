#include "platform/winsock.h"

#include "platform/socket_posix.h"
#include "platform/win32_window.h"
#include "platform/window_internal.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

enum class Phase { Fresh, Listening, Connecting, Connected };

struct Entry {
    Phase phase = Phase::Fresh;
    // Notification: the window and message, the events asked for and those enabled now.
    HWND hwnd = nullptr;
    UINT msg = 0;
    LONG events = 0;
    LONG armed = 0;
    bool parked = false; // the last poll round told nothing; watched again once an event is re-enabled
    bool filled = false; // the last recv filled its buffer: data may remain (looked at at the next read
                         // of the message queue)
    uint64_t generation = 0;
};

std::mutex g_mutex; // guards everything below but the last error
std::map<int, Entry> g_sockets;
int g_startups = 0;
uint64_t g_generation = 0;
std::thread g_poller;
int g_wake[2] = {-1, -1};
std::atomic<bool> g_stop{false};
thread_local int t_lastError = 0;

int Fail(int error) {
    t_lastError = error;
    return SOCKET_ERROR;
}

// The entry of a socket of this layer, or null with the error set. The caller holds g_mutex.
Entry* Find(SOCKET s) {
    if (g_startups == 0) {
        t_lastError = WSANOTINITIALISED;
        return nullptr;
    }
    auto it = s > 0x7FFFFFFF ? g_sockets.end() : g_sockets.find((int)s);
    if (it == g_sockets.end()) {
        t_lastError = WSAENOTSOCK;
        return nullptr;
    }
    return &it->second;
}

// The poller is woken once per round: a wake while one is pending changes nothing, as the round it
// wakes for has not yet looked at the sockets. The caller holds g_mutex.
bool g_wakePending = false;

void WakePoller() {
    if (g_wakePending || g_wake[1] < 0) return;
    g_wakePending = true;
    socket_posix::Wake(g_wake[1]);
}

// Enables events again after the call that re-enables them. The poller is to look again only when it
// has something new to watch (a receive loop calls this once per recv), and only once the program
// reads its message queue again, where what it finds is told: one wake for all the receives between.
bool g_rearmed = false;
// Sockets whose last recv filled its buffer. Whether data remain is looked at once the program reads its
// message queue again: FD_READ is then told at once where they do, as after any receive that leaves
// data, without the poller (which would only find the same); a program that receives again before
// then costs no look.
std::vector<int> g_filled;

void Rearm(Entry* e, LONG events) {
    if (!e->events) return;
    const LONG enabled = e->events & events;
    if ((e->armed & enabled) == enabled && !e->parked) return;
    e->armed |= enabled;
    e->parked = false;
    g_rearmed = true;
}

void Post(int fd, const Entry& e, LONG event, int error) {
    PostMessageA(e.hwnd, e.msg, (WPARAM)fd, WSAMAKESELECTREPLY(event, error));
}

// What a look at a readable connection found (socket_posix::Probe), taken before the poller locks the
// table, so that receives on the program's thread do not wait for it.
struct Looked {
    int probe = -1;
    int error = 0;
};

// One socket's readiness from a poll round. The caller holds g_mutex.
void Report(int fd, Entry& e, const socket_posix::PollEntry& ready, const Looked& looked) {
    bool told = false, spurious = false;
    if (e.phase == Phase::Listening) {
        if ((ready.readable || ready.hangup) && (e.armed & FD_ACCEPT)) {
            e.armed &= ~FD_ACCEPT;
            Post(fd, e, FD_ACCEPT, 0);
            told = true;
        }
    } else if (e.phase == Phase::Connecting) {
        if (ready.writable || ready.hangup) {
            const int error = socket_posix::PendingError(fd);
            e.phase = error ? Phase::Fresh : Phase::Connected;
            if (e.armed & FD_CONNECT) Post(fd, e, FD_CONNECT, error);
            e.armed &= ~FD_CONNECT;
            if (error) e.armed = 0;
            told = true;
        }
    } else if (e.phase == Phase::Connected) {
        if (ready.readable || ready.hangup) {
            const int error = looked.error;
            const int probe = looked.probe;
            if (probe == 1 && (e.armed & FD_READ)) {
                e.armed &= ~FD_READ;
                Post(fd, e, FD_READ, 0);
                told = true;
            } else if (probe == 0 || probe == -2) {
                // The connection ended: FD_CLOSE once, nothing after it.
                if (e.armed & FD_CLOSE) Post(fd, e, FD_CLOSE, probe == 0 ? 0 : error);
                e.armed = 0;
                told = true;
            } else if (probe == -1) {
                spurious = true; // taken by a recv meanwhile
            }
        }
        if (ready.writable && (e.armed & FD_WRITE)) {
            e.armed &= ~FD_WRITE;
            Post(fd, e, FD_WRITE, 0);
            told = true;
        }
    }
    if (!told && !spurious) e.parked = true;
}

void PollerLoop() {
    std::vector<socket_posix::PollEntry> entries;
    std::vector<std::pair<int, uint64_t>> ids;
    std::vector<Looked> looks;
    std::vector<char> connected;
    while (!g_stop.load()) {
        entries.clear();
        ids.clear();
        connected.clear();
        {
            std::lock_guard<std::mutex> guard(g_mutex);
            g_wakePending = false; // what a wake was for is seen from here on
            for (auto& [fd, e] : g_sockets) {
                if (!e.events || e.parked) continue;
                socket_posix::PollEntry p = {fd, false, false, false, false, false};
                if (e.phase == Phase::Listening) {
                    p.wantRead = (e.armed & FD_ACCEPT) != 0;
                } else if (e.phase == Phase::Connecting) {
                    p.wantWrite = true;
                } else if (e.phase == Phase::Connected) {
                    p.wantRead = (e.armed & (FD_READ | FD_CLOSE)) != 0;
                    p.wantWrite = (e.armed & FD_WRITE) != 0;
                }
                if (!p.wantRead && !p.wantWrite) continue;
                entries.push_back(p);
                ids.push_back({fd, e.generation});
                connected.push_back(e.phase == Phase::Connected);
            }
        }
        if (!socket_posix::Poll(entries.data(), entries.size(), g_wake[0], 1000)) continue;
        socket_posix::DrainWake(g_wake[0]);
        // What a readable connection holds is looked at before the lock: data, its end, or nothing
        // (taken meanwhile). A descriptor closed meanwhile answers nothing true; its entry is passed
        // over below.
        looks.assign(entries.size(), Looked{});
        for (size_t i = 0; i < entries.size(); i++)
            if (connected[i] && (entries[i].readable || entries[i].hangup))
                looks[i].probe = socket_posix::Probe(entries[i].fd, &looks[i].error);
        std::lock_guard<std::mutex> guard(g_mutex);
        for (size_t i = 0; i < entries.size(); i++) {
            const socket_posix::PollEntry& p = entries[i];
            if (!p.readable && !p.writable && !p.hangup) continue;
            auto it = g_sockets.find(ids[i].first);
            // Closed (or closed and reused) while polling: nothing is told about it.
            if (it == g_sockets.end() || it->second.generation != ids[i].second || !it->second.events)
                continue;
            Report(it->first, it->second, p, looks[i]);
        }
    }
}

} // namespace

void PlatformWakeSocketPoller() {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_filled.empty()) {
        // Those a later receive did not drain are looked at without the lock, each socket's entry then
        // found again (it may have been closed meanwhile).
        std::vector<int> filled;
        for (int fd : g_filled) {
            auto it = g_sockets.find(fd);
            if (it != g_sockets.end() && it->second.filled) filled.push_back(fd);
        }
        g_filled.clear();
        lock.unlock();
        std::vector<Looked> looks(filled.size());
        for (size_t i = 0; i < filled.size(); i++)
            looks[i].probe = socket_posix::Probe(filled[i], &looks[i].error);
        lock.lock();
        for (size_t i = 0; i < filled.size(); i++) {
            auto it = g_sockets.find(filled[i]);
            if (it == g_sockets.end() || !it->second.filled) continue;
            Entry& e = it->second;
            e.filled = false;
            if (looks[i].probe == 1 && e.phase == Phase::Connected && (e.events & FD_READ)) {
                e.armed &= ~FD_READ;
                Post(filled[i], e, FD_READ, 0);
            } else {
                Rearm(&e, FD_READ);
            }
        }
    }
    if (!g_rearmed) return;
    g_rearmed = false;
    WakePoller();
}

namespace {

// The caller holds g_mutex.
bool StartPoller() {
    if (g_poller.joinable()) return true;
    if (!socket_posix::MakeWakePipe(g_wake)) return false;
    g_wakePending = false;
    g_stop = false;
    g_poller = std::thread(PollerLoop);
    return true;
}

SOCKET AddSocket(int fd, Phase phase) {
    Entry e;
    e.phase = phase;
    e.generation = ++g_generation;
    g_sockets[fd] = e;
    return (SOCKET)fd;
}

} // namespace

int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (!data) return WSAEFAULT;
    if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    data->wVersion = LOBYTE(versionRequested) >= 2 ? MAKEWORD(2, 2) : versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    std::lock_guard<std::mutex> guard(g_mutex);
    g_startups++;
    return 0;
}

int WINAPI WSACleanup() {
    std::thread poller;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_startups == 0) return Fail(WSANOTINITIALISED);
        if (--g_startups > 0) return 0;
        // The last user: every socket still open is closed, the poller ends.
        for (auto& entry : g_sockets)
            socket_posix::Close(entry.first);
        g_sockets.clear();
        g_filled.clear();
        g_stop = true;
        WakePoller();
        poller = std::move(g_poller);
    }
    if (poller.joinable()) poller.join();
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_poller.joinable()) {
        for (int& fd : g_wake) {
            if (fd >= 0) socket_posix::Close(fd);
            fd = -1;
        }
    }
    return 0;
}

int WINAPI WSAGetLastError() {
    return t_lastError;
}

void WINAPI WSASetLastError(int error) {
    t_lastError = error;
}

SOCKET WINAPI socket(int af, int type, int protocol) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_startups == 0) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
    if (af != AF_INET) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP))
        return Fail(WSAEOPNOTSUPP), INVALID_SOCKET;
    int error = 0;
    const int fd = socket_posix::OpenStream(&error);
    if (fd < 0) return Fail(error), INVALID_SOCKET;
    return AddSocket(fd, Phase::Fresh);
}

static bool ReadAddress(const struct sockaddr* name, int nameLen, const sockaddr_in** out) {
    if (!name || nameLen < (int)sizeof(sockaddr_in)) return Fail(WSAEFAULT), false;
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(name);
    if (in->sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT), false;
    *out = in;
    return true;
}

int WINAPI bind(SOCKET s, const struct sockaddr* name, int nameLen) {
    std::lock_guard<std::mutex> guard(g_mutex);
    const sockaddr_in* in;
    if (!Find(s) || !ReadAddress(name, nameLen, &in)) return SOCKET_ERROR;
    int error = 0;
    if (socket_posix::Bind((int)s, in->sin_addr.S_un.S_addr, in->sin_port, &error) < 0) return Fail(error);
    return 0;
}

int WINAPI listen(SOCKET s, int backlog) {
    std::lock_guard<std::mutex> guard(g_mutex);
    Entry* e = Find(s);
    if (!e) return SOCKET_ERROR;
    if (e->phase == Phase::Connected || e->phase == Phase::Connecting) return Fail(WSAEISCONN);
    int error = 0;
    if (socket_posix::Listen((int)s, backlog > 4096 ? 4096 : backlog, &error) < 0) return Fail(error);
    e->phase = Phase::Listening;
    e->parked = false;
    WakePoller();
    return 0;
}

int WINAPI connect(SOCKET s, const struct sockaddr* name, int nameLen) {
    // The call may block (a socket without notification), so the lock is not held across it.
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        Entry* e = Find(s);
        const sockaddr_in* in;
        if (!e || !ReadAddress(name, nameLen, &in)) return SOCKET_ERROR;
        if (e->phase != Phase::Fresh) return Fail(e->phase == Phase::Listening ? WSAEINVAL : WSAEISCONN);
        e->phase = Phase::Connecting;
    }
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(name);
    int error = 0;
    const int r = socket_posix::Connect((int)s, in->sin_addr.S_un.S_addr, in->sin_port, &error);
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_sockets.find((int)s);
    if (it == g_sockets.end()) return Fail(WSAENOTSOCK);
    Entry& e = it->second;
    if (r == 0) {
        e.phase = Phase::Connected;
        if (e.events & FD_CONNECT) Post((int)s, e, FD_CONNECT, 0);
        e.armed &= ~FD_CONNECT;
    } else if (error != WSAEWOULDBLOCK) {
        e.phase = Phase::Fresh;
        return Fail(error);
    }
    e.parked = false;
    WakePoller();
    return r == 0 ? 0 : Fail(WSAEWOULDBLOCK);
}

SOCKET WINAPI accept(SOCKET s, struct sockaddr* addr, int* addrLen) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        Entry* e = Find(s);
        if (!e) return INVALID_SOCKET;
        if (e->phase != Phase::Listening) return Fail(WSAEINVAL), INVALID_SOCKET;
        if (addr && (!addrLen || *addrLen < (int)sizeof(sockaddr_in))) return Fail(WSAEFAULT), INVALID_SOCKET;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    int error = 0;
    const int fd = socket_posix::Accept((int)s, &address, &port, &error); // may block without notification
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_sockets.find((int)s);
    if (it != g_sockets.end()) Rearm(&it->second, FD_ACCEPT);
    if (fd < 0) return Fail(error), INVALID_SOCKET;
    SOCKET result = AddSocket(fd, Phase::Connected);
    if (it != g_sockets.end() && it->second.events) {
        // The new socket is notified as the listening one was.
        Entry& fresh = g_sockets[fd];
        fresh.hwnd = it->second.hwnd;
        fresh.msg = it->second.msg;
        fresh.events = it->second.events;
        fresh.armed = fresh.events & ~(FD_ACCEPT | FD_CONNECT);
        socket_posix::SetNonBlocking(fd);
        WakePoller();
    }
    if (addr) {
        sockaddr_in* out = reinterpret_cast<sockaddr_in*>(addr);
        std::memset(out, 0, sizeof *out);
        out->sin_family = AF_INET;
        out->sin_port = port;
        out->sin_addr.S_un.S_addr = address;
        *addrLen = (int)sizeof(sockaddr_in);
    }
    return result;
}

int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLen) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!Find(s)) return SOCKET_ERROR;
    if (!name || !nameLen || *nameLen < (int)sizeof(sockaddr_in)) return Fail(WSAEFAULT);
    uint32_t address = 0;
    uint16_t port = 0;
    int error = 0;
    if (socket_posix::LocalName((int)s, &address, &port, &error) < 0) return Fail(error);
    sockaddr_in* out = reinterpret_cast<sockaddr_in*>(name);
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = port;
    out->sin_addr.S_un.S_addr = address;
    *nameLen = (int)sizeof(sockaddr_in);
    return 0;
}

int WINAPI recv(SOCKET s, char* buffer, int len, int flags) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        Entry* e = Find(s);
        if (!e) return SOCKET_ERROR;
        if (e->phase != Phase::Connected) return Fail(WSAENOTCONN);
        if (len < 0 || (!buffer && len > 0)) return Fail(WSAEFAULT);
        if (flags & ~(MSG_OOB | MSG_PEEK)) return Fail(WSAEOPNOTSUPP);
    }
    int error = 0;
    const long n = socket_posix::Receive((int)s, buffer, (size_t)len, flags, &error);
    const bool filled = n > 0 && n == len && !(flags & (MSG_OOB | MSG_PEEK));
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_sockets.find((int)s);
    if (it != g_sockets.end()) {
        Entry& e = it->second;
        if (filled && (e.events & FD_READ)) {
            if (!e.filled) g_filled.push_back((int)s);
            e.filled = true;
        } else {
            e.filled = false;
            Rearm(&e, FD_READ | ((flags & MSG_OOB) ? FD_OOB : 0));
        }
    }
    return n < 0 ? Fail(error) : (int)n;
}

int WINAPI send(SOCKET s, const char* buffer, int len, int flags) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        Entry* e = Find(s);
        if (!e) return SOCKET_ERROR;
        if (e->phase != Phase::Connected) return Fail(WSAENOTCONN);
        if (len < 0 || (!buffer && len > 0)) return Fail(WSAEFAULT);
        if (flags & ~MSG_OOB) return Fail(WSAEOPNOTSUPP);
    }
    int error = 0;
    const long n = socket_posix::Transmit((int)s, buffer, (size_t)len, flags, &error);
    // A short send means the socket is full, as a send that would block does: FD_WRITE tells when
    // there is room again.
    if (n >= len) return (int)n;
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_sockets.find((int)s);
    if (it != g_sockets.end() && (n >= 0 || error == WSAEWOULDBLOCK)) Rearm(&it->second, FD_WRITE);
    return n >= 0 ? (int)n : Fail(error);
}

int WINAPI closesocket(SOCKET s) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!Find(s)) return SOCKET_ERROR;
    // Unregistered at once: the poller checks the table under the same lock before it posts.
    g_sockets.erase((int)s);
    socket_posix::Close((int)s);
    WakePoller();
    return 0;
}

int WINAPI WSAAsyncSelect(SOCKET s, HWND hwnd, UINT msg, LONG events) {
    std::lock_guard<std::mutex> guard(g_mutex);
    Entry* e = Find(s);
    if (!e) return SOCKET_ERROR;
    if (events != 0 && !hwnd) return Fail(WSAEINVAL);
    if (events != 0 && !StartPoller()) return Fail(WSAENOBUFS);
    socket_posix::SetNonBlocking((int)s);
    e->hwnd = events ? hwnd : nullptr;
    e->msg = events ? msg : 0;
    e->events = events;
    e->armed = events;
    e->parked = false;
    e->generation = ++g_generation; // nothing of an earlier registration is told after this
    WakePoller();
    return 0;
}

u_short WINAPI htons(u_short value) {
    return (u_short)__builtin_bswap16(value);
}
u_short WINAPI ntohs(u_short value) {
    return (u_short)__builtin_bswap16(value);
}
DWORD WINAPI htonl(DWORD value) {
    return __builtin_bswap32(value);
}
DWORD WINAPI ntohl(DWORD value) {
    return __builtin_bswap32(value);
}
