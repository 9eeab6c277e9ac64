#include "core/network.h"

#include "core/tracked_memory.h"
#include "log_capture.h"
#include "socket_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(const Bytes& payload) {
    const uint32_t n = (uint32_t)payload.size();
    Bytes out = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)(i * 7 + seed + (i >> 11));
    return b;
}

class Network : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(StartNetwork(), 0);
        ASSERT_EQ(ListenNetWork(0x7F000001, 0), 0);
        port = GetListenNetWorkPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        for (int fd : peers)
            socket_peer::Close(fd);
        ShutdownNetwork();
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

    // A peer connected and accepted; its handle, or -1.
    int32_t Accepted(int* fd) {
        const int32_t before = GetNewestNetWork();
        *fd = socket_peer::Connect((uint16_t)port);
        if (*fd < 0) return -1;
        peers.push_back(*fd);
        if (!PumpUntil([&] { return GetNewestNetWork() != before && GetNewestNetWork() != -1; })) return -1;
        return GetNewestNetWork();
    }

    bool PeerSend(int fd, const Bytes& data) {
        size_t done = 0;
        return PumpUntil([&] { return done == data.size(); },
                         [&] {
                             long n = socket_peer::SendSome(fd, data.data() + done, data.size() - done);
                             if (n > 0) done += (size_t)n;
                         });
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
    for (int i = 0; i < 20; i++) {
        PumpNetworkMessages(1);
        socket_peer::Nap(1000);
    }
    EXPECT_EQ(GetNetWorkDataLength(handle), 0);
    ASSERT_TRUE(PeerSend(fd, Bytes(first.begin() + 2, first.begin() + 3)));
    ASSERT_TRUE(PeerSend(fd, Bytes(first.begin() + 3, first.end())));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) == 3; }));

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
    const int32_t total = 3 + 1 + 2 + (int32_t)large.size();
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(handle) >= total; }));
    EXPECT_EQ(GetNetWorkDataLength(handle), total);
    Bytes got(total);
    ASSERT_EQ(NetWorkRecv(handle, got.data(), total), 0);
    Bytes expected = {'a', 'b', 'c', 'x', 'y', 'z'};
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

    // The peer's close is seen; closing the connection ends the handle.
    socket_peer::Close(fd);
    ForgetPeer(fd);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == 0; }));
    EXPECT_EQ(CloseNetWork(handle), 0);
    EXPECT_EQ(GetNetWorkConnected(handle), -1);
    EXPECT_EQ(CloseNetWork(handle), -1);
}

TEST_F(Network, PeerVanishingMidFrameLeavesNothingBehind) {
    const TrackedMemoryTotals before = GetTrackedMemoryTotals();
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        int fd;
        const int32_t handle = Accepted(&fd);
        ASSERT_NE(handle, -1);
        Bytes partial = Frame(Pattern(100, 1));
        partial.resize(4 + 40);
        ASSERT_TRUE(PeerSend(fd, partial));
        ASSERT_TRUE(
            PumpUntil([&] { return GetNetWorkDataLength(handle) == 0 && GetNetWorkConnected(handle) == 1; }));
        for (int i = 0; i < 20; i++)
            PumpNetworkMessages(1);
        if (reset)
            socket_peer::Reset(fd);
        else
            socket_peer::Close(fd);
        ForgetPeer(fd);
        ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == 0; }));
        EXPECT_EQ(GetNetWorkDataLength(handle), 0); // the unfinished frame is never reported
        EXPECT_EQ(CloseNetWork(handle), 0);
    }
    const TrackedMemoryTotals after = GetTrackedMemoryTotals();
    EXPECT_EQ(after.blockCount, before.blockCount);
    EXPECT_EQ(after.totalSize, before.totalSize);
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
            socket_peer::Close(fd);
            ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnected(handle) == 0; }));
            ASSERT_EQ(CloseNetWork(handle), 0);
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
    EXPECT_NE(log.Read().find("受信データを保存するリングバッファのリサイズに失敗しました"),
              std::string::npos);
    Bytes none;
    EXPECT_FALSE(PeerReceive(fd, 1, &none));
    EXPECT_EQ(NetWorkSend(handle, "x", 1), -1);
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
