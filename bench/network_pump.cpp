// The network layer's share of a frame: one PumpNetworkMessages call (then the program takes what
// arrived), against peers in a child process over loopback: a peer streaming large frames, a flood of
// empty frames, 64 peers each sending a small frame every frame, 256 idle connections, 200 peers each
// sending whole frames ten times a second (alone, and beside a peer each second that leaves holding
// part of a frame), two peers each sending one 256 MiB frame (still arriving throughout), 4,000 peers
// arriving at once and leaving at once, 4,000 peers each holding one byte of an unfinished frame, two
// peers leaving while they hold 256 MiB of unfinished frames each, 400 peers each growing a frame at
// 50 KiB/s beside a client whose small frames the program echoes, and 200 peers streaming frames as
// fast as they are taken (of 64 KiB, or of lengths around the storage's block edges, every byte
// checked). Reported per pump, frames
// paced at 60 Hz: its wall time (mean, and the worst), the CPU of this whole process per frame (the pump and
// the socket layer's poller thread; the peers run in a child process), what the program received, and for the
// huge frames what had arrived of them and the process's peak resident memory; the tracked memory the held
// bytes cost; how long the memory of the peers that left took to come back; the client's echo times; what the
// streaming peers got taken per second; and the machine's load average. Apart from the pumps: the memory the
// process keeps resident after peers left in turns inside large frames and the network was shut down, and
// after a burst of large frames was taken (run those cases alone: what came before them counts in the
// figures); and what peers holding part of a frame cost against what they hold.
//
// Every case also counts the mappings that the program made and gave back while measured (the pages
// the network's storage takes from the system and returns to it), and the streaming and steady cases
// from their 4th second on. With QUILLORN_BENCH_NO_LARGE_PAGES=1 the process runs with transparent large
// pages turned off (as on a machine set to "never"); with QUILLORN_BENCH_BUSY_LOOPS=N the measured pumps of
// the BM_Pump cases run beside N processes that spin (the machine busy with other work; their CPU is
// not counted).
#include "core/handle_table.h"
#include "core/network.h"
#include "core/tracked_memory.h"
#include "tests/support/socket_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The mappings the program makes and gives back, counted where every one is made: this program's own
// mmap and munmap stand in front of the C library's. A mapping counts once made, and as given back when
// what is left of it (its ends trimmed off meanwhile, as a mapping aligned to a large page has) is
// unmapped whole. Mappings under 64 KiB are not counted (none of them is storage).
namespace mapping_count {
struct Region {
    uintptr_t start, length;
};
constexpr size_t kSmallest = 64 << 10;
constexpr int kRegions = 1 << 16;
std::mutex lock;
Region regions[kRegions];
int live = 0;
std::atomic<int64_t> made{0}, givenBack{0};
} // namespace mapping_count

extern "C" void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    const long got = syscall(SYS_mmap, at, length, protection, flags, fd, offset);
    if (got == -1 || length < mapping_count::kSmallest) return reinterpret_cast<void*>(got);
    std::lock_guard<std::mutex> guard(mapping_count::lock);
    if (mapping_count::live < mapping_count::kRegions)
        mapping_count::regions[mapping_count::live++] = {(uintptr_t)got, length};
    mapping_count::made++;
    return reinterpret_cast<void*>(got);
}

extern "C" int munmap(void* at, size_t length) noexcept {
    const int result = (int)syscall(SYS_munmap, at, length);
    if (result != 0) return result;
    const uintptr_t from = (uintptr_t)at, to = from + length;
    std::lock_guard<std::mutex> guard(mapping_count::lock);
    for (int i = 0; i < mapping_count::live; i++) {
        mapping_count::Region& r = mapping_count::regions[i];
        if (from < r.start || to > r.start + r.length) continue;
        if (from == r.start && length == r.length) {
            mapping_count::givenBack++;
            r = mapping_count::regions[--mapping_count::live];
        } else if (from == r.start) {
            r.start = to, r.length -= length; // its head trimmed off
        } else if (to == r.start + r.length) {
            r.length -= length; // its tail
        }
        break;
    }
    return result;
}

namespace {

// With QUILLORN_BENCH_NO_LARGE_PAGES=1 the process (and the peers' process, forked from it) takes no
// transparent large pages, whatever it asks for.
const bool g_largePagesOff = [] {
    const char* off = std::getenv("QUILLORN_BENCH_NO_LARGE_PAGES");
    return off && std::strcmp(off, "1") == 0 && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
}();

// N processes that spin until stopped, so that a case is measured on a busy machine.
class BusyLoops {
  public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; i++) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

  private:
    std::vector<pid_t> pids_;
};

int BusyLoopsFromEnvironment() {
    const char* n = std::getenv("QUILLORN_BENCH_BUSY_LOOPS");
    return n ? std::max(0, std::atoi(n)) : 0;
}

// The mappings made and given back since a reading was taken.
struct MappingReading {
    int64_t made = mapping_count::made, givenBack = mapping_count::givenBack;
};

void CountMappings(benchmark::State& state, const MappingReading& from, const char* suffix = "") {
    state.counters[std::string("mappings_made") + suffix] = (double)(mapping_count::made - from.made);
    state.counters[std::string("mappings_given_back") + suffix] =
        (double)(mapping_count::givenBack - from.givenBack);
}

// The labels every case carries: large pages off or not, and the busy loops beside it.
void CountSetting(benchmark::State& state, int busyLoops) {
    state.counters["large_pages_off"] = g_largePagesOff ? 1 : 0;
    state.counters["busy_loops"] = busyLoops;
}

enum class Peer {
    Stream,
    EmptyFlood,
    Chatty,
    Idle,
    HugeFrames,
    ArriveAndLeave,
    HoldAByte,
    LeaveHolding,
    Grow,
    ManyStreams,
    EdgeStreams,
    SteadyFrames,
    SteadyBesideLeavers
};

constexpr uint32_t kHugeFrame = 256u << 20;
constexpr int kCrowd = 4000;
// A frame that a peer holding a byte has begun; the frames that grow slowly, and what each grows by
// every 10 ms (50 KiB/s); the echo client's frames, one every 100 ms.
constexpr uint32_t kHeldFrame = 1000;
constexpr uint32_t kGrowingFrame = 0x7FFF0000u;
constexpr size_t kGrowthPer10ms = 512;
constexpr int kGrowers = 400;
constexpr size_t kEchoPayload = 32;
// Many peers streaming at once: frames of 64 KiB, or of lengths at and around the storage's block
// edges (each connection starts at its own place in the list); their bytes are checked.
constexpr int kStreamers = 200;
constexpr uint32_t kStreamFrame = 64 << 10;
constexpr uint32_t kEdgeLengths[] = {255, 256, 257, 32767, 32768, 32769, 65535, 65536, 65537, 131071, 131072};

// Peers sending whole frames of 1 to 32 KiB ten times a second, as a server's clients do; beside them
// a peer each second that sends this much of a frame a byte longer and leaves.
constexpr int kSteadyPeers = 200;
constexpr uint32_t kLeaverHeld = 256 << 10;

uint32_t StreamFrameLength(Peer kind, int connection, uint64_t frame) {
    if (kind != Peer::EdgeStreams) return kStreamFrame;
    constexpr size_t n = sizeof kEdgeLengths / sizeof kEdgeLengths[0];
    return kEdgeLengths[(frame + (uint64_t)connection) % n];
}

// Byte `at` of a streamed frame.
uint8_t StreamByte(int connection, uint64_t frame, uint32_t at) {
    return (uint8_t)(frame * 31 + (uint64_t)connection * 7 + at + (at >> 8));
}

// Two descriptors a connection when both ends are in one process; a crowd needs more than the default.
void RaiseDescriptorLimit() {
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

// A byte range sent whole on a non-blocking descriptor; false once the connection is gone.
bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const long n = socket_peer::SendSome(fd, data, size);
        if (n < 0) return false;
        if (n == 0) socket_peer::Nap(100);
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// In the peers' process: makes the connections, then writes a byte on `ready`; the process ends when
// either fails.
std::vector<int> ConnectPeers(int connections, uint16_t port, int ready) {
    RaiseDescriptorLimit();
    std::vector<int> fds;
    for (int i = 0; i < connections; i++) {
        const int fd = socket_peer::Connect(port);
        if (fd < 0) _exit(1);
        fds.push_back(fd);
    }
    const char one = 1;
    if (write(ready, &one, 1) != 1) _exit(1);
    return fds;
}

// `ready` is written once every connection is made; peers that leave holding data wait for a byte on
// `go` first.
[[noreturn]] void RunPeer(Peer kind, int connections, uint16_t port, int ready, int go) {
    const std::vector<int> fds = ConnectPeers(connections, port, ready);
    std::vector<uint8_t> block;
    if (kind == Peer::Stream) {
        // 16 KiB frames, 256 MiB at most.
        block.assign(4 + (16 << 10), 0x5A);
        const uint32_t n = 16 << 10;
        std::memcpy(block.data(), &n, 4);
        for (int f = 0; f < 16384 && SendAll(fds[0], block.data(), block.size()); f++) {
        }
    } else if (kind == Peer::EmptyFlood) {
        block.assign(16 << 10, 0); // 4,096 empty frames a block, 262,144 in all
        for (int i = 0; i < 64 && SendAll(fds[0], block.data(), block.size()); i++) {
        }
    } else if (kind == Peer::Chatty) {
        block.assign(4 + 32, 0x33);
        block[0] = 32, block[1] = block[2] = block[3] = 0;
        for (int frame = 0; frame < 100000; frame++) {
            for (int fd : fds)
                if (!SendAll(fd, block.data(), block.size())) _exit(0);
            socket_peer::Nap(16000);
        }
    } else if (kind == Peer::HugeFrames) {
        // Each connection's frame in 1 MiB pieces, taking turns.
        block.assign(1 << 20, 0x6B);
        for (int fd : fds)
            if (!SendAll(fd, reinterpret_cast<const uint8_t*>(&kHugeFrame), 4)) _exit(0);
        for (uint32_t sent = 0; sent < kHugeFrame; sent += (uint32_t)block.size())
            for (int fd : fds)
                if (!SendAll(fd, block.data(), block.size())) _exit(0);
        socket_peer::Nap(600 * 1000 * 1000);
    } else if (kind == Peer::HoldAByte) {
        // A prefix and the first byte of its frame.
        block.assign(5, 0x48);
        std::memcpy(block.data(), &kHeldFrame, 4);
        for (int fd : fds)
            if (!SendAll(fd, block.data(), block.size())) _exit(0);
        socket_peer::Nap(600 * 1000 * 1000);
    } else if (kind == Peer::LeaveHolding) {
        // Frames a byte longer than what is sent: they never complete. The peers leave when told.
        block.assign(1 << 20, 0x4C);
        const uint32_t length = kHugeFrame + 1;
        for (int fd : fds)
            if (!SendAll(fd, reinterpret_cast<const uint8_t*>(&length), 4)) _exit(0);
        for (uint32_t sent = 0; sent < kHugeFrame; sent += (uint32_t)block.size())
            for (int fd : fds)
                if (!SendAll(fd, block.data(), block.size())) _exit(0);
        char told;
        if (read(go, &told, 1) != 1) _exit(0);
        for (int fd : fds)
            socket_peer::Close(fd);
        socket_peer::Nap(600 * 1000 * 1000);
    } else if (kind == Peer::Grow) {
        block.assign(kGrowthPer10ms, 0x47);
        for (int fd : fds)
            if (!SendAll(fd, reinterpret_cast<const uint8_t*>(&kGrowingFrame), 4)) _exit(0);
        const uint64_t begin = socket_peer::NowMs();
        for (uint64_t tick = 1;; tick++) {
            for (int fd : fds)
                if (!SendAll(fd, block.data(), block.size())) _exit(0);
            const uint64_t next = begin + tick * 10, now = socket_peer::NowMs();
            if (next > now) socket_peer::Nap((unsigned)(next - now) * 1000);
        }
    } else if (kind == Peer::ManyStreams || kind == Peer::EdgeStreams) {
        // Every connection sends frame after frame as fast as its socket takes them.
        struct Out {
            std::vector<uint8_t> frame;
            size_t done = 0;
            uint64_t index = 0;
        };
        std::vector<Out> outs(fds.size());
        auto fill = [&](int c) {
            Out& o = outs[(size_t)c];
            const uint32_t length = StreamFrameLength(kind, c, o.index);
            o.frame.resize(4 + (size_t)length);
            std::memcpy(o.frame.data(), &length, 4);
            for (uint32_t i = 0; i < length; i++)
                o.frame[4 + i] = StreamByte(c, o.index, i);
            o.done = 0;
        };
        for (int c = 0; c < (int)fds.size(); c++)
            fill(c);
        std::vector<pollfd> waits(fds.size());
        for (;;) {
            bool moved = false;
            for (int c = 0; c < (int)fds.size(); c++) {
                Out& o = outs[(size_t)c];
                const long n =
                    socket_peer::SendSome(fds[(size_t)c], o.frame.data() + o.done, o.frame.size() - o.done);
                if (n < 0) _exit(0);
                if (n == 0) continue;
                moved = true;
                o.done += (size_t)n;
                if (o.done == o.frame.size()) {
                    o.index++;
                    fill(c);
                }
            }
            if (!moved) {
                for (size_t c = 0; c < fds.size(); c++)
                    waits[c] = {fds[c], POLLOUT, 0};
                poll(waits.data(), waits.size(), 10);
            }
        }
    } else if (kind == Peer::SteadyFrames || kind == Peer::SteadyBesideLeavers) {
        // Every 10 ms a tenth of the connections each send a whole frame; a leaver sends its part of a
        // frame as its socket takes it, then leaves.
        block.assign(4 + (32 << 10), 0x53);
        std::vector<uint8_t> leaving(4 + kLeaverHeld, 0x4C);
        const uint32_t leavingLength = kLeaverHeld + 1;
        std::memcpy(leaving.data(), &leavingLength, 4);
        int leaver = -1;
        size_t leaverSent = 0;
        uint32_t random = 1;
        const uint64_t begin = socket_peer::NowMs();
        uint64_t nextLeaver = begin + 1000;
        for (uint64_t tick = 1;; tick++) {
            for (size_t c = tick % 10; c < fds.size(); c += 10) {
                random = random * 1103515245u + 12345u;
                const uint32_t length = 1024 + (random >> 8) % ((31 << 10) + 1);
                std::memcpy(block.data(), &length, 4);
                if (!SendAll(fds[c], block.data(), 4 + (size_t)length)) _exit(0);
            }
            if (kind == Peer::SteadyBesideLeavers && leaver < 0 && socket_peer::NowMs() >= nextLeaver) {
                leaver = socket_peer::Connect(port);
                leaverSent = 0;
                nextLeaver += 1000;
            }
            if (leaver >= 0) {
                const long n =
                    socket_peer::SendSome(leaver, leaving.data() + leaverSent, leaving.size() - leaverSent);
                if (n > 0) leaverSent += (size_t)n;
                if (n < 0 || leaverSent == leaving.size()) {
                    socket_peer::Close(leaver);
                    leaver = -1;
                }
            }
            const uint64_t next = begin + tick * 10, now = socket_peer::NowMs();
            if (next > now) socket_peer::Nap((unsigned)(next - now) * 1000);
        }
    } else if (kind == Peer::ArriveAndLeave) {
        socket_peer::Nap(2000 * 1000);
        for (int fd : fds)
            socket_peer::Close(fd);
        socket_peer::Nap(600 * 1000 * 1000);
    } else {
        socket_peer::Nap(600 * 1000 * 1000);
    }
    _exit(0);
}

double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double NowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The machine's load average over the last minute, as the figures are read beside it.
double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// The rest of a 60 Hz frame begun at *frameStart, as a game spends it elsewhere; then the next begins.
void RestOfFrame(double* frameStart) {
    *frameStart += 1.0 / 60;
    const double rest = *frameStart - NowSeconds();
    if (rest > 0)
        socket_peer::Nap((unsigned)(rest * 1e6));
    else
        *frameStart = NowSeconds();
}

// A well-behaved client: a frame of kEchoPayload bytes every 100 ms, each carrying its number, and the
// time from sending each to receiving its echo, in milliseconds.
class EchoClient {
  public:
    bool Connect(uint16_t port) {
        fd_ = socket_peer::Connect(port);
        return fd_ >= 0;
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) socket_peer::Close(fd_);
        fd_ = -1;
    }
    ~EchoClient() { Stop(); }

    std::vector<double> echoTimes; // read once stopped
    int sent = 0;

  private:
    void Run() {
        std::vector<double> sentAt;
        std::vector<uint8_t> in;
        uint8_t chunk[4096];
        double next = NowSeconds();
        while (!stop_) {
            if (NowSeconds() >= next) {
                uint8_t frame[4 + kEchoPayload] = {};
                const uint32_t length = kEchoPayload, number = (uint32_t)sentAt.size();
                std::memcpy(frame, &length, 4);
                std::memcpy(frame + 4, &number, 4);
                sentAt.push_back(NowSeconds());
                if (!SendAll(fd_, frame, sizeof frame)) break;
                next += 0.1;
            }
            pollfd p = {fd_, POLLIN, 0};
            const double wait = std::min(next - NowSeconds(), 0.1);
            poll(&p, 1, wait > 0 ? (int)std::ceil(wait * 1e3) : 0);
            const long got = socket_peer::ReceiveSome(fd_, chunk, sizeof chunk);
            if (got < 0) break;
            in.insert(in.end(), chunk, chunk + got);
            while (in.size() >= 4 + kEchoPayload) {
                uint32_t number;
                std::memcpy(&number, in.data() + 4, 4);
                if (number < sentAt.size()) echoTimes.push_back((NowSeconds() - sentAt[number]) * 1e3);
                in.erase(in.begin(), in.begin() + 4 + kEchoPayload);
            }
        }
        sent = (int)sentAt.size();
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Starts the network listening on loopback and makes the two pipes to the peers' process; false (the
// case skipped) when either fails.
bool StartListening(benchmark::State& state, uint16_t* port, int ready[2], int go[2]) {
    if (StartNetwork() != 0 || ListenNetWork(0x7F000001, 0) != 0) {
        state.SkipWithError("the network did not start");
        return false;
    }
    RaiseDescriptorLimit();
    *port = (uint16_t)GetListenNetWorkPort();
    if (pipe(ready) != 0 || pipe(go) != 0) {
        state.SkipWithError("no pipe");
        return false;
    }
    return true;
}

void PumpFrames(benchmark::State& state, Peer kind, int connections, int busyLoops = 0) {
    busyLoops += BusyLoopsFromEnvironment();
    const int64_t trackedBase = GetTrackedMemoryTotals().totalSize;
    uint16_t port = 0;
    int ready[2], go[2];
    if (!StartListening(state, &port, ready, go)) return;
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        RunPeer(kind, connections, port, ready[1], go[0]);
    }
    close(go[0]);
    // A crowd arrives at once: all of it is connected (waiting in the listening queue) before the
    // first measured pump. The echo client connects after the growing peers, so it is accepted last.
    char one;
    const bool streams = kind == Peer::ManyStreams || kind == Peer::EdgeStreams;
    const bool steady = kind == Peer::SteadyFrames || kind == Peer::SteadyBesideLeavers;
    if ((kind == Peer::ArriveAndLeave || kind == Peer::HoldAByte || kind == Peer::Grow || streams ||
         steady) &&
        read(ready[0], &one, 1) != 1)
        state.SkipWithError("the peers did not connect");
    close(ready[0]);
    close(ready[1]);
    EchoClient client;
    if (kind == Peer::Grow && !client.Connect(port)) state.SkipWithError("the echo client did not connect");
    // Connections take slots 0, 1, ... with check values 1, 2, ... (the listener has 0). A crowd's
    // arrival is part of what is measured.
    std::vector<int32_t> handles;
    for (int i = 0; i < connections && kind != Peer::ArriveAndLeave; i++)
        handles.push_back(MakeHandle(HandleType_Network, (i + 1) % kHandleCheckLimit, i));
    const int32_t echoHandle =
        MakeHandle(HandleType_Network, (connections + 1) % kHandleCheckLimit, connections);
    const int32_t lastHandle = kind == Peer::Grow ? echoHandle : handles.empty() ? -1 : handles.back();
    const double deadline = NowSeconds() + 30;
    while (lastHandle != -1 && GetNetWorkConnected(lastHandle) != 1 && NowSeconds() < deadline) {
        PumpNetworkMessages(1);
        socket_peer::Nap(1000);
    }
    // Huge frames are measured from half their size on, frames that peers leave holding from their
    // whole size, bytes held from the last one: until then the pump runs back to back.
    const double frameLength = kind == Peer::HoldAByte      ? kHeldFrame
                               : kind == Peer::LeaveHolding ? kHugeFrame + 1.0
                                                            : kHugeFrame;
    const double warmTarget = kind == Peer::HugeFrames     ? kHugeFrame
                              : kind == Peer::LeaveHolding ? 2.0 * kHugeFrame
                              : kind == Peer::HoldAByte    ? connections
                                                           : 0;
    auto arrived = [&] {
        double bytes = 0;
        for (int32_t h : handles) {
            const int awaited = GetNetWorkAwaitedBytesForTests(h);
            bytes += awaited > 0 ? frameLength - (double)awaited : 0;
        }
        return bytes;
    };
    const double warmStart = NowSeconds();
    while (warmTarget > 0 && arrived() < warmTarget && NowSeconds() < warmStart + 120) {
        PumpNetworkMessages(1);
        socket_peer::Nap(500);
    }
    if (kind == Peer::HugeFrames || kind == Peer::LeaveHolding) {
        state.counters["warm_up_s"] = NowSeconds() - warmStart;
        state.counters["MiB_arrived_before"] = arrived() / (1 << 20);
    }
    if (kind == Peer::HoldAByte) {
        const double tracked = (double)(GetTrackedMemoryTotals().totalSize - trackedBase);
        state.counters["bytes_held"] = arrived();
        state.counters["tracked_MiB"] = tracked / (1 << 20);
        state.counters["tracked_bytes_per_peer"] = tracked / connections;
    }
    if (lastHandle != -1 && GetNetWorkConnected(lastHandle) != 1) {
        state.SkipWithError("the peers did not connect");
    } else {
        std::vector<uint8_t> taken(4 << 20);
        double worst = 0, received = 0, memoryBack = -1, wrongFrames = 0, framesTaken = 0;
        struct Reading {
            uint64_t frame = 0;
            uint32_t at = 0;
        };
        std::vector<Reading> reading(handles.size());
        // The peers that hold huge frames leave now.
        const double left = NowSeconds();
        if (kind == Peer::LeaveHolding && write(go[1], &one, 1) != 1) state.SkipWithError("no pipe");
        if (kind == Peer::Grow) client.Start();
        const BusyLoops busy(busyLoops);
        const MappingReading mappingsFrom;
        MappingReading mappingsFrom4s;
        bool past4s = false;
        const double cpuStart = ProcessCpuSeconds();
        rusage usageStart;
        getrusage(RUSAGE_SELF, &usageStart);
        double frameStart = NowSeconds();
        const double measuredFrom = frameStart;
        for (auto _ : state) {
            const double start = NowSeconds();
            if (!past4s && start >= measuredFrom + 4) {
                past4s = true;
                mappingsFrom4s = MappingReading();
            }
            PumpNetworkMessages(1);
            const double pumped = NowSeconds() - start;
            worst = std::max(worst, pumped);
            for (size_t c = 0; c < handles.size(); c++) {
                const int32_t h = handles[c];
                int32_t n = GetNetWorkDataLength(h);
                while (n > 0) {
                    int32_t part = std::min<int32_t>(n, (int32_t)taken.size());
                    if (streams) {
                        // A frame's bytes at a time, each checked.
                        Reading& r = reading[c];
                        const uint32_t length = StreamFrameLength(kind, (int)c, r.frame);
                        part = std::min<int32_t>(part, (int32_t)(length - r.at));
                        NetWorkRecv(h, taken.data(), part);
                        if (kind == Peer::EdgeStreams)
                            for (int32_t i = 0; i < part; i++)
                                if (taken[(size_t)i] != StreamByte((int)c, r.frame, r.at + (uint32_t)i)) {
                                    wrongFrames++;
                                    break;
                                }
                        r.at += (uint32_t)part;
                        if (r.at == length) {
                            r.at = 0;
                            r.frame++;
                            framesTaken++;
                        }
                    } else {
                        NetWorkRecv(h, taken.data(), part);
                    }
                    received += part;
                    n -= part;
                }
            }
            if (kind == Peer::Grow) {
                uint8_t frame[kEchoPayload];
                for (int32_t n = GetNetWorkDataLength(echoHandle); n >= (int32_t)kEchoPayload;
                     n -= (int32_t)kEchoPayload) {
                    NetWorkRecv(echoHandle, frame, (int32_t)kEchoPayload);
                    NetWorkSend(echoHandle, frame, (int32_t)kEchoPayload);
                    received += kEchoPayload;
                }
            }
            if (kind == Peer::LeaveHolding && memoryBack < 0 &&
                GetTrackedMemoryTotals().totalSize - trackedBase < (1 << 20))
                memoryBack = NowSeconds() - left;
            state.SetIterationTime(pumped);
            RestOfFrame(&frameStart);
        }
        const double frames = (double)state.iterations();
        CountMappings(state, mappingsFrom);
        if ((streams || steady) && past4s) CountMappings(state, mappingsFrom4s, "_from_4s");
        state.counters["worst_pump_ms"] = worst * 1e3;
        state.counters["process_cpu_ms_per_pump"] = (ProcessCpuSeconds() - cpuStart) / frames * 1e3;
        rusage usageEnd;
        getrusage(RUSAGE_SELF, &usageEnd);
        // Pages the process touched for the first time (or again after giving them back).
        state.counters["page_faults_per_pump"] = (double)(usageEnd.ru_minflt - usageStart.ru_minflt) / frames;
        state.counters["KiB_per_pump"] = received / frames / 1024;
        state.counters["frames"] = frames;
        if (streams) {
            // What the program took in, per second of the whole run (pumps and the frames' rest).
            state.counters["MiB_per_s"] = received / (NowSeconds() - measuredFrom) / (1 << 20);
            state.counters["frames_taken"] = framesTaken;
            if (kind == Peer::EdgeStreams) state.counters["frames_wrong"] = wrongFrames;
        }
        if (kind == Peer::HugeFrames) {
            rusage usage;
            getrusage(RUSAGE_SELF, &usage);
            state.counters["MiB_arrived"] = arrived() / (1 << 20);
            state.counters["peak_rss_MB"] = (double)usage.ru_maxrss / 1024;
        }
        if (kind == Peer::LeaveHolding) {
            // -1: not all of it came back while measured.
            state.counters["memory_back_s"] = memoryBack;
            state.counters["tracked_MiB_at_end"] =
                (double)(GetTrackedMemoryTotals().totalSize - trackedBase) / (1 << 20);
        }
        if (kind == Peer::Grow) {
            client.Stop();
            std::vector<double> times = client.echoTimes;
            std::sort(times.begin(), times.end());
            auto rank = [&](double q) {
                return times.empty() ? -1.0 : times[(size_t)std::ceil(q * (double)times.size()) - 1];
            };
            state.counters["echo_p50_ms"] = rank(0.5);
            state.counters["echo_p99_ms"] = rank(0.99);
            state.counters["echo_max_ms"] = rank(1.0);
            state.counters["echoes"] = (double)times.size();
            state.counters["echoes_missing"] = (double)client.sent - (double)times.size();
        }
    }
    state.counters["load_1m"] = LoadAverage();
    CountSetting(state, busyLoops);
    client.Stop();
    close(go[1]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ShutdownNetwork();
}

// The process's resident memory now, in MB (as the kernel counts it).
double ResidentMB() {
    double kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %lf", &kb) == 1) break;
        std::fclose(f);
    }
    return kb / 1024;
}

// In the peers' process: connections first to last - 1 each send a length prefix `length`, then
// `bytes` bytes of that frame in 1 MiB pieces, taking turns; the process ends once one is gone.
void SendFrameParts(const std::vector<int>& fds, int first, int last, uint32_t length, uint32_t bytes) {
    std::vector<uint8_t> block(1 << 20, 0x52);
    for (int i = first; i < last; i++)
        if (!SendAll(fds[(size_t)i], reinterpret_cast<const uint8_t*>(&length), 4)) _exit(0);
    for (uint32_t sent = 0; sent < bytes; sent += (uint32_t)block.size())
        for (int i = first; i < last; i++)
            if (!SendAll(fds[(size_t)i], block.data(), std::min<size_t>(block.size(), bytes - sent)))
                _exit(0);
}

// Starts the network listening and the peers' process, in which `peers` connections are made, then
// `run` runs with them and the end of the `go` pipe to read; the process then waits to be ended. The
// peers' process id, or -1 (the case skipped).
pid_t ForkPeers(benchmark::State& state, int peers, int ready[2], int go[2],
                const std::function<void(const std::vector<int>&, int)>& run) {
    uint16_t port = 0;
    if (!StartListening(state, &port, ready, go)) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        close(ready[0]);
        run(ConnectPeers(peers, port, ready[1]), go[0]);
        socket_peer::Nap(600 * 1000 * 1000);
        _exit(0);
    }
    return child;
}

// In the program's process, once the peers' process has started: waits until all `peers` connected
// (the case fails when they did not); their handles, in the order they connected.
std::vector<int32_t> AwaitPeers(benchmark::State& state, int peers, int ready[2], int go[2]) {
    close(go[0]);
    close(ready[1]);
    char one;
    if (read(ready[0], &one, 1) != 1) state.SkipWithError("the peers did not connect");
    close(ready[0]);
    std::vector<int32_t> handles;
    for (int i = 0; i < peers; i++)
        handles.push_back(MakeHandle(HandleType_Network, (i + 1) % kHandleCheckLimit, i));
    return handles;
}

// Peers that leave in turns, `together` at a time, each inside a frame of which `held` bytes came
// (a byte short of its end), then a shutdown: what the process keeps resident afterwards. Each turn's
// peers send their bytes, wait until the program holds them, then leave; the next turn begins once the
// program has closed them. The pumps run back to back.
void LeaveInTurns(benchmark::State& state, int peers, int together, uint32_t held, double quietSeconds) {
    const double residentBefore = ResidentMB();
    const int64_t trackedBase = GetTrackedMemoryTotals().totalSize;
    const MappingReading mappingsFrom;
    int ready[2], go[2];
    const pid_t child = ForkPeers(state, peers, ready, go, [&](const std::vector<int>& fds, int told) {
        for (int first = 0; first < peers; first += together) {
            const int last = std::min(peers, first + together);
            SendFrameParts(fds, first, last, held + 1, held);
            char byte;
            if (read(told, &byte, 1) != 1) _exit(0);
            for (int i = first; i < last; i++)
                socket_peer::Close(fds[(size_t)i]);
        }
    });
    if (child < 0) return;
    const std::vector<int32_t> handles = AwaitPeers(state, peers, ready, go);
    char one = 1;
    const double deadline = NowSeconds() + 120;
    auto pumpUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            if (NowSeconds() > deadline) return false;
            PumpNetworkMessages(1);
            socket_peer::Nap(500);
        }
        return true;
    };
    bool ok = pumpUntil([&] { return GetNetWorkConnected(handles.back()) == 1; });
    const double began = NowSeconds();
    for (int first = 0; ok && first < peers; first += together) {
        const int last = std::min(peers, first + together);
        ok = pumpUntil([&] {
            for (int i = first; i < last; i++)
                if (GetNetWorkAwaitedBytesForTests(handles[(size_t)i]) != 1) return false;
            return true;
        });
        ok = ok && write(go[1], &one, 1) == 1;
        ok = ok && pumpUntil([&] {
                 for (int i = first; i < last; i++)
                     if (GetNetWorkConnected(handles[(size_t)i]) != -1) return false;
                 return true;
             });
    }
    // What the last turn's peers held is given back over the pumps after them; then the program goes on
    // pumping, a frame at 60 Hz, until `quietSeconds` have passed since they left.
    const double lastLeft = NowSeconds();
    ok = ok && pumpUntil([&] { return GetTrackedMemoryTotals().totalSize - trackedBase < (1 << 20); });
    while (ok && NowSeconds() < lastLeft + quietSeconds) {
        PumpNetworkMessages(1);
        socket_peer::Nap(16667);
    }
    if (!ok) state.SkipWithError("the peers did not come and go in time");
    for (auto _ : state) {
        const double start = NowSeconds();
        ShutdownNetwork();
        state.SetIterationTime(NowSeconds() - start);
    }
    ShutdownNetwork(); // when the run above was skipped
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(go[1]);
    const double residentAfter = ResidentMB();
    state.counters["run_s"] = NowSeconds() - began;
    state.counters["resident_before_MB"] = residentBefore;
    state.counters["resident_after_MB"] = residentAfter;
    state.counters["resident_kept_MB"] = residentAfter - residentBefore;
    state.counters["tracked_MiB_after"] =
        (double)(GetTrackedMemoryTotals().totalSize - trackedBase) / (1 << 20);
    state.counters["load_1m"] = LoadAverage();
    CountMappings(state, mappingsFrom);
    CountSetting(state, 0);
}

// Peers that each send `held` bytes of a frame a byte longer and then wait: what the connections cost
// in tracked memory against what they hold, and the process's resident memory. The pumps run back to
// back until everything has come, then a frame at 60 Hz.
void HoldPartOfAFrame(benchmark::State& state, int peers, uint32_t held) {
    const int64_t trackedBase = GetTrackedMemoryTotals().totalSize;
    const MappingReading mappingsFrom;
    int ready[2], go[2];
    const pid_t child = ForkPeers(state, peers, ready, go, [&](const std::vector<int>& fds, int) {
        SendFrameParts(fds, 0, peers, held + 1, held);
    });
    if (child < 0) return;
    const std::vector<int32_t> handles = AwaitPeers(state, peers, ready, go);
    const double deadline = NowSeconds() + 120;
    auto arrived = [&] {
        for (int32_t h : handles)
            if (GetNetWorkAwaitedBytesForTests(h) != 1) return false;
        return true;
    };
    while (!arrived() && NowSeconds() < deadline) {
        PumpNetworkMessages(1);
        socket_peer::Nap(500);
    }
    if (!arrived()) state.SkipWithError("the peers' bytes did not arrive in time");
    for (auto _ : state) {
        const double start = NowSeconds();
        PumpNetworkMessages(1);
        state.SetIterationTime(NowSeconds() - start);
        socket_peer::Nap(16667);
    }
    const double tracked = (double)(GetTrackedMemoryTotals().totalSize - trackedBase);
    const double heldBytes = (double)held * peers;
    state.counters["held_MiB"] = heldBytes / (1 << 20);
    state.counters["tracked_MiB"] = tracked / (1 << 20);
    state.counters["tracked_per_held"] = tracked / heldBytes;
    state.counters["resident_MB"] = ResidentMB();
    state.counters["load_1m"] = LoadAverage();
    CountMappings(state, mappingsFrom);
    CountSetting(state, 0);
    close(go[1]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ShutdownNetwork();
}

// Peers that each send one whole frame of `frame` bytes, all at once, which the program takes as it
// comes, and then stay connected and quiet: the process's resident memory before the burst, at its peak
// and after it, how long after the last frame was taken it came within 40 MB of what it was before, and
// the worst pump from then on, for `quietSeconds`. A frame at 60 Hz throughout.
void BurstThenQuiet(benchmark::State& state, int peers, uint32_t frame, double quietSeconds) {
    const int64_t trackedBase = GetTrackedMemoryTotals().totalSize;
    int ready[2], go[2];
    const pid_t child = ForkPeers(state, peers, ready, go, [&](const std::vector<int>& fds, int told) {
        char byte;
        if (read(told, &byte, 1) != 1) _exit(0);
        SendFrameParts(fds, 0, peers, frame, frame);
    });
    if (child < 0) return;
    const std::vector<int32_t> handles = AwaitPeers(state, peers, ready, go);
    char one = 1;
    double deadline = NowSeconds() + 60;
    while (GetNetWorkConnected(handles.back()) != 1 && NowSeconds() < deadline) {
        PumpNetworkMessages(1);
        socket_peer::Nap(1000);
    }
    if (GetNetWorkConnected(handles.back()) != 1) state.SkipWithError("the peers did not connect");
    // Settled before the burst: a second of pumps.
    for (int i = 0; i < 60; i++) {
        PumpNetworkMessages(1);
        socket_peer::Nap(16667);
    }
    const double residentBefore = ResidentMB();
    const MappingReading mappingsFrom;
    std::vector<uint8_t> taken(4 << 20);
    const double total = (double)frame * peers;
    double received = 0, residentPeak = residentBefore, lastTaken = -1, back = -1, worstAfter = 0;
    double residentAt1 = -1, residentAt5 = -1, residentEnd = -1;
    const double burst = NowSeconds();
    if (write(go[1], &one, 1) != 1) state.SkipWithError("no pipe");
    deadline = burst + 120;
    for (auto _ : state) {
        double frameStart = NowSeconds();
        while (NowSeconds() < deadline) {
            const double start = NowSeconds();
            PumpNetworkMessages(1);
            const double pumped = NowSeconds() - start;
            for (int32_t h : handles)
                for (int32_t n = GetNetWorkDataLength(h); n > 0;) {
                    const int32_t part = std::min<int32_t>(n, (int32_t)taken.size());
                    NetWorkRecv(h, taken.data(), part);
                    received += part;
                    n -= part;
                }
            const double now = NowSeconds(), resident = ResidentMB();
            residentPeak = std::max(residentPeak, resident);
            if (lastTaken < 0 && received >= total) lastTaken = now;
            if (lastTaken >= 0) {
                worstAfter = std::max(worstAfter, pumped);
                if (back < 0 && resident <= residentBefore + 40) back = now - lastTaken;
                if (residentAt1 < 0 && now >= lastTaken + 1) residentAt1 = resident;
                if (residentAt5 < 0 && now >= lastTaken + 5) residentAt5 = resident;
                if (now >= lastTaken + quietSeconds) {
                    residentEnd = resident;
                    break;
                }
            }
            RestOfFrame(&frameStart);
        }
        state.SetIterationTime(NowSeconds() - burst);
    }
    if (lastTaken < 0) state.SkipWithError("the frames did not all arrive in time");
    state.counters["taken_s"] = lastTaken - burst;
    state.counters["resident_before_MB"] = residentBefore;
    state.counters["resident_peak_MB"] = residentPeak;
    state.counters["resident_after_1s_MB"] = residentAt1;
    state.counters["resident_after_5s_MB"] = residentAt5;
    state.counters["resident_at_end_MB"] = residentEnd;
    // -1: never within 40 MB of what it was before while measured.
    state.counters["resident_back_s"] = back;
    state.counters["worst_pump_after_ms"] = worstAfter * 1e3;
    state.counters["tracked_MiB_at_end"] =
        (double)(GetTrackedMemoryTotals().totalSize - trackedBase) / (1 << 20);
    state.counters["load_1m"] = LoadAverage();
    CountMappings(state, mappingsFrom);
    CountSetting(state, 0);
    close(go[1]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ShutdownNetwork();
}

void BM_PumpStreamingPeer(benchmark::State& state) {
    PumpFrames(state, Peer::Stream, 1);
}
BENCHMARK(BM_PumpStreamingPeer)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpEmptyFrameFlood(benchmark::State& state) {
    PumpFrames(state, Peer::EmptyFlood, 1);
}
BENCHMARK(BM_PumpEmptyFrameFlood)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpChattyPeers(benchmark::State& state) {
    PumpFrames(state, Peer::Chatty, 64);
}
BENCHMARK(BM_PumpChattyPeers)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpIdleConnections(benchmark::State& state) {
    PumpFrames(state, Peer::Idle, 256);
}
BENCHMARK(BM_PumpIdleConnections)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// 20 seconds of streams: the mappings made and given back from the 4th second on are what a steady
// flow costs of the system.
void BM_PumpManyStreamingPeers(benchmark::State& state) {
    PumpFrames(state, Peer::ManyStreams, kStreamers);
}
BENCHMARK(BM_PumpManyStreamingPeers)->Iterations(1200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same beside 20 processes that spin: what the streams get taken when the machine is busy.
void BM_PumpManyStreamingPeersBesideBusyLoops(benchmark::State& state) {
    PumpFrames(state, Peer::ManyStreams, kStreamers, 20);
}
BENCHMARK(BM_PumpManyStreamingPeersBesideBusyLoops)
    ->Iterations(1200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 16 seconds of 200 peers sending whole frames ten times a second, without and with a peer each second
// that leaves holding part of a frame: the mappings made and given back from the 4th second on.
void BM_PumpSteadyPeers(benchmark::State& state) {
    PumpFrames(state, Peer::SteadyFrames, kSteadyPeers);
}
BENCHMARK(BM_PumpSteadyPeers)->Iterations(960)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpSteadyPeersBesideLeavers(benchmark::State& state) {
    PumpFrames(state, Peer::SteadyBesideLeavers, kSteadyPeers);
}
BENCHMARK(BM_PumpSteadyPeersBesideLeavers)->Iterations(960)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpManyStreamingPeersAtBlockEdges(benchmark::State& state) {
    PumpFrames(state, Peer::EdgeStreams, kStreamers);
}
BENCHMARK(BM_PumpManyStreamingPeersAtBlockEdges)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PumpHugeFramesArriving(benchmark::State& state) {
    PumpFrames(state, Peer::HugeFrames, 2);
}
BENCHMARK(BM_PumpHugeFramesArriving)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpCrowdArrivingAndLeaving(benchmark::State& state) {
    PumpFrames(state, Peer::ArriveAndLeave, kCrowd);
}
BENCHMARK(BM_PumpCrowdArrivingAndLeaving)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpCrowdHoldingAByteEach(benchmark::State& state) {
    PumpFrames(state, Peer::HoldAByte, kCrowd);
}
BENCHMARK(BM_PumpCrowdHoldingAByteEach)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpPeersLeavingHoldingHugeFrames(benchmark::State& state) {
    PumpFrames(state, Peer::LeaveHolding, 2);
}
BENCHMARK(BM_PumpPeersLeavingHoldingHugeFrames)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PeersLeavingInTurnsThenShutdown(benchmark::State& state) {
    LeaveInTurns(state, (int)state.range(0), (int)state.range(1), (uint32_t)state.range(2) << 20,
                 (double)state.range(3));
}
// 8 peers, 4 at a time, holding 64 MiB each, the shutdown 8 s after the last left; 20 peers one after
// another holding 32 MiB each, the shutdown once what they held is back.
BENCHMARK(BM_PeersLeavingInTurnsThenShutdown)
    ->Args({8, 4, 64, 8})
    ->Args({20, 1, 32, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PeersHoldingPartOfAFrame(benchmark::State& state) {
    HoldPartOfAFrame(state, (int)state.range(0), (uint32_t)state.range(1));
}
// 60 peers each holding just past 2 MiB (2 MiB + 64 KiB + 1 byte), 4 MiB and 6 MiB (and a byte).
BENCHMARK(BM_PeersHoldingPartOfAFrame)
    ->Args({60, (2 << 20) + (64 << 10) + 1})
    ->Args({60, (4 << 20) + 1})
    ->Args({60, (6 << 20) + 1})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BurstThenQuiet(benchmark::State& state) {
    BurstThenQuiet(state, (int)state.range(0), (uint32_t)state.range(1) << 20, (double)state.range(2));
}
// 100 peers each sending one whole 8 MiB frame, then 30 s of quiet.
BENCHMARK(BM_BurstThenQuiet)
    ->Args({100, 8, 30})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PumpEchoBesideGrowingFrames(benchmark::State& state) {
    PumpFrames(state, Peer::Grow, kGrowers);
}
BENCHMARK(BM_PumpEchoBesideGrowingFrames)->Iterations(600)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
