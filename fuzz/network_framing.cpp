// Fuzzes the network framing: a peer's bytes, cut into the pieces the input gives, go over a loopback
// connection through RecvSocket. Whatever the split, the program must read exactly the payloads of
// the frames that came whole, in order; a frame whose length no buffer holds ends the connection; and
// when the peer leaves, the connection is reclaimed and, a few frames later, nothing is left behind.
//
// Input: byte 0 says how the peer leaves at the end (bit 0: reset, else an orderly close); then pieces,
// each a length byte n and n bytes (a piece of 0 bytes is a frame with nothing new). The peer's stream
// is the pieces' bytes one after another.
#include "core/network.h"
#include "core/tracked_memory.h"
#include "tests/support/socket_peer.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int g_port = -1;

void Fail(const char* what) {
    std::fprintf(stderr, "network framing: %s\n", what);
    std::abort();
}

// Runs the engine's frame work until `done` holds; a connection that stalls fails the input.
template <typename Done> void PumpUntil(Done done, const char* what) {
    const uint64_t limit = socket_peer::NowMs() + 5000;
    while (!done()) {
        if (socket_peer::NowMs() > limit) Fail(what);
        PumpNetworkMessages(1);
        socket_peer::Nap(100);
    }
}

// What a correct receiver has taken from a stream: the payloads of whole frames, in order, up to a
// frame whose length is refused (more than 0x7FFFFFFF bytes).
struct Expected {
    std::vector<uint8_t> payloads;
    bool refused = false;
};

Expected Frame(const std::vector<uint8_t>& stream) {
    Expected e;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const uint32_t length = (uint32_t)stream[at] | (uint32_t)stream[at + 1] << 8 |
                                (uint32_t)stream[at + 2] << 16 | (uint32_t)stream[at + 3] << 24;
        if (length > 0x7FFFFFFFu) {
            e.refused = true;
            break;
        }
        if (stream.size() - at - 4 < length) break;
        e.payloads.insert(e.payloads.end(), stream.begin() + (long)at + 4,
                          stream.begin() + (long)(at + 4 + length));
        at += 4 + length;
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_port < 0) {
        if (StartNetwork() != 0 || ListenNetWork(0x7F000001, 0) != 0) Fail("the network did not start");
        g_port = GetListenNetWorkPort();
        std::atexit([] { ShutdownNetwork(); }); // ends the socket layer's thread before the process ends
    }
    if (size < 1) return 0;
    const bool reset = data[0] & 1;
    const TrackedMemoryTotals before = GetTrackedMemoryTotals();

    // Each input's connection leaves from the next of 65,024 loopback addresses: closed connections
    // hold their port for a while, and one address's ports run out at this rate of connections.
    static uint32_t connections = 0;
    const uint32_t n = connections++ % 65024;
    const int fd = socket_peer::Connect((uint16_t)g_port, 0x7F010000u + (n / 254 << 8) + n % 254 + 1);
    if (fd < 0) {
        std::fprintf(stderr, "network framing: connection %u from 127.1.%u.%u: %s\n", connections, n / 254,
                     n % 254 + 1, std::strerror(errno));
        Fail("no loopback connection");
    }
    PumpUntil([] { return GetNewestNetWork() != -1; }, "the connection was not accepted");
    const int32_t handle = GetNewestNetWork();

    std::vector<uint8_t> sent, taken;
    bool gone = false;
    for (size_t at = 1; at < size && !gone;) {
        const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
        const uint8_t* piece = data + at + 1;
        at += 1 + n;
        for (size_t done = 0; done < n;) {
            const long sentNow = socket_peer::SendSome(fd, piece + done, n - done);
            if (sentNow < 0) break; // the engine refused a length and closed
            if (sentNow == 0) PumpNetworkMessages(1);
            done += (size_t)sentNow;
        }
        sent.insert(sent.end(), piece, piece + n);
        // The piece is in the engine's socket: let it take this much alone.
        PumpNetworkMessages(1);
        RecvSocket(handle);
        const Expected e = Frame(sent);
        const int32_t length = GetNetWorkDataLength(handle);
        if (length < 0) {
            if (!e.refused) Fail("a connection ended without a refused length");
            gone = true;
            break;
        }
        if (taken.size() + (size_t)length > e.payloads.size())
            Fail("more data reported than whole frames hold");
        std::vector<uint8_t> chunk((size_t)length);
        if (length > 0 && NetWorkRecv(handle, chunk.data(), length) != 0)
            Fail("reported data could not be read");
        taken.insert(taken.end(), chunk.begin(), chunk.end());
    }

    const Expected e = Frame(sent);
    if (!gone && e.refused) {
        PumpUntil([&] { return GetNetWorkConnected(handle) == -1; },
                  "a refused length left the connection open");
        gone = true;
    }
    if (!gone) {
        // Everything whole arrives, without another byte from the peer.
        PumpUntil(
            [&] {
                const int32_t length = GetNetWorkDataLength(handle);
                if (length > 0) {
                    std::vector<uint8_t> chunk((size_t)length);
                    if (NetWorkRecv(handle, chunk.data(), length) != 0)
                        Fail("reported data could not be read");
                    taken.insert(taken.end(), chunk.begin(), chunk.end());
                }
                return taken.size() >= e.payloads.size();
            },
            "whole frames did not arrive");
    }
    if (taken.size() > e.payloads.size() || !std::equal(taken.begin(), taken.end(), e.payloads.begin()))
        Fail("the payloads read are not the frames sent");

    if (reset)
        socket_peer::Reset(fd);
    else
        socket_peer::Close(fd);
    PumpUntil([&] { return GetNetWorkConnected(handle) == -1; }, "a peer that left was not reclaimed");
    // Its blocks wait to be taken again for a few pumps, then go back.
    PumpUntil(
        [&] {
            const TrackedMemoryTotals after = GetTrackedMemoryTotals();
            return after.blockCount == before.blockCount && after.totalSize == before.totalSize;
        },
        "a reclaimed connection left memory behind");
    return 0;
}
