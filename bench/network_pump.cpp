// The network layer's share of a frame: one PumpNetworkMessages call (then the program takes what
// arrived), against peers in a child process over loopback: a peer streaming large frames, a flood of
// empty frames, 64 peers each sending a small frame every frame, 256 idle connections, two peers each
// sending one 256 MiB frame (still arriving throughout), and 4,000 peers arriving at once and leaving at
// once. Reported per pump, frames paced at 60 Hz: its wall time (mean,
// and the worst), the CPU of this whole process per frame (the pump and the socket layer's poller thread; the
// peers run in a child process), what the program received, and for the huge frames what had arrived of them
// and the process's peak resident memory.
#include "core/handle_table.h"
#include "core/network.h"
#include "tests/support/socket_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

enum class Peer { Stream, EmptyFlood, Chatty, Idle, HugeFrames, ArriveAndLeave };

constexpr uint32_t kHugeFrame = 256u << 20;
constexpr int kCrowd = 4000;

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

// `ready` is written once every connection is made.
[[noreturn]] void RunPeer(Peer kind, int connections, uint16_t port, int ready) {
    RaiseDescriptorLimit();
    std::vector<int> fds;
    for (int i = 0; i < connections; i++) {
        const int fd = socket_peer::Connect(port);
        if (fd < 0) _exit(1);
        fds.push_back(fd);
    }
    const char one = 1;
    if (write(ready, &one, 1) != 1) _exit(1);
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

void PumpFrames(benchmark::State& state, Peer kind, int connections) {
    if (StartNetwork() != 0 || ListenNetWork(0x7F000001, 0) != 0) {
        state.SkipWithError("the network did not start");
        return;
    }
    RaiseDescriptorLimit();
    const uint16_t port = (uint16_t)GetListenNetWorkPort();
    int ready[2];
    if (pipe(ready) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) RunPeer(kind, connections, port, ready[1]);
    // A crowd arrives at once: all of it is connected (waiting in the listening queue) before the
    // first measured pump.
    char one;
    if (kind == Peer::ArriveAndLeave && read(ready[0], &one, 1) != 1)
        state.SkipWithError("the peers did not connect");
    close(ready[0]);
    close(ready[1]);
    // Connections take slots 0, 1, ... with check values 1, 2, ... (the listener has 0). A crowd's
    // arrival is part of what is measured.
    std::vector<int32_t> handles;
    for (int i = 0; i < connections && kind != Peer::ArriveAndLeave; i++)
        handles.push_back(MakeHandle(HandleType_Network, i + 1, i));
    const double deadline = NowSeconds() + 10;
    while (!handles.empty() && GetNetWorkConnected(handles.back()) != 1 && NowSeconds() < deadline) {
        PumpNetworkMessages(1);
        socket_peer::Nap(1000);
    }
    // Huge frames are measured from half their size on: until then the pump runs back to back.
    auto arrived = [&] {
        double bytes = 0;
        for (int32_t h : handles) {
            const int awaited = GetNetWorkAwaitedBytesForTests(h);
            bytes += awaited > 0 ? kHugeFrame - (double)awaited : 0;
        }
        return bytes;
    };
    const double warmStart = NowSeconds();
    while (kind == Peer::HugeFrames && arrived() < (double)kHugeFrame && NowSeconds() < warmStart + 120) {
        PumpNetworkMessages(1);
        socket_peer::Nap(500);
    }
    if (kind == Peer::HugeFrames) {
        state.counters["warm_up_s"] = NowSeconds() - warmStart;
        state.counters["MiB_arrived_before"] = arrived() / (1 << 20);
    }
    if (!handles.empty() && GetNetWorkConnected(handles.back()) != 1) {
        state.SkipWithError("the peers did not connect");
    } else {
        std::vector<uint8_t> taken(4 << 20);
        double worst = 0, received = 0;
        const double cpuStart = ProcessCpuSeconds();
        double frameStart = NowSeconds();
        for (auto _ : state) {
            const double start = NowSeconds();
            PumpNetworkMessages(1);
            const double pumped = NowSeconds() - start;
            worst = std::max(worst, pumped);
            for (int32_t h : handles) {
                int32_t n = GetNetWorkDataLength(h);
                while (n > 0) {
                    const int32_t part = std::min<int32_t>(n, (int32_t)taken.size());
                    NetWorkRecv(h, taken.data(), part);
                    received += part;
                    n -= part;
                }
            }
            state.SetIterationTime(pumped);
            // The rest of a 60 Hz frame, as a game spends it elsewhere.
            frameStart += 1.0 / 60;
            const double left = frameStart - NowSeconds();
            if (left > 0)
                socket_peer::Nap((unsigned)(left * 1e6));
            else
                frameStart = NowSeconds();
        }
        const double frames = (double)state.iterations();
        state.counters["worst_pump_ms"] = worst * 1e3;
        state.counters["process_cpu_ms_per_pump"] = (ProcessCpuSeconds() - cpuStart) / frames * 1e3;
        state.counters["KiB_per_pump"] = received / frames / 1024;
        state.counters["frames"] = frames;
        if (kind == Peer::HugeFrames) {
            rusage usage;
            getrusage(RUSAGE_SELF, &usage);
            state.counters["MiB_arrived"] = arrived() / (1 << 20);
            state.counters["peak_rss_MB"] = (double)usage.ru_maxrss / 1024;
        }
    }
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

void BM_PumpHugeFramesArriving(benchmark::State& state) {
    PumpFrames(state, Peer::HugeFrames, 2);
}
BENCHMARK(BM_PumpHugeFramesArriving)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PumpCrowdArrivingAndLeaving(benchmark::State& state) {
    PumpFrames(state, Peer::ArriveAndLeave, kCrowd);
}
BENCHMARK(BM_PumpCrowdArrivingAndLeaving)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
