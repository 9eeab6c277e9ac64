#include "core/network.h"

#include "core/handle_table.h"
#include "core/ring_buffer.h"
#include "core/tracked_memory.h"
#include "core/window_internal.h"
#include "log_capture.h"
#include "platform/testing_kernel.h"
#include "tests/support/socket_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What one pump may take from the sockets (the engine's bound), and a frame on top of it: a frame
// that completes counts whole although part of it came in earlier pumps.
constexpr int32_t kPumpBound = 1 << 20;

Bytes Frame(const Bytes& payload) {
    const uint32_t n = (uint32_t)payload.size();
    Bytes out = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Prefix(uint32_t length) {
    return {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16), (uint8_t)(length >> 24)};
}

// `size` bytes of a long pattern, from byte `at` on.
Bytes Pattern(size_t size, uint8_t seed, size_t at = 0) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)((at + i) * 7 + seed + ((at + i) >> 11));
    return b;
}

// The block store's clock in tests, far from the program's own: each test goes on from a time past all
// that the store remembers of earlier ones, and with every mapping given back.
int64_t g_storeClock = int64_t{1} << 40;
int64_t QuietStore() {
    for (int i = 0; i < 2; i++)
        SettleBlockStore(g_storeClock += 100000);
    while (GiveBackStoredMapping(1)) {
    }
    return g_storeClock;
}

int32_t SlotOf(int32_t handle) {
    return handle & 0xFFFF;
}

class Network : public ::testing::Test {
  protected:
    void SetUp() override {
        TestUseManualClock(FALSE);
        // A close gives up its waits once the program must end: an earlier test's end request
        // is not this one's.
        g_window.endRequested = 0;
        ASSERT_EQ(StartNetwork(), 0);
        ASSERT_EQ(ListenNetWork(0x7F000001, 0), 0);
        port = GetListenNetWorkPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        for (int fd : peers)
            socket_peer::Close(fd);
        ShutdownNetwork();
        TestUseManualClock(FALSE);
    }

    // Runs the engine's per-frame network work (and `step`) until `done` holds; false after 10 s.
    bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& step = {}) {
        const uint64_t limit = socket_peer::NowMs() + 10000;
        while (!done()) {
            if (socket_peer::NowMs() > limit) return false;
            if (step) step();
            PumpNetworkMessages(1);
            socket_peer::Nap(200);
        }
        return true;
    }

    // As PumpUntil, with no limit on time however slowly the machine runs (sanitizers, load): false
    // only after many pumps in a row in which `progress` (a count that grows while data move) stood
    // still.
    bool PumpWhileMoving(const std::function<bool()>& done, const std::function<void()>& step,
                         const std::function<uint64_t()>& progress) {
        constexpr int kStillPumps = 50000;
        uint64_t seen = progress();
        for (int still = 0; !done();) {
            if (still == kStillPumps) return false;
            step();
            PumpNetworkMessages(1);
            socket_peer::Nap(200);
            const uint64_t now = progress();
            still = now == seen ? still + 1 : 0;
            seen = now;
        }
        return true;
    }

    void PumpFor(int frames) {
        for (int i = 0; i < frames; i++) {
            PumpNetworkMessages(1);
            socket_peer::Nap(500);
        }
    }

    int Connect() {
        const int fd = socket_peer::Connect((uint16_t)port);
        if (fd >= 0) peers.push_back(fd);
        return fd;
    }

    // A peer connected and accepted; its handle, or -1.
    int32_t Accepted(int* fd) {
        const int32_t before = GetNewestNetWork();
        *fd = Connect();
        if (*fd < 0) return -1;
        if (!PumpUntil([&] { return GetNewestNetWork() != before && GetNewestNetWork() != -1; })) return -1;
        return GetNewestNetWork();
    }

    // Sends while the engine pumps.
    bool PeerSend(int fd, const Bytes& data) {
        size_t done = 0;
        return PumpUntil([&] { return done == data.size(); },
                         [&] {
                             long n = socket_peer::SendSome(fd, data.data() + done, data.size() - done);
                             if (n > 0) done += (size_t)n;
                         });
    }

    // Sends without the engine running: everything must fit in the sockets' buffers.
    static bool PeerSendUnread(int fd, const Bytes& data) {
        size_t done = 0;
        for (int tries = 0; tries < 2000 && done < data.size(); tries++) {
            long n = socket_peer::SendSome(fd, data.data() + done, data.size() - done);
            if (n < 0) return false;
            if (n == 0) socket_peer::Nap(1000);
            done += (size_t)n;
        }
        return done == data.size();
    }

    bool PeerReceive(int fd, size_t size, Bytes* out) {
        out->clear();
        Bytes chunk(65536);
        bool ended = false;
        return PumpUntil([&] { return out->size() >= size || ended; },
                         [&] {
                             long n = socket_peer::ReceiveSome(fd, chunk.data(), chunk.size());
                             if (n < 0) ended = true;
                             if (n > 0) out->insert(out->end(), chunk.begin(), chunk.begin() + n);
                         }) &&
               out->size() == size;
    }

    // Pumps until the engine holds part of a message and waits for the rest: a read notice reaches
    // the engine when the socket layer's thread gets to it, which a busy machine delays.
    bool TakenInPart(int32_t handle) {
        return PumpUntil([&] { return GetNetWorkAwaitedBytesForTests(handle) > 0; });
    }

    void ForgetPeer(int fd) { peers.erase(std::find(peers.begin(), peers.end(), fd)); }

    int port = 0;
    std::vector<int> peers;
};

TEST_F(Network, FramesArriveWholeOnceWhateverTheirPieces) {
    int fd;
    const int32_t handle = Accepted(&fd);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(GetNetWorkConnected(handle), 1);

    // A prefix in pieces is not taken before all four bytes are there.
    const Bytes first = Frame({'a', 'b', 'c'});
    ASSERT_TRUE(PeerSend(fd, Bytes(first.begin(), first.begin() + 2)));
    PumpFor(20);
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
    ASSERT_TRUE(PeerSend(fd, Bytes(first.begin() + 2, first.begin() + 3)));
    ASSERT_TRUE(PeerSend(fd, Bytes(first.begin() + 3, first.end())));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) == 3; }));

    // A slow peer: a frame a byte at a time, frames apart, is reported once, whole.
    const Bytes slow = Frame(Pattern(12, 3));
    for (size_t i = 0; i < slow.size(); i++) {
        EXPECT_EQ(GetNetWorkDataLength(handle), 3) << i;
        ASSERT_TRUE(PeerSend(fd, Bytes{slow[i]}));
        PumpFor(2);
    }
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) == 15; }));

    // Several frames in one packet, an empty one among them, then a large frame.
    Bytes packet;
    for (const Bytes& p : {Bytes{'x'}, Bytes{}, Bytes{'y', 'z'}}) {
        const Bytes f = Frame(p);
        packet.insert(packet.end(), f.begin(), f.end());
    }
    const Bytes large = Pattern(3 << 20, 5);
    const Bytes largeFrame = Frame(large);
    packet.insert(packet.end(), largeFrame.begin(), largeFrame.end());
    ASSERT_TRUE(PeerSend(fd, packet));
    const int32_t total = 15 + 1 + 2 + (int32_t)large.size();
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) >= total; }));
    EXPECT_EQ(GetNetWorkDataLength(handle), total);
    Bytes got(total);
    ASSERT_EQ(NetWorkRecv(handle, got.data(), total), 0);
    Bytes expected = {'a', 'b', 'c'};
    const Bytes slowPayload = Pattern(12, 3);
    expected.insert(expected.end(), slowPayload.begin(), slowPayload.end());
    expected.insert(expected.end(), {'x', 'y', 'z'});
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(NetWorkRecv(handle, got.data(), 1), -1);

    // Replies: a small one, then one larger than the socket takes at once.
    ASSERT_EQ(NetWorkSend(handle, "pong", 4), 0);
    Bytes reply;
    ASSERT_TRUE(PeerReceive(fd, 8, &reply));
    EXPECT_EQ(reply, Frame({'p', 'o', 'n', 'g'}));
    const Bytes big = Pattern(6 << 20, 9);
    ASSERT_EQ(NetWorkSend(handle, big.data(), (int32_t)big.size()), 0);
    ASSERT_TRUE(PeerReceive(fd, big.size() + 4, &reply));
    EXPECT_TRUE(reply == Frame(big));

    // The peer leaves with nothing unread: its record is reclaimed and the handle ends.
    socket_peer::Close(fd);
    ForgetPeer(fd);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == -1; }));
    EXPECT_EQ(CloseNetWork(handle), -1);
}

// A peer that streams without pause is taken a bounded amount per pump, whole and in order, and a
// second peer's frames are not held up behind it.
TEST_F(Network, StreamingPeerIsTakenABoundedAmountPerPump) {
    int streamFd, slowFd;
    const int32_t stream = Accepted(&streamFd);
    ASSERT_NE(stream, -1);
    const int32_t slow = Accepted(&slowFd);
    ASSERT_NE(slow, -1);

    constexpr size_t kPayload = 16 << 10, kFrames = 3072; // 48 MiB in all
    auto payloadOf = [](size_t frame) { return Pattern(kPayload, (uint8_t)frame); };
    std::atomic<bool> stop{false};
    std::atomic<size_t> framesSent{0}, bytesSent{0};
    std::thread streamer([&] {
        for (size_t f = 0; f < kFrames && !stop; f++) {
            const Bytes frame = Frame(payloadOf(f));
            size_t done = 0;
            while (done < frame.size() && !stop) {
                long n = socket_peer::SendSome(streamFd, frame.data() + done, frame.size() - done);
                if (n < 0) return;
                if (n == 0) socket_peer::Nap(50);
                done += (size_t)n;
                bytesSent += (size_t)n;
            }
            framesSent = f + 1;
        }
    });

    size_t framesTaken = 0, slowSent = 0, slowTaken = 0, streamFramesWhenSlowDone = 0;
    int32_t largestStep = 0;
    bool intact = true;
    Bytes got(kPayload);
    const bool finished =
        PumpWhileMoving([&] { return framesTaken == kFrames && slowTaken == 5; },
                        [&] {
                            const int32_t before = GetNetWorkDataLength(stream);
                            PumpNetworkMessages(1);
                            largestStep = std::max(largestStep, GetNetWorkDataLength(stream) - before);
                            while (GetNetWorkDataLength(stream) >= (int32_t)kPayload) {
                                ASSERT_EQ(NetWorkRecv(stream, got.data(), (int32_t)kPayload), 0);
                                intact = intact && got == payloadOf(framesTaken);
                                framesTaken++;
                            }
                            if (GetNetWorkDataLength(slow) == 2) {
                                uint8_t two[2];
                                ASSERT_EQ(NetWorkRecv(slow, two, 2), 0);
                                intact = intact && two[0] == 's' && two[1] == (uint8_t)slowTaken;
                                if (++slowTaken == 5) streamFramesWhenSlowDone = framesTaken;
                            }
                            if (slowSent == slowTaken && slowSent < 5) {
                                ASSERT_TRUE(PeerSendUnread(slowFd, Frame({'s', (uint8_t)slowSent})));
                                slowSent++;
                            }
                        },
                        [&] { return uint64_t(bytesSent.load() + framesTaken + slowSent + slowTaken); });
    stop = true;
    streamer.join();
    ASSERT_TRUE(finished) << framesTaken << " frames of " << framesSent << " sent, slow peer " << slowTaken;
    EXPECT_TRUE(intact);
    EXPECT_LE(largestStep, kPumpBound + (int32_t)kPayload);
    EXPECT_LT(streamFramesWhenSlowDone, kFrames); // served while the stream still ran
}

// A flood of empty frames costs pumps as data do: it is taken over several frames, and the frame after
// it arrives.
TEST_F(Network, EmptyFrameFloodIsSpreadOverPumps) {
    int fd;
    const int32_t handle = Accepted(&fd);
    ASSERT_NE(handle, -1);
    Bytes flood = Frame({'a'});
    for (int i = 0; i < 8192; i++) {
        const Bytes empty = Frame({});
        flood.insert(flood.end(), empty.begin(), empty.end());
    }
    const Bytes last = Frame({'e', 'n', 'd'});
    flood.insert(flood.end(), last.begin(), last.end());
    ASSERT_TRUE(PeerSendUnread(fd, flood));

    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) > 0; }));
    EXPECT_EQ(GetNetWorkDataLength(handle), 1); // the pump that began the flood stopped inside it
    int pumps = 0;
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) == 4; }, [&] { pumps++; }));
    EXPECT_GE(pumps, 2);
    char text[4];
    ASSERT_EQ(NetWorkRecv(handle, text, 4), 0);
    EXPECT_EQ(std::string(text, 4), "aend");
}

// A peer that leaves anywhere in a frame, inside the length prefix too, is seen gone: its record is
// reclaimed and nothing is left behind.
TEST_F(Network, PeerLeavingAnywhereInAFrameIsSeenGone) {
    const TrackedMemoryTotals before = GetTrackedMemoryTotals();
    const int open = socket_peer::CountOpenDescriptors();
    const Bytes frame = Frame(Pattern(100, 1));
    for (size_t sent : {1, 2, 3, 44})
        for (bool reset : {false, true}) {
            SCOPED_TRACE(std::to_string(sent) + (reset ? " bytes, then a reset" : " bytes, then a close"));
            int fd;
            const int32_t handle = Accepted(&fd);
            ASSERT_NE(handle, -1);
            ASSERT_TRUE(PeerSend(fd, Bytes(frame.begin(), frame.begin() + (long)sent)));
            PumpFor(10);
            EXPECT_EQ(GetNetWorkConnected(handle), 1);
            EXPECT_EQ(GetNetWorkDataLength(handle), 0);
            if (reset)
                socket_peer::Reset(fd);
            else
                socket_peer::Close(fd);
            ForgetPeer(fd);
            ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == -1; }));
        }
    // Their blocks wait to be taken again for a few pumps, then go back.
    EXPECT_TRUE(PumpUntil([&] {
        const TrackedMemoryTotals after = GetTrackedMemoryTotals();
        return after.blockCount == before.blockCount && after.totalSize == before.totalSize;
    }));
    EXPECT_EQ(socket_peer::CountOpenDescriptors(), open);
}

// Every waiting connection is accepted in one pump; with the table full the next ones wait in the
// listening socket, and each is accepted as soon as a slot is free: a peer that left and whose data
// were read, or a connection the program closed.
TEST_F(Network, FullTableAcceptsAgainOnceASlotIsFree) {
    LogCapture log;
    constexpr int kSlots = 16;
    LimitNetWorkSlotsForTests(kSlots);
    std::vector<int> fds;
    for (int i = 0; i < kSlots; i++) {
        fds.push_back(Connect());
        ASSERT_GE(fds.back(), 0);
    }
    ASSERT_TRUE(PumpUntil([] { return GetNewestNetWork() != -1; }));
    EXPECT_EQ(SlotOf(GetNewestNetWork()), kSlots - 1); // all of them in the pump that saw the first

    // Connections take slots in order and their check values one after another.
    const int32_t full = GetNewestNetWork();
    auto handleOfSlot = [&](int slot) {
        return MakeHandle(HandleType_Network, HandleCheckOf(full) - (kSlots - 1 - slot), slot);
    };
    const int late1 = Connect(), late2 = Connect();
    ASSERT_GE(late1, 0);
    ASSERT_GE(late2, 0);
    ASSERT_TRUE(PumpUntil([&] { return log.Read().find("accept を拒否しました") != std::string::npos; }));
    PumpFor(10);
    EXPECT_EQ(GetNewestNetWork(), full);

    // A peer leaves; once its last frame is read its slot takes the first latecomer.
    const int32_t leaving = handleOfSlot(0);
    ASSERT_TRUE(PeerSend(fds[0], Frame({'b', 'y', 'e'})));
    socket_peer::Close(fds[0]);
    ForgetPeer(fds[0]);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(leaving) == 0; }));
    PumpFor(5);
    EXPECT_EQ(GetNewestNetWork(), full); // its data are still to be read
    ASSERT_EQ(GetNetWorkDataLength(leaving), 3);
    char bye[3];
    ASSERT_EQ(NetWorkRecv(leaving, bye, 3), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetNewestNetWork() != full; }));
    EXPECT_EQ(GetNetWorkConnected(leaving), -1);
    EXPECT_EQ(SlotOf(GetNewestNetWork()), 0);

    // The program closes one: the second latecomer takes its slot, and it is a working connection.
    const int32_t second = GetNewestNetWork();
    ASSERT_EQ(CloseNetWork(handleOfSlot(5)), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetNewestNetWork() != second; }));
    const int32_t latest = GetNewestNetWork();
    EXPECT_EQ(SlotOf(latest), 5);
    ASSERT_TRUE(PeerSend(late2, Frame({'h', 'i'})));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(latest) == 2; }));
}

// A length prefix up to 2 GiB reserves nothing by itself, and what a connection holds costs about its
// size: storage grows with the data that arrive, and is all given back once the peers are gone.
TEST_F(Network, HeldDataCostAboutTheirSize) {
    const int64_t base = GetTrackedMemoryTotals().totalSize;
    auto grown = [&] { return GetTrackedMemoryTotals().totalSize - base; };
    // Past the blocks that wait in the block store's mappings for the next data, kept for seconds.
    auto holding = [&] { return grown() - GetBlockStoreCounts().waitingBytes; };
    constexpr int kPeers = 32;
    constexpr int64_t kPerPeer = 8 << 10; // a connection's record and what it holds, one byte here
    std::vector<int32_t> handles;
    std::vector<int> fds;
    Bytes start = Prefix(0x7FFF0000);
    start.push_back(0x42);
    for (int i = 0; i < kPeers; i++) {
        int fd;
        handles.push_back(Accepted(&fd));
        ASSERT_NE(handles.back(), -1);
        fds.push_back(fd);
        ASSERT_TRUE(PeerSend(fd, start));
    }
    for (int32_t h : handles)
        ASSERT_TRUE(TakenInPart(h));
    PumpFor(10);
    EXPECT_LT(holding(), kPeers * kPerPeer);

    // Three more megabytes of one frame: storage follows them, and the frame is still unfinished.
    ASSERT_TRUE(PeerSend(fds[0], Pattern(3 << 20, 4)));
    PumpFor(20);
    // The data, and at most a part-used mapping of each block size.
    EXPECT_LT(grown(), kPeers * kPerPeer + (3 << 20) + 2 * kSlabMapping);
    for (int32_t h : handles) {
        EXPECT_EQ(GetNetWorkConnected(h), 1);
        EXPECT_EQ(GetNetWorkDataLength(h), 0);
    }

    for (int fd : fds) {
        socket_peer::Close(fd);
        ForgetPeer(fd);
    }
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(handles.begin(), handles.end(),
                           [](int32_t h) { return GetNetWorkConnected(h) == -1; });
    }));
    EXPECT_TRUE(PumpUntil([&] { return grown() <= 0; })) << grown();
}

// What connections held is given back after they close: over the pumps after peers that left inside
// large frames, or after the last peer left once its frames were taken, and at shutdown for one the
// program closed just before.
TEST_F(Network, HeldDataAreGivenBackAfterClosing) {
    const int64_t base = GetTrackedMemoryTotals().totalSize;
    auto grown = [&] { return GetTrackedMemoryTotals().totalSize - base; };
    constexpr uint32_t kFrame = 64 << 20;
    constexpr size_t kSent = 8 << 20;
    auto holding = [&](int* fd) {
        const int32_t handle = Accepted(fd);
        EXPECT_NE(handle, -1);
        EXPECT_TRUE(PeerSend(*fd, Prefix(kFrame)));
        EXPECT_TRUE(PeerSend(*fd, Pattern(kSent, 6)));
        EXPECT_TRUE(
            PumpUntil([&] { return GetNetWorkAwaitedBytesForTests(handle) == (int)(kFrame - kSent); }));
        return handle;
    };
    int fd1, fd2;
    const int32_t leaving1 = holding(&fd1), leaving2 = holding(&fd2);
    EXPECT_GT(grown(), (int64_t)(2 * kSent));
    for (int fd : {fd1, fd2}) {
        socket_peer::Close(fd);
        ForgetPeer(fd);
    }
    ASSERT_TRUE(PumpUntil(
        [&] { return GetNetWorkConnected(leaving1) == -1 && GetNetWorkConnected(leaving2) == -1; }));
    EXPECT_TRUE(PumpUntil([&] { return grown() <= 0; })) << grown();

    // And after the last peer left once the program had taken all it sent.
    int taken;
    const int32_t served = Accepted(&taken);
    ASSERT_NE(served, -1);
    ASSERT_TRUE(PeerSend(taken, Frame(Pattern(3 << 20, 7))));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(served) == 3 << 20; }));
    Bytes frame(3 << 20);
    ASSERT_EQ(NetWorkRecv(served, frame.data(), 3 << 20), 0);
    socket_peer::Close(taken);
    ForgetPeer(taken);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(served) == -1; }));
    EXPECT_TRUE(PumpUntil([&] { return grown() <= 0; })) << grown();

    int fd;
    const int32_t closing = holding(&fd);
    ASSERT_EQ(CloseNetWork(closing), 0);
    EXPECT_EQ(ShutdownNetwork(), 0);
    EXPECT_LE(grown(), 0);
}

// Every connection with data is read once before any is read twice: a small frame that comes behind
// busy peers, each with more waiting than a pump takes from all of them together, arrives in the first
// pump that is told of it or the next (turns begin at some tens of kilobytes: a round of turns of all
// the busy peers fits in a pump's budget).
TEST_F(Network, EveryConnectionWithDataIsReadBeforeAnyTwice) {
    constexpr int kBusy = 7;
    std::vector<int32_t> busy;
    std::vector<int> busyFds;
    for (int i = 0; i < kBusy; i++) {
        int fd;
        busy.push_back(Accepted(&fd));
        ASSERT_NE(busy.back(), -1);
        busyFds.push_back(fd);
    }
    int clientFd;
    const int32_t client = Accepted(&clientFd);
    ASSERT_NE(client, -1);
    // Each busy peer sends a megabyte of a frame that does not end, or what its connection takes.
    const Bytes chunk = Pattern(64 << 10, 8);
    size_t waiting = 0;
    for (int fd : busyFds) {
        ASSERT_TRUE(PeerSendUnread(fd, Prefix(0x7FFF0000)));
        for (int sent = 0, full = 0; sent < 16 && full < 3;) {
            const long n = socket_peer::SendSome(fd, chunk.data(), chunk.size());
            ASSERT_GE(n, 0);
            waiting += (size_t)n;
            sent += n > 0;
            full += n == 0;
            if (n == 0) socket_peer::Nap(1000);
        }
    }
    ASSERT_GT(waiting, (size_t)(4 * kPumpBound));
    ASSERT_TRUE(PeerSendUnread(clientFd, Frame(Pattern(32, 9))));
    socket_peer::Nap(200000); // the socket layer tells of all of it

    // No pump ends for time: what a pump reads does not depend on the machine's speed.
    TestUseManualClock(TRUE, 5000);
    int pumps = 0;
    const bool arrived = PumpUntil([&] { return GetNetWorkDataLength(client) == 32; }, [&] { pumps++; });
    TestUseManualClock(FALSE);
    ASSERT_TRUE(arrived);
    EXPECT_LE(pumps, 2);
}

// Closing waits for a frame while its bytes keep coming, sleeping meanwhile; not past a short pause in
// them, and not at all for a peer that already left.
TEST_F(Network, ClosingWaitsOnlyForAPeerStillSending) {
    const Bytes frame = Frame(Pattern(64, 7));
    const Bytes half(frame.begin(), frame.begin() + 36);

    // A peer still there that sends nothing more: the wait runs out, on the clock, by sleeping, once
    // the frame has come to a stop. (Should the wait never sleep, the clock stands still: after three
    // seconds of that the guard moves it far on and the check fails. A wait that sleeps, however
    // slowly the machine lets it, keeps the clock moving and the guard idle.)
    {
        int fd;
        const int32_t handle = Accepted(&fd);
        ASSERT_NE(handle, -1);
        TestUseManualClock(TRUE, 5000);
        ASSERT_TRUE(PeerSend(fd, half));
        ASSERT_TRUE(TakenInPart(handle));
        std::atomic<bool> closed{false};
        std::thread guard([&] {
            DWORD seen = timeGetTime();
            uint64_t still = socket_peer::NowMs() + 3000;
            while (!closed && socket_peer::NowMs() < still) {
                socket_peer::Nap(1000);
                const DWORD now = timeGetTime();
                if (now != seen) {
                    seen = now;
                    still = socket_peer::NowMs() + 3000;
                }
            }
            if (!closed) TestAdvanceClock(100000);
        });
        EXPECT_EQ(CloseNetWork(handle), 0);
        closed = true;
        guard.join();
        const DWORD waited = timeGetTime() - 5000;
        TestUseManualClock(FALSE);
        EXPECT_GE(waited, 100u);
        EXPECT_LT(waited, 1000u);
    }

    // A peer that closed or reset after half a frame: no wait at all.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        int fd;
        const int32_t handle = Accepted(&fd);
        ASSERT_NE(handle, -1);
        ASSERT_TRUE(PeerSend(fd, half));
        ASSERT_TRUE(TakenInPart(handle));
        if (reset)
            socket_peer::Reset(fd);
        else
            socket_peer::Close(fd);
        ForgetPeer(fd);
        TestUseManualClock(TRUE, 5000);
        EXPECT_EQ(CloseNetWork(handle), 0);
        EXPECT_LT(timeGetTime() - 5000, 100u);
        TestUseManualClock(FALSE);
    }

    // A slow peer still sending: the close waits for the rest, so the peer sees an orderly end.
    int fd;
    const int32_t handle = Accepted(&fd);
    ASSERT_NE(handle, -1);
    ASSERT_TRUE(PeerSend(fd, half));
    ASSERT_TRUE(TakenInPart(handle));
    std::thread rest([&] {
        for (size_t at = half.size(); at < frame.size(); at += 7) {
            socket_peer::Nap(10000);
            const size_t n = std::min<size_t>(7, frame.size() - at);
            if (socket_peer::SendSome(fd, frame.data() + at, n) != (long)n) return;
        }
    });
    EXPECT_EQ(CloseNetWork(handle), 0);
    rest.join();
    int end = 0;
    for (int i = 0; i < 1000 && end == 0; i++) {
        end = socket_peer::EndSeen(fd);
        socket_peer::Nap(1000);
    }
    EXPECT_EQ(end, 1);
}

// Frames of many megabytes still arriving on several connections at once: no pump moves more of what is
// held than it may take in, storage stays close to what has come, neither connection is left behind,
// and the frames are read back exactly.
TEST_F(Network, LargeFramesGrowWithoutMovingWhatIsHeld) {
    constexpr int kPeers = 4;
    constexpr size_t kSize = 8 << 20, kChunk = 256 << 10;
    int fds[kPeers];
    int32_t handles[kPeers];
    for (int i = 0; i < kPeers; i++) {
        handles[i] = Accepted(&fds[i]);
        ASSERT_NE(handles[i], -1);
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
        // Both frames in turns, each peer sending what its socket takes.
        size_t at[kPeers] = {}, left = kPeers * kSize;
        for (int i = 0; i < kPeers; i++)
            if (!PeerSendUnread(fds[i], Prefix((uint32_t)kSize))) return;
        while (!stop && left > 0) {
            bool any = false;
            for (int i = 0; i < kPeers; i++) {
                if (at[i] == kSize) continue;
                const size_t size = std::min(kChunk, kSize - at[i]);
                const Bytes chunk = Pattern(size, (uint8_t)(11 + i), at[i]);
                const long n = socket_peer::SendSome(fds[i], chunk.data(), size);
                if (n < 0) return;
                at[i] += (size_t)n;
                left -= (size_t)n;
                sent += (size_t)n;
                any = any || n > 0;
            }
            if (!any) socket_peer::Nap(100);
        }
    });
    // Each step sees what the one pump since the step before did.
    const int64_t base = GetTrackedMemoryTotals().totalSize;
    int64_t moved = GetGrowthBytesMoved(), mostMoved = 0, mostOverHeld = 0;
    auto look = [&] {
        mostMoved = std::max(mostMoved, GetGrowthBytesMoved() - moved);
        moved = GetGrowthBytesMoved();
        int64_t held = 0;
        for (int32_t h : handles) {
            const int awaited = GetNetWorkAwaitedBytesForTests(h);
            held += GetNetWorkDataLength(h) + (awaited > 0 ? (int64_t)kSize - awaited : 0);
        }
        mostOverHeld = std::max(mostOverHeld, GetTrackedMemoryTotals().totalSize - base - held);
    };
    auto whole = [&] {
        return std::all_of(handles, handles + kPeers,
                           [](int32_t h) { return GetNetWorkDataLength(h) == (int32_t)kSize; });
    };
    const bool done = PumpWhileMoving(whole, look, [&] { return (uint64_t)sent.load(); });
    look();
    stop = true;
    sender.join();
    ASSERT_TRUE(done) << sent << " bytes sent";
    EXPECT_LE(mostMoved, kPumpBound);
    // The room left in each newest block, each connection's own record, and a part-used mapping of each
    // block size.
    EXPECT_LE(mostOverHeld, (int64_t)kPeers * (kLargestByteBlock + 4096) + 2 * kSlabMapping);
    // Read in pieces that begin and end anywhere in the storage's blocks.
    constexpr size_t kPiece = 100003;
    Bytes got;
    for (int i = 0; i < kPeers; i++) {
        bool same = true;
        for (size_t at = 0; at < kSize; at += kPiece) {
            got.resize(std::min(kPiece, kSize - at));
            ASSERT_EQ(NetWorkRecv(handles[i], got.data(), (int32_t)got.size()), 0);
            same = same && got == Pattern(got.size(), (uint8_t)(11 + i), at);
        }
        EXPECT_TRUE(same) << i;
        EXPECT_EQ(GetNetWorkDataLength(handles[i]), 0);
    }
}

// Thousands of peers arriving at once are accepted a bounded number per pump, and as many leaving at
// once are closed a bounded number per pump; none is lost.
TEST_F(Network, ArrivalsAndDeparturesAreSpreadOverPumps) {
    // Two descriptors a connection in this process, and all of them waiting in the listening queue.
    rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    int queue = 4096;
    std::ifstream("/proc/sys/net/core/somaxconn") >> queue;
    const int count = (int)std::min<rlim_t>({2000, (rlim_t)queue, (files.rlim_cur - 256) / 2});
    ASSERT_GE(count, 200);
    constexpr int kPerPump = 64; // the engine's bound on each

    for (int i = 0; i < count; i++)
        ASSERT_GE(Connect(), 0) << i;
    auto handleOfSlot = [](int slot) {
        return MakeHandle(HandleType_Network, (slot + 1) % kHandleCheckLimit, slot); // the listener has 0
    };
    // Each step sees what the one pump since the step before did.
    int accepted = 0, mostAccepted = 0, pumps = 0;
    auto lookAccepted = [&] {
        const int32_t newest = GetNewestNetWork();
        const int now = newest == -1 ? 0 : SlotOf(newest) + 1;
        mostAccepted = std::max(mostAccepted, now - accepted);
        accepted = now;
    };
    ASSERT_TRUE(PumpWhileMoving([&] { return accepted == count; }, [&] { lookAccepted(), pumps++; },
                                [&] { return (uint64_t)accepted; }))
        << accepted;
    lookAccepted();
    EXPECT_LE(mostAccepted, kPerPump);
    EXPECT_GE(pumps, count / kPerPump);
    for (int slot = 0; slot < count; slot++)
        ASSERT_EQ(GetNetWorkConnected(handleOfSlot(slot)), 1) << slot;

    // Every peer leaves; the socket layer tells of it while the engine does nothing.
    for (int fd : peers)
        socket_peer::Close(fd);
    peers.clear();
    socket_peer::Nap(300000);
    int gone = 0, mostClosed = 0;
    auto countGone = [&] {
        int n = 0;
        for (int slot = 0; slot < count; slot++)
            n += GetNetWorkConnected(handleOfSlot(slot)) == -1;
        return n;
    };
    auto lookGone = [&] {
        const int now = countGone();
        mostClosed = std::max(mostClosed, now - gone);
        gone = now;
    };
    ASSERT_TRUE(PumpWhileMoving([&] { return gone == count; }, lookGone, [&] { return (uint64_t)gone; }))
        << gone;
    lookGone();
    EXPECT_LE(mostClosed, kPerPump);
}

// Peers that stopped inside a frame hold a close up only until their frames have come to a stop, and
// a shutdown waits for all its connections together, a second at most however they send.
TEST_F(Network, StalledPeersHoldClosingAndShutdownBriefly) {
    constexpr int kPeers = 10;
    const Bytes frame = Frame(Pattern(64, 7));
    const Bytes half(frame.begin(), frame.begin() + 36);
    TestUseManualClock(TRUE, 5000);
    auto stalledPeers = [&] {
        std::vector<int32_t> handles;
        for (int i = 0; i < kPeers; i++) {
            int fd;
            handles.push_back(Accepted(&fd));
            EXPECT_NE(handles.back(), -1);
            EXPECT_TRUE(PeerSend(fd, half));
            EXPECT_TRUE(TakenInPart(handles.back()));
        }
        return handles;
    };

    // Closed one after another: the first waits until its frame has stalled, and by then so have the
    // others. (The clock moves only by the closes' sleeps.)
    const std::vector<int32_t> closing = stalledPeers();
    DWORD begin = timeGetTime();
    for (int32_t h : closing)
        EXPECT_EQ(CloseNetWork(h), 0);
    DWORD took = timeGetTime() - begin;
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 1000u);

    // At shutdown, with fresh stalled peers and one that never stops sending: one wait for all of
    // them, a second at most. (Every clock reading moves the clock on, so that it runs although the
    // busy peer keeps the wait from sleeping.)
    stalledPeers();
    int busyFd;
    ASSERT_NE(Accepted(&busyFd), -1);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        if (!PeerSendUnread(busyFd, Prefix(64 << 20))) return;
        const Bytes chunk = Pattern(16 << 10, 1);
        for (size_t total = 0; total < (64u << 20) && !stop;) {
            const long n = socket_peer::SendSome(busyFd, chunk.data(), chunk.size());
            if (n < 0) return;
            if (n == 0) socket_peer::Nap(100);
            total += (size_t)n;
        }
    });
    TestSetClockAutoStep(1);
    begin = timeGetTime();
    EXPECT_EQ(ShutdownNetwork(), 0);
    took = timeGetTime() - begin;
    TestSetClockAutoStep(0);
    stop = true;
    busy.join();
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 1500u);
}

TEST_F(Network, ManyConnectionsLeaveNoDescriptorOpen) {
    const int open = socket_peer::CountOpenDescriptors();
    for (int i = 0; i < 200; i++) {
        int fd;
        const int32_t handle = Accepted(&fd);
        ASSERT_NE(handle, -1) << i;
        if (i % 2) {
            // Closed from the engine's side first: the peer sees the end.
            ASSERT_EQ(CloseNetWork(handle), 0);
            Bytes none;
            EXPECT_FALSE(PeerReceive(fd, 1, &none));
            socket_peer::Close(fd);
        } else {
            // The peer leaves: the pump reclaims the connection by itself.
            socket_peer::Close(fd);
            ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == -1; }));
        }
        ForgetPeer(fd);
    }
    EXPECT_EQ(socket_peer::CountOpenDescriptors(), open);
}

TEST_F(Network, BadLengthsAndUnknownSocketsAreLogged) {
    LogCapture log;
    EXPECT_EQ(HandleSocketMessage(1, 123456), 0);
    EXPECT_NE(log.Read().find("通信エラー No.1"), std::string::npos);

    // A length no buffer can hold marks the connection failed; the pump closes it.
    int fd;
    const int32_t handle = Accepted(&fd);
    ASSERT_NE(handle, -1);
    ASSERT_TRUE(PeerSend(fd, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == -1; }));
    EXPECT_NE(log.Read().find("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ "
                              "4294967295 byte)"),
              std::string::npos);
    Bytes none;
    EXPECT_FALSE(PeerReceive(fd, 1, &none));
    EXPECT_EQ(NetWorkSend(handle, "x", 1), -1);
}

// Writes bytes at a queue's end as a receive does: in the room its blocks have, each block added as
// large as what is left calls for (`sized`) or at the queue's own pace.
void WriteQueue(ByteBlockQueue* q, const Bytes& data, bool sized) {
    for (size_t done = 0; done < data.size();) {
        int32_t room = 0;
        uint8_t* at = BlockQueueTail(q, sized ? (int64_t)(data.size() - done) : 0, &room);
        ASSERT_NE(at, nullptr);
        ASSERT_GT(room, 0);
        const size_t n = std::min<size_t>((size_t)room, data.size() - done);
        std::memcpy(at, data.data() + done, n);
        CommitBlockQueue(q, (int32_t)n);
        done += n;
    }
}

// A block queue costs about what it holds, and gives its bytes back as they were written, whatever the
// pieces they are written and read in.
TEST(ByteBlockQueue, CostsAboutWhatItHoldsAndKeepsItsOrder) {
    const int64_t base = GetTrackedMemoryTotals().totalSize;
    auto cost = [&] { return GetTrackedMemoryTotals().totalSize - base; };
    ByteBlockQueue q{};
    size_t written = 0, taken = 0;
    auto write = [&](size_t size) {
        WriteQueue(&q, Pattern(size, 3, written), false);
        written += size;
    };
    auto take = [&](size_t size) {
        Bytes peeked(size), got(size);
        ASSERT_EQ(ReadBlockQueue(&q, peeked.data(), (int32_t)size, 1), 0);
        ASSERT_EQ(ReadBlockQueue(&q, got.data(), (int32_t)size, 0), 0);
        EXPECT_TRUE(peeked == got);
        EXPECT_TRUE(got == Pattern(size, 3, taken)) << "from byte " << taken;
        taken += size;
    };

    // Small holdings cost about their size, and an emptied queue nothing of its own: its blocks wait in
    // the store, to be taken again.
    while (GiveBackStoredMapping(1)) {
    }
    for (size_t size : {1, 100, 5000}) {
        write(size);
        EXPECT_LT(cost() - GetBlockStoreCounts().waitingBytes, (int64_t)(2 * size + 1024)) << size;
        take(size);
        EXPECT_EQ(cost(), GetBlockStoreCounts().waitingBytes);
    }
    // Pieces that begin and end anywhere in blocks of every size.
    const std::pair<size_t, size_t> steps[] = {{1, 0},      {300, 2},        {70000, 65000}, {5, 5300},
                                               {200000, 1}, {65536, 100003}, {3, 165536}};
    for (const auto& [in, out] : steps) {
        write(in);
        take(out);
        // What the queue holds (blocks it passed wait in the store) costs at most about twice its
        // bytes, past the blocks that its last growth began.
        const int64_t held = (int64_t)(written - taken);
        EXPECT_LE(cost() - GetBlockStoreCounts().waitingBytes, 2 * held + 2 * kLargestByteBlock + 4096)
            << in << " in, " << out << " out";
    }
    // Past every size the queue grows by blocks that cost about what they hold: no block larger than
    // the rest for the few bytes past an edge.
    for (const size_t size : {(2u << 20) + (64u << 10) + 1, (4u << 20) + 1, (6u << 20) + 1}) {
        ByteBlockQueue large{};
        const int64_t before = cost() - GetBlockStoreCounts().waitingBytes;
        for (size_t done = 0; done < size; done += 64 << 10)
            WriteQueue(&large, Pattern(std::min<size_t>(64 << 10, size - done), 9, done), false);
        EXPECT_LE(cost() - GetBlockStoreCounts().waitingBytes - before, (int64_t)(size * 1.05)) << size;
        FreeBlockQueue(&large);
    }
    uint8_t one;
    EXPECT_EQ(ReadBlockQueue(&q, &one, (int32_t)(written - taken) + 1, 1), -1);
    take(written - taken);
    EXPECT_EQ(ReadBlockQueue(&q, &one, 1, 0), -1);
    // The blocks wait in the store, and nothing else is left.
    EXPECT_EQ(cost(), GetBlockStoreCounts().waitingBytes);
    write(70000);
    FreeBlockQueue(&q);
    while (GiveBackStoredMapping(1)) {
    }
    EXPECT_EQ(cost(), 0);
}

// Adds `size` bytes at a queue's end in the room its blocks have, at the queue's own pace, as a
// receive does; what the bytes are is nothing to the block store, so they are not written.
void FillQueue(ByteBlockQueue* q, int64_t size) {
    for (int64_t done = 0; done < size;) {
        int32_t room = 0;
        ASSERT_NE(BlockQueueTail(q, 0, &room), nullptr);
        const int32_t n = (int32_t)std::min<int64_t>(room, size - done);
        CommitBlockQueue(q, n);
        done += n;
    }
}

// A steady flow through the store, a frame apart on its clock, as a program's connections take data
// in and are emptied in its frames: each of 160 queues takes from 4 KiB to 160 KiB a frame, and for
// 200 ms of every 1.5 s a quarter of the queues alone. A frame ends with the store settled and what it
// has past what it keeps given back, then every queue emptied, or with `keepPart` all but a part of a
// frame (up to 16 KiB) read.
class SteadyFlow {
  public:
    static constexpr int kQueues = 160;
    SteadyFlow(int64_t now, bool keepPart) : now_(now), keepPart_(keepPart) {}
    ~SteadyFlow() {
        for (ByteBlockQueue& q : queues_)
            FreeBlockQueue(&q);
    }
    // One frame; `taking` runs with the queues' intake, `taken` once they are read.
    void Frame(const std::function<void()>& taking = {}, const std::function<void()>& taken = {}) {
        const bool dip = frames_ % 90 < 12;
        for (int i = 0; i < kQueues; i++) {
            random_ = random_ * 1103515245u + 12345u;
            if (dip && i % 4 != 0) continue;
            FillQueue(&queues_[(size_t)i], 4096 + (random_ >> 8) % (156 << 10));
        }
        if (taking) taking();
        SettleBlockStore(now_);
        while (GiveBackStoredMapping(0)) {
        }
        for (ByteBlockQueue& q : queues_) {
            random_ = random_ * 1103515245u + 12345u;
            const int64_t keep = keepPart_ ? std::min<int64_t>(q.used, (random_ >> 8) % (16 << 10)) : 0;
            if (keep == 0) {
                FreeBlockQueue(&q); // as reading every byte does
            } else {
                ASSERT_EQ(ReadBlockQueue(&q, scratch_.data(), (int32_t)(q.used - keep), 0), 0);
            }
        }
        if (taken) taken();
        now_ += 16;
        frames_++;
    }
    int64_t Now() const { return now_; }

  private:
    std::vector<ByteBlockQueue> queues_ = std::vector<ByteBlockQueue>(kQueues);
    int64_t now_;
    bool keepPart_;
    int frames_ = 0;
    uint32_t random_ = 12345;
    Bytes scratch_ = Bytes(176 << 10);
};

// The mappings made and given back since `before`.
int64_t MappingsMade(const BlockStoreCounts& before) {
    return GetBlockStoreCounts().mappingsMade - before.mappingsMade;
}
int64_t MappingsGivenBack(const BlockStoreCounts& before) {
    return GetBlockStoreCounts().mappingsGivenBack - before.mappingsGivenBack;
}

// A steady flow through the store, with its rises and dips, makes no mapping and gives none back once
// the store is warm; once it stops, what it used goes back, most of it seconds later.
TEST(BlockStore, SteadyFlowKeepsItsMappingsAndWhatStopsGoesBack) {
    const int64_t base = GetTrackedMemoryTotals().totalSize;
    constexpr int kWarmFrames = 240, kSteadyFrames = 960;
    int64_t now;
    {
        SteadyFlow flow(QuietStore() + 16, false);
        for (int f = 0; f < kWarmFrames; f++)
            flow.Frame();
        const BlockStoreCounts warm = GetBlockStoreCounts();
        for (int f = 0; f < kSteadyFrames; f++)
            flow.Frame();
        EXPECT_EQ(MappingsMade(warm), 0);
        EXPECT_EQ(MappingsGivenBack(warm), 0);
        now = flow.Now();
    }

    // The flow stops: for a second the store keeps what it had, within three it has given back all
    // but a few megabytes (and what rounds them up to whole mappings), and half a minute after the
    // flow stopped all of it.
    const int64_t stopped = now;
    const int64_t oneOfEach = kSlabMapping + 19 * kSmallSlabMapping;
    for (; now < stopped + 31000; now += 16) {
        SettleBlockStore(now);
        while (GiveBackStoredMapping(0)) {
        }
        const int64_t waiting = GetBlockStoreCounts().waitingBytes;
        if (now < stopped + 1000) {
            ASSERT_GT(waiting, 16 << 20);
        } else if (now >= stopped + 3000) {
            ASSERT_LE(waiting, kStoreKeptFloor + oneOfEach) << now - stopped << " ms";
        }
    }
    EXPECT_EQ(GetBlockStoreCounts().waitingBytes, 0);
    EXPECT_EQ(GetTrackedMemoryTotals().totalSize, base);
}

// Queues whose owners leave holding data, one a second, leave a steady flow's mappings alone: what a
// leaver held no longer counts, what the others held still does. What a large leaver held goes back
// at once, and the flow goes on without a new mapping.
TEST(BlockStore, LeaversLeaveASteadyFlowItsMappings) {
    const struct {
        int64_t leaving;
        bool keepPart;
    } cases[] = {{(64 << 10) + 1, false}, {256 << 10, false}, {(64 << 10) + 1, true}, {1 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.leaving) + " bytes held by each leaver" +
                     (c.keepPart ? ", the queues keeping part of a frame" : ""));
        const int64_t base = GetTrackedMemoryTotals().totalSize;
        {
            SteadyFlow flow(QuietStore() + 16, c.keepPart);
            // A leaver comes each second, takes its data over 20 frames and leaves 20 frames later.
            ByteBlockQueue leaver{};
            int f = 0;
            auto frame = [&] {
                const int at = f++ % 60;
                flow.Frame(
                    [&] {
                        if (at < 20) FillQueue(&leaver, c.leaving * (at + 1) / 20 - leaver.used);
                    },
                    [&] {
                        if (at == 40) DropBlockQueue(&leaver);
                    });
            };
            for (int i = 0; i < 240; i++)
                frame();
            const BlockStoreCounts warm = GetBlockStoreCounts();
            for (int i = 0; i < 960; i++)
                frame();
            EXPECT_LE(MappingsMade(warm) + MappingsGivenBack(warm), 8);

            // A leaver that held 32 MiB: what it held no longer counts in what the store keeps, and
            // its mappings go back in the frame after it left, but for what the others' room takes
            // up; the flow goes on in what is left.
            ASSERT_EQ(f % 60, 0);
            const int64_t kept = GetBlockStoreCounts().keptBytes;
            ByteBlockQueue large{};
            for (int i = 0; i < 4; i++)
                flow.Frame([&] { FillQueue(&large, 8 << 20); });
            const BlockStoreCounts held = GetBlockStoreCounts();
            DropBlockQueue(&large);
            flow.Frame();
            EXPECT_LE(GetBlockStoreCounts().keptBytes, kept + kSlabMapping);
            EXPECT_GE(MappingsGivenBack(held), 12);
            const BlockStoreCounts after = GetBlockStoreCounts();
            for (int i = 0; i < 120; i++)
                flow.Frame();
            EXPECT_EQ(MappingsMade(after), 0);
            FreeBlockQueue(&leaver);
        }
        while (GiveBackStoredMapping(1)) {
        }
        EXPECT_EQ(GetTrackedMemoryTotals().totalSize, base);
    }
}

// A queue that holds little takes its largest blocks from a mapping of small pages, so that the first
// touch of a new mapping costs a small page; one that holds a large page's worth or more from a
// mapping of large pages, where the system has them.
TEST(BlockStore, LargePagesAreForLargeHoldings) {
    QuietStore();
    // The large-page eligibility the system gives the mapping that holds `at`.
    auto eligible = [](const void* at) {
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        bool inside = false;
        while (std::getline(smaps, line)) {
            unsigned long from, to;
            if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' '))
                inside = (uintptr_t)at >= from && (uintptr_t)at < to;
            else if (inside && line.rfind("THPeligible:", 0) == 0)
                return std::atoi(line.c_str() + 12);
        }
        return -1;
    };
    std::string setting;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), setting);
    const bool systemHasThem = !setting.empty() && setting.find("[never]") == std::string::npos &&
                               prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0;
    ByteBlockQueue small{}, large{};
    WriteQueue(&small, Pattern(200 << 10, 1), false);
    const ByteBlock& newestSmall = small.blocks[(small.first + small.count - 1) % small.blockSlots];
    EXPECT_EQ(newestSmall.size, kLargestByteBlock);
    EXPECT_EQ(eligible(newestSmall.data), 0);
    // Past a large page's worth, and past what the small pages' mapping has room for.
    WriteQueue(&large, Pattern((4 << 20) + (256 << 10), 2), false);
    const ByteBlock& newestLarge = large.blocks[(large.first + large.count - 1) % large.blockSlots];
    EXPECT_EQ(eligible(newestLarge.data), systemHasThem ? 1 : 0);
    FreeBlockQueue(&small);
    FreeBlockQueue(&large);
    while (GiveBackStoredMapping(1)) {
    }
}

// The blocks of emptied queues wait in the store's mappings, and the next queues take them again before
// any new mapping is made; the empty mappings beyond what recent use calls for go back one at a time.
TEST(BlockStore, KeepsWhatRecentUseCallsForAndGivesBackTheRest) {
    const int64_t start = QuietStore() + 16;
    const int64_t base = GetTrackedMemoryTotals().totalSize;
    auto cost = [&] { return GetTrackedMemoryTotals().totalSize - base; };
    const Bytes piece = Pattern(1 << 20, 5);
    auto fill = [&](ByteBlockQueue* q, int mebibytes) {
        for (int i = 0; i < mebibytes; i++)
            WriteQueue(q, piece, true);
    };
    // The mappings that the queue's blocks are cut from.
    auto mapped = [](const ByteBlockQueue& q) {
        std::vector<uintptr_t> at;
        for (int32_t i = 0; i < q.count; i++)
            at.push_back(reinterpret_cast<uintptr_t>(q.blocks[(q.first + i) % q.blockSlots].slab));
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        return at;
    };

    ByteBlockQueue q{};
    fill(&q, 16);
    const std::vector<uintptr_t> first = mapped(q);
    ASSERT_GE(first.size(), 6u);
    const int64_t held = cost();
    FreeBlockQueue(&q);
    EXPECT_EQ(q.blocks, nullptr);
    EXPECT_EQ(cost(), GetBlockStoreCounts().waitingBytes); // the queue keeps nothing of its own
    EXPECT_GE(GetBlockStoreCounts().waitingBytes, 16 << 20);

    // A queue as large takes its blocks from the same mappings again and costs nothing more.
    fill(&q, 16);
    EXPECT_EQ(mapped(q), first);
    EXPECT_EQ(cost(), held);
    FreeBlockQueue(&q);

    // What was taken lately is kept, for seconds of settlings a frame apart; then, with nothing more
    // taken, the mappings go back one at a time but for a few megabytes, and those half a minute
    // after they were last taken.
    int64_t now = start;
    for (; now < start + 1500; now += 16) {
        SettleBlockStore(now);
        ASSERT_EQ(GetBlockStoreCounts().excessBytes, 0) << now - start << " ms";
        ASSERT_EQ(GiveBackStoredMapping(0), 0);
    }
    for (; now < start + 3000; now += 16) {
        SettleBlockStore(now);
        while (GetBlockStoreCounts().excessBytes > 0) {
            const int64_t before = cost();
            ASSERT_EQ(GiveBackStoredMapping(0), 1);
            EXPECT_LT(cost(), before);
            EXPECT_GE(cost(), before - kSlabMapping);
        }
    }
    EXPECT_GT(cost(), 0);
    EXPECT_LE(cost(), kStoreKeptFloor + kSlabMapping);
    SettleBlockStore(start + 29000);
    EXPECT_EQ(GiveBackStoredMapping(0), 0);
    SettleBlockStore(now = start + 30500);
    while (GiveBackStoredMapping(0)) {
    }
    EXPECT_EQ(GetBlockStoreCounts().keptBytes, 0);
    EXPECT_EQ(GetBlockStoreCounts().waitingBytes, 0);
    EXPECT_EQ(cost(), 0);
    // Given back to the system: the pages that held the blocks are mapped no more.
    for (const uintptr_t at : first) {
        unsigned char resident;
        EXPECT_EQ(mincore(reinterpret_cast<void*>(at & ~uintptr_t{4095}), 4096, &resident), -1);
        EXPECT_EQ(errno, ENOMEM);
    }

    // What a queue whose owner is gone held no longer counts: all of it is to go back at once.
    fill(&q, 16);
    SettleBlockStore(now);
    DropBlockQueue(&q);
    EXPECT_EQ(q.blocks, nullptr);
    EXPECT_EQ(GetBlockStoreCounts().keptBytes, 0);
    EXPECT_EQ(GetBlockStoreCounts().excessBytes, GetBlockStoreCounts().waitingBytes);
    while (GiveBackStoredMapping(0)) {
    }
    EXPECT_EQ(cost(), 0);
    // A few megabytes taken now and then are kept for half a minute, then go back too.
    now += 250;
    fill(&q, 2);
    FreeBlockQueue(&q);
    SettleBlockStore(now);
    EXPECT_GE(cost(), 2 << 20);
    for (const int64_t later : {3000, 29000}) {
        SettleBlockStore(now + later);
        EXPECT_EQ(GiveBackStoredMapping(0), 0) << later << " ms";
    }
    SettleBlockStore(now + 30500);
    while (GiveBackStoredMapping(0)) {
    }
    EXPECT_EQ(cost(), 0);
}

TEST(NetworkNotStarted, EveryEntryPointReturnsAtOnce) {
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(HandleSocketMessage(1, 3), 0);
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(RecvSocket(0x30000000), -1);
    EXPECT_EQ(SendSocket(0x30000000), -1);
    EXPECT_EQ(CloseNetWork(0x30000000), -1);
    EXPECT_EQ(ShutdownNetwork(), 0);
    EXPECT_EQ(ListenNetWork(0x7F000001, 0), -1);
}

} // namespace
