#include "core/network.h"

#include "core/byte_string.h"
#include "core/chain_list.h"
#include "core/handle_table.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/ring_buffer.h"
#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "platform/win32.h"
#include "platform/winsock.h"

#include <cstdarg>
#include <cstring>

int RecvSocket(int32_t handle);
int SendSocket(int32_t handle);

namespace {

constexpr UINT kSocketMessage = 0x505;
constexpr int32_t kConnectionSlots = 8192;
constexpr int32_t kListenSlot = 8192; // the listening socket's record
constexpr int32_t kTableSlots = kConnectionSlots + 1;
constexpr const char* kWindowClass = "QuillornNetwork";

// One pump's receiving is bounded: by the bytes taken from the sockets, each pass of a receive loop
// counted as at least kReceivePassCharge (so a flood of empty frames or of one-byte pieces is bounded
// too), and by time. Inside a pump every connection with data gets a turn (below), and the turns go
// round the slots: no connection is read twice while another waits
// for its turn. What is left waits in the sockets for the next pump, where the round goes on.
constexpr int64_t kPumpReceiveBudget = 1 << 20;
constexpr int64_t kReceivePassCharge = 1024;
constexpr int64_t kPumpReceiveMicroseconds = 2000;
// A turn may take the current quantum, and what the connection's last turn left unused when the budget
// or the time, not its own share, ended it. The quantum follows what rounds cost: a round of turns
// (every connection with data read once) is to take about kRoundMicroseconds of pumps' time, so that a
// connection waits for its turn a few frames at most however many have data. After a round that cost
// more, the quantum shrinks in proportion; after one that cost less than half, and in which a turn
// ended for want of share (not for want of data), it doubles; it stays between kSmallestQuantum and
// kLargestQuantum, and starts at kFirstQuantum. A few busy connections take large turns, each costing
// little beside what it reads; hundreds take small ones. A turn finishes the frame it is in when at
// most a quarter of the quantum of it is left past its share (frames a little larger than the quantum
// take one turn, not pieces of two), and its next turn is that much shorter. A connection that had
// nothing more to read starts its next turn afresh. A turn counts what each pass takes, and at least
// kTurnPassCharge.
constexpr int64_t kRoundMicroseconds = 16000;
constexpr int64_t kSmallestQuantum = 512;
constexpr int64_t kLargestQuantum = 128 << 10;
constexpr int64_t kFirstQuantum = 16 << 10;
constexpr int64_t kTurnPassCharge = 64;
// The blocks that no connection holds any more wait in the block store's mappings, and the empty
// mappings past what recent use calls for go back to the system over pumps, one at a time: each pump
// gives back mappings for kPumpReleaseMicroseconds, and past that goes on until it has given back its
// share of what is to go (all of it within about kReleasePumps pumps, a quarter of a second at 60 a
// second), but never past kPumpReleaseCeilingMicroseconds (one mapping at least).
constexpr int64_t kPumpReleaseMicroseconds = 2000;
constexpr int64_t kPumpReleaseCeilingMicroseconds = 16000;
constexpr int64_t kReleasePumps = 15;
// Arrivals and departures are bounded per pump too: at most this many connections are accepted, and
// as many whose peers left are closed (past the pump's time, only a few of each); the rest wait for
// the next pump.
constexpr int32_t kPumpArrivals = 64;
constexpr int32_t kPumpDepartures = 64;
constexpr int32_t kPumpMinimumChanges = 8;
// A message counts as still arriving while its bytes keep coming: after this long without any it has
// stalled, and a close no longer waits for it. A close, and a shutdown for all its connections
// together, waits for data at most kCloseWaitMilliseconds.
constexpr int32_t kStallMilliseconds = 100;
constexpr int32_t kCloseWaitMilliseconds = 1000;
// Records by socket (open addressing, a power of two over twice the records), so that a notice finds
// its record at once.
constexpr int32_t kSocketIndexSlots = 16384;

struct NetworkRecord {
    uint32_t kind; // 0 framed connection; otherwise read and write notices only raise the two flags
    int32_t inUse;
    int32_t error; // a receive buffer could not grow
    int32_t connected;
    int32_t closeFlag;
    int32_t reserved1; // 0 at accept
    int32_t reserved2; // 1 at accept
    int32_t autoTransfer;
    int32_t autoClose;
    int32_t check;
    SOCKET socket;
    uint32_t receiveRemaining;
    ByteBlockQueue receiveBuffer; // in blocks: growing never moves what is held
    uint32_t messageLength;
    uint32_t completeBytes;
    ByteRingBuffer sendBuffer;
    uint32_t sendRemaining;
    uint32_t prefixPending;
    uint8_t peerAddress[4];
    uint16_t peerPort;
    int32_t readable;
    int32_t writable;
    ChainNode node;
    // A read or write notice not served yet: it arrived while the guard was up, or the pump's receive
    // budget was spent. Served once the guard is down or at the next pump.
    int32_t readMissed;
    int32_t writeMissed;
    // The bytes of a length prefix that came so far (a prefix may arrive in pieces).
    uint8_t prefix[4];
    uint32_t prefixHave;
    // A receive or send found the connection ended or reset: nothing more will arrive.
    int32_t peerEnded;
    int32_t slot;
    int32_t lastArrival; // millisecond count when bytes of the current message last came
    uint32_t turnRound;  // the round of turns in which the connection was last read inside a pump
    int64_t turnCarried; // what its last turn inside a pump left unused, to add to its next one
};

struct NetworkState {
    NetworkRecord* table[kTableSlots];
    ChainNode head, tail; // newest first
    int32_t checkCounter;
    int32_t initialised;
    HWND window;
    int32_t keepData;      // no setter: records transfer automatically
    int32_t keepConnected; // no setter: finished connections close automatically
    int32_t endPumping;
    int32_t receiving;
    int32_t sending;
    int32_t servingMissed;
    int32_t pendingReads;    // some record may hold a read notice not served yet
    int32_t pendingWrites;   // and a write notice
    int64_t receiveBudget;   // what the current pump may still receive
    int64_t pumpDeadline;    // microseconds: the pump running now receives until then (0: no pump runs)
    int32_t serveFrom;       // the slot served first at the next pump
    int32_t accepting;       // the accept loop runs
    int32_t acceptWaiting;   // the table was full when a connection waited: accept once a slot is free
    int32_t connectionSlots; // slots handed to connections (all of them but in tests)
    int32_t slotsInUse;      // one above the highest connection slot in use
    int32_t arrivalsLeft;    // connections the current pump may still accept
    int32_t freeFrom;        // no connection slot below this one is free
    NetworkRecord* bySocket[kSocketIndexSlots];
    int32_t readsWaiting; // records with a read notice not served yet
    int32_t gathering;    // the pump takes in its notices: reads only wait for their turns
    uint32_t round;       // the round of turns being served (never 0)
    int64_t turnQuantum;  // what a turn may take inside a pump
    int64_t roundMicroseconds; // the pumps' time the round in progress has cost in the pumps before
    int32_t quantumBound;      // a turn of the round in progress ended because its share was spent
    // The bytes of stored blocks that each pump gives back at least while any are to go.
    int64_t releaseShare;
};

NetworkState g_net;

NetworkRecord* RecordOf(int32_t handle) {
    const int32_t index = DecodeHandleIndex(handle, HandleType_Network, kTableSlots);
    if (index < 0) return nullptr;
    NetworkRecord* r = g_net.table[index];
    if (!r || r->check != HandleCheckOf(handle)) return nullptr;
    return r;
}

NetworkRecord* ConnectionOf(int32_t handle) {
    NetworkRecord* r = RecordOf(handle);
    return r && r->kind == 0 && r->inUse ? r : nullptr;
}

// Dispatches the network window's pending messages; the number dispatched.
int PumpWindow() {
    if (!g_net.window) return 0;
    int count = 0;
    MSG msg;
    while (PeekMessageA(&msg, g_net.window, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        count++;
        if (!g_net.window) break;
    }
    return count;
}

LRESULT CALLBACK NetworkWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kSocketMessage:
        return HandleSocketMessage(lParam, wParam);
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

int32_t SlotOf(const NetworkRecord* r) {
    return r->slot >= 0 && r->slot < kTableSlots && g_net.table[r->slot] == r ? r->slot : -1;
}

int32_t HandleOf(const NetworkRecord* r) {
    return MakeHandle(HandleType_Network, r->check, r->slot);
}

int32_t SocketIndexHome(SOCKET s) {
    return (int32_t)(((uint64_t)s * 0x9E3779B97F4A7C15ull) >> 50); // 14 bits: kSocketIndexSlots
}

void IndexSocket(NetworkRecord* r) {
    int32_t i = SocketIndexHome(r->socket);
    while (g_net.bySocket[i])
        i = (i + 1) & (kSocketIndexSlots - 1);
    g_net.bySocket[i] = r;
}

NetworkRecord* FindSocket(SOCKET s) {
    for (int32_t i = SocketIndexHome(s); g_net.bySocket[i]; i = (i + 1) & (kSocketIndexSlots - 1))
        if (g_net.bySocket[i]->socket == s) return g_net.bySocket[i];
    return nullptr;
}

// Removes a record from the index when it is there; the entries after it move back so that every
// entry stays reachable from its home.
void UnindexSocket(const NetworkRecord* r) {
    constexpr int32_t mask = kSocketIndexSlots - 1;
    int32_t hole = SocketIndexHome(r->socket);
    while (g_net.bySocket[hole] && g_net.bySocket[hole] != r)
        hole = (hole + 1) & mask;
    if (!g_net.bySocket[hole]) return;
    for (int32_t j = (hole + 1) & mask; g_net.bySocket[j]; j = (j + 1) & mask) {
        const int32_t home = SocketIndexHome(g_net.bySocket[j]->socket);
        // The entry at j may fill the hole unless its home lies after the hole, up to j (cyclically).
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            g_net.bySocket[hole] = g_net.bySocket[j];
            hole = j;
        }
    }
    g_net.bySocket[hole] = nullptr;
}

int32_t MillisecondsSince(int32_t since) {
    return (GetMillisecondCount() - since) & 0x7FFFFFFF;
}

void MarkReadMissed(NetworkRecord* r) {
    if (!r->readMissed) g_net.readsWaiting++;
    r->readMissed = 1;
    g_net.pendingReads = 1;
}

void ClearReadMissed(NetworkRecord* r) {
    if (r->readMissed) g_net.readsWaiting--;
    r->readMissed = 0;
}

void MarkWriteMissed(NetworkRecord* r) {
    r->writeMissed = 1;
    g_net.pendingWrites = 1;
}

int64_t NowMicroseconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart <= 0) return 0;
    const int64_t f = frequency.QuadPart;
    return count.QuadPart / f * 1000000 + count.QuadPart % f * 1000000 / f;
}

// Takes a pass of receiving from the pump's budget; inside a pump, past its time the budget is spent.
void ChargeReceive(int64_t bytes) {
    g_net.receiveBudget -= bytes > kReceivePassCharge ? bytes : kReceivePassCharge;
    if (g_net.pumpDeadline != 0 && NowMicroseconds() >= g_net.pumpDeadline) g_net.receiveBudget = 0;
}

bool InPump() {
    return g_net.pumpDeadline != 0;
}

// Past the pump's time (outside a pump never).
bool PumpTimeSpent() {
    return InPump() && NowMicroseconds() >= g_net.pumpDeadline;
}

// Inside a pump: the connection was read in the round being served.
bool TurnTaken(const NetworkRecord* r) {
    return InPump() && r->turnRound == g_net.round;
}

void NextRound() {
    g_net.round = g_net.round == UINT32_MAX ? 1 : g_net.round + 1;
}

int64_t TurnOverdraft() {
    return g_net.turnQuantum / 4;
}

// A round of turns ended, having cost `spent` microseconds of pumps' time: the quantum follows.
void SettleQuantum(int64_t spent) {
    int64_t q = g_net.turnQuantum;
    if (spent > kRoundMicroseconds)
        q = q * kRoundMicroseconds / spent;
    else if (spent < kRoundMicroseconds / 2 && g_net.quantumBound)
        q *= 2;
    g_net.quantumBound = 0;
    g_net.turnQuantum = q < kSmallestQuantum ? kSmallestQuantum : q > kLargestQuantum ? kLargestQuantum : q;
}

// What one turn may take: inside a pump its quantum and what its last turn left; outside one, what is
// left of the budget.
int64_t TurnShare(NetworkRecord* r) {
    if (!InPump()) return g_net.receiveBudget;
    const int64_t share = g_net.turnQuantum + r->turnCarried;
    r->turnCarried = 0;
    return share;
}

// A turn that ends with more waiting: what it left of its share (its budget or time ran out first),
// or what it took past its share to finish a frame, goes to its next turn.
void CarryTurn(NetworkRecord* r, int64_t turnLeft) {
    if (!InPump()) return;
    r->turnCarried = turnLeft < -TurnOverdraft() ? -TurnOverdraft() : turnLeft;
    if (turnLeft <= 0) g_net.quantumBound = 1;
}

// A frame that the receive storage cannot take: the connection is in error from then on.
int RefuseGrowth(NetworkRecord* r, uint32_t length) {
    AppendLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)",
                    (unsigned)length);
    r->error = 1;
    return -1;
}

// After a receive or send that failed: a connection that ended or was reset takes nothing more.
void NoteTransferFailure(NetworkRecord* r, int result) {
    if (result == 0 || WSAGetLastError() != WSAEWOULDBLOCK) r->peerEnded = 1;
}

int32_t FreeConnectionSlot() {
    for (int32_t i = g_net.freeFrom; i < g_net.connectionSlots; i++)
        if (!g_net.table[i]) return g_net.freeFrom = i;
    g_net.freeFrom = g_net.connectionSlots;
    return -1;
}

// Frees a record that is linked and in its slot. Its blocks wait in the block store, which keeps their
// mappings only as far as other connections held as much lately, and none once no connection is left:
// later pumps (or the shutdown) give back the rest, a bounded share each.
void ReleaseRecord(NetworkRecord* r) {
    UnindexSocket(r);
    FreeRingBuffer(&r->sendBuffer);
    ClearReadMissed(r);
    RemoveListNode(&r->node);
    const int32_t slot = SlotOf(r);
    if (slot >= 0) g_net.table[slot] = nullptr;
    if (slot >= 0 && slot < g_net.freeFrom) g_net.freeFrom = slot;
    if (slot + 1 == g_net.slotsInUse)
        while (g_net.slotsInUse > 0 && !g_net.table[g_net.slotsInUse - 1])
            g_net.slotsInUse--;
    DropBlockQueue(&r->receiveBuffer);
    // The last connection gone: none is left to take the store's blocks again.
    if (g_net.slotsInUse == 0) ForgetStoredUse();
    FreeTrackedMemory(r);
}

// Gives back what the block store holds beyond recent use: a pump's part of it, or with `all` every
// mapping that no connection holds a block of.
void GiveBackHeld(bool all) {
    SettleBlockStore(NowMicroseconds() / 1000);
    const int64_t excess = GetBlockStoreCounts().excessBytes;
    if (excess == 0 && !all) {
        g_net.releaseShare = 0;
        return;
    }
    const int64_t share = (excess + kReleasePumps - 1) / kReleasePumps;
    if (share > g_net.releaseShare) g_net.releaseShare = share;
    const int64_t begin = NowMicroseconds();
    for (int64_t freed = 0;;) {
        if (!all && freed > 0) {
            const int64_t spent = NowMicroseconds() - begin;
            if (spent >= kPumpReleaseCeilingMicroseconds ||
                (spent >= kPumpReleaseMicroseconds && freed >= g_net.releaseShare))
                return;
        }
        const int64_t before = GetBlockStoreCounts().waitingBytes;
        if (!GiveBackStoredMapping(all ? 1 : 0)) break;
        freed += before - GetBlockStoreCounts().waitingBytes;
    }
    g_net.releaseShare = 0;
}

// A message counts as arriving while its bytes keep coming; data to send while the peer is there.
bool StillArriving(const NetworkRecord* r) {
    return r->receiveRemaining > 0 && r->connected && !r->peerEnded && !r->error &&
           MillisecondsSince(r->lastArrival) < kStallMilliseconds;
}

bool StillSending(const NetworkRecord* r) {
    return r->sendBuffer.used > 0 && r->connected && !r->peerEnded && !r->error;
}

// Closes a connection without waiting for anything.
void CloseAtOnce(NetworkRecord* r) {
    WSAAsyncSelect(r->socket, g_net.window, 0, 0);
    closesocket(r->socket);
    r->inUse = 0;
    r->connected = 0;
    r->closeFlag = 1;
    ReleaseRecord(r);
}

NetworkRecord* NewRecord(int32_t slot) {
    auto* r = static_cast<NetworkRecord*>(TRACKED_ALLOC_ZEROED(sizeof(NetworkRecord)));
    if (!r) return nullptr;
    r->inUse = 1;
    r->autoTransfer = !g_net.keepData;
    r->autoClose = !g_net.keepConnected;
    r->socket = INVALID_SOCKET;
    r->check = g_net.checkCounter;
    r->slot = slot;
    g_net.table[slot] = r;
    if (slot < kConnectionSlots && slot >= g_net.slotsInUse) g_net.slotsInUse = slot + 1;
    InsertListNodeAfter(&g_net.head, &r->node, MakeHandle(HandleType_Network, r->check, slot), r);
    return r;
}

void AdvanceCheck() {
    g_net.checkCounter = g_net.checkCounter >= kHandleCheckLimit - 1 ? 0 : g_net.checkCounter + 1;
}

// Sends what it can of a byte range; the bytes sent, 0 when the send failed.
int32_t SendSome(NetworkRecord* r, const uint8_t* data, int32_t size) {
    if (size <= 0) return 0;
    const int n = send(r->socket, reinterpret_cast<const char*>(data), size, 0);
    if (n < 0) NoteTransferFailure(r, n);
    return n > 0 ? n : 0;
}

// A notice dispatched inside a receive or send loop finds the guard up and would be lost: the socket
// tells nothing more until the next recv or blocked send, so the connection would stall. Such notices,
// the reads a pump takes in before serving any, and reads put off because a turn or the pump's budget
// was spent, are served here once no loop runs: slot by slot from the one after the last read, reads
// only while budget is left. Inside a pump a connection read in the current round waits until every
// other one waiting has had its turn in it; then the next round begins.
void ServeMissedNotices() {
    if (g_net.receiving || g_net.sending || g_net.servingMissed || g_net.gathering) return;
    g_net.servingMissed = 1;
    // The pumps' time that the round in progress has cost so far.
    int64_t since = InPump() ? NowMicroseconds() : 0;
    auto endRound = [&] {
        const int64_t now = NowMicroseconds();
        SettleQuantum(g_net.roundMicroseconds + (now - since));
        g_net.roundMicroseconds = 0;
        since = now;
    };
    while (g_net.pendingWrites || (g_net.pendingReads && g_net.receiveBudget > 0)) {
        g_net.pendingWrites = 0;
        g_net.pendingReads = 0;
        bool served = false, left = false, turnTaken = false;
        // Each pass sees every slot once, in an order fixed at its start.
        const int32_t slots = g_net.slotsInUse, from = g_net.serveFrom;
        for (int32_t i = 0; i < slots; i++) {
            const int32_t slot = (from + i) % slots;
            NetworkRecord* r = g_net.table[slot];
            if (!r || r->kind != 0) continue;
            if (r->writeMissed) {
                r->writeMissed = 0;
                SendSocket(HandleOf(r));
                served = true;
            }
            if (g_net.table[slot] != r || !r->readMissed) continue;
            if (g_net.receiveBudget <= 0) {
                left = true;
                continue;
            }
            if (TurnTaken(r)) {
                turnTaken = true;
                continue;
            }
            ClearReadMissed(r);
            RecvSocket(HandleOf(r));
            served = true;
            g_net.serveFrom = slot + 1;
        }
        if (left || turnTaken) g_net.pendingReads = 1;
        if (!served) {
            // Every connection waiting was read in this round.
            if (InPump() && !left) endRound();
            if (!turnTaken || g_net.receiveBudget <= 0) break;
            NextRound();
        }
    }
    if (InPump()) g_net.roundMicroseconds += NowMicroseconds() - since;
    g_net.servingMissed = 0;
}

// Accepts one waiting connection: 1 accepted; 0 none waiting (quiet) or the table full; -1 failed.
int AcceptOne(bool quietWhenNone) {
    PumpWindow();
    NetworkRecord* listener = g_net.table[kListenSlot];
    if (!listener) return -1;
    const int32_t slot = FreeConnectionSlot();
    if (slot < 0) {
        AppendLogText("空きソケットデータがなかったので accept を拒否しました \n");
        g_net.acceptWaiting = 1; // the connection stays queued: accepted once a slot is free
        return quietWhenNone ? 0 : -1;
    }
    NetworkRecord* r = NewRecord(slot);
    if (!r) {
        AppendLogText("ソケット用のメモリの確保に失敗しました\n");
        return -1;
    }
    r->connected = 1;
    r->reserved2 = 1;

    sockaddr_in peer = {};
    int peerLen = sizeof peer;
    r->socket = accept(listener->socket, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    bool ok = r->socket != INVALID_SOCKET;
    if (!ok) {
        if (quietWhenNone && WSAGetLastError() == WSAEWOULDBLOCK) {
            ReleaseRecord(r);
            return 0;
        }
        LogNetworkError("acceptに失敗しました");
    } else {
        IndexSocket(r);
        std::memcpy(r->peerAddress, &peer.sin_addr, 4);
        r->peerPort = ntohs(peer.sin_port);
        ok = WSAAsyncSelect(r->socket, g_net.window, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE) == 0;
        if (!ok) LogNetworkError("WSAAsyncSelectのエラー in AcceptNetWork");
    }
    if (!ok) {
        if (r->socket != INVALID_SOCKET) closesocket(r->socket);
        ReleaseRecord(r);
        return -1;
    }
    AdvanceCheck();
    return 1;
}

// Accepts the waiting connections, up to the free slots and what the pump may still accept: 1 when one
// was accepted, else -1. Those left wait in the listening socket for the next pump. An accept notice
// that arrives meanwhile is this loop's business.
int AcceptWaiting() {
    if (g_net.accepting) return 1;
    g_net.accepting = 1;
    g_net.acceptWaiting = 0;
    int accepted = 0;
    for (;;) {
        if (g_net.arrivalsLeft <= 0 || (accepted >= kPumpMinimumChanges && PumpTimeSpent())) {
            g_net.acceptWaiting = 1;
            break;
        }
        if (AcceptOne(true) != 1) break;
        accepted++;
        g_net.arrivalsLeft--;
    }
    g_net.accepting = 0;
    return accepted > 0 ? 1 : -1;
}

} // namespace

int LogNetworkError(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    FormatTextBounded(text, sizeof text, format, args);
    va_end(args);
    AppendLogFormat("ネットワークログ。%s[%d]", text, WSAGetLastError());
    return -1;
}

int StartNetwork() {
    if (g_net.initialised) return 0;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return LogNetworkError("WSAStartupに失敗しました");
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = NetworkWindowProc;
        wc.lpszClassName = kWindowClass;
        registered = RegisterClassExA(&wc) != 0;
    }
    HWND window =
        CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        WSACleanup();
        AppendLogText("ネットワーク用のウインドウの作成に失敗しました\n");
        return -1;
    }
    std::memset(&g_net, 0, sizeof g_net);
    InitLinkedList(&g_net.head, &g_net.tail);
    g_net.round = 1;
    g_net.turnQuantum = kFirstQuantum;
    g_net.window = window;
    g_net.connectionSlots = kConnectionSlots;
    g_net.receiveBudget = kPumpReceiveBudget;
    g_net.arrivalsLeft = kPumpArrivals;
    g_net.initialised = 1;
    return 0;
}

int ListenNetWork(uint32_t address, uint16_t port) {
    if (!g_net.initialised) return -1;
    if (g_net.table[kListenSlot]) return -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return LogNetworkError("socketに失敗しました");
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.S_un.S_addr = htonl(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, SOMAXCONN) != 0 ||
        WSAAsyncSelect(s, g_net.window, kSocketMessage, FD_ACCEPT) != 0) {
        LogNetworkError("待ち受けの準備に失敗しました");
        closesocket(s);
        return -1;
    }
    NetworkRecord* r = NewRecord(kListenSlot);
    if (!r) {
        closesocket(s);
        AppendLogText("ソケット用のメモリの確保に失敗しました\n");
        return -1;
    }
    r->socket = s;
    r->connected = 1;
    IndexSocket(r);
    AdvanceCheck();
    return 0;
}

int GetListenNetWorkPort() {
    if (!g_net.initialised || !g_net.table[kListenSlot]) return -1;
    sockaddr_in at = {};
    int len = sizeof at;
    if (getsockname(g_net.table[kListenSlot]->socket, reinterpret_cast<sockaddr*>(&at), &len) != 0) return -1;
    return ntohs(at.sin_port);
}

int32_t GetNewestNetWork() {
    if (!g_net.initialised) return -1;
    for (ChainNode* n = g_net.head.next; n && n != &g_net.tail; n = n->next) {
        auto* r = static_cast<NetworkRecord*>(n->data);
        if (r->kind == 0 && r != g_net.table[kListenSlot]) return n->key;
    }
    return -1;
}

int GetNetWorkConnected(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = ConnectionOf(handle);
    return r ? r->connected : -1;
}

int GetNetWorkDataLength(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = ConnectionOf(handle);
    return r ? (int)r->completeBytes : -1;
}

int NetWorkRecv(int32_t handle, void* buffer, int32_t size) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = ConnectionOf(handle);
    if (!r || size < 0 || (uint32_t)size > r->completeBytes || (!buffer && size > 0)) return -1;
    if (ReadBlockQueue(&r->receiveBuffer, buffer, size, 0) != 0) return -1;
    r->completeBytes -= (uint32_t)size;
    return 0;
}

int NetWorkSend(int32_t handle, const void* data, int32_t size) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = ConnectionOf(handle);
    if (!r || size < 0 || (!data && size > 0)) return -1;
    ByteRingBuffer& b = r->sendBuffer;
    if (size > 0) {
        if (ReserveRingBuffer(&b, size) != 0) return -1;
        const int32_t first = b.capacity - b.end < size ? b.capacity - b.end : size;
        std::memcpy(b.data + b.end, data, (size_t)first);
        std::memcpy(b.data, static_cast<const uint8_t*>(data) + first, (size_t)(size - first));
        b.end = (b.end + size) % b.capacity;
        b.used += size;
    }
    return SendSocket(handle);
}

int AcceptNetWork() {
    if (!g_net.initialised) return -1;
    return AcceptOne(false) == 1 ? 1 : -1;
}

LRESULT HandleSocketMessage(LPARAM lParam, WPARAM socket) {
    if (!g_net.initialised) return 0;
    NetworkRecord* r = FindSocket((SOCKET)socket);
    if (!r) {
        AppendLogText("通信エラー No.1\n");
        return 0;
    }
    const uint32_t event = (uint32_t)lParam & 0xFFFF, error = ((uint32_t)lParam >> 16) & 0xFFFF;
    const int32_t handle = HandleOf(r);
    if (r->kind != 0) {
        if (event == FD_READ) r->readable = 1;
        if (event == FD_WRITE) r->writable = 1;
        return 1;
    }
    switch (event) {
    case FD_READ:
        RecvSocket(handle);
        break;
    case FD_WRITE:
        SendSocket(handle);
        break;
    case FD_ACCEPT:
        return AcceptWaiting();
    case FD_CONNECT:
        if (error == 0) r->connected = 1;
        break;
    case FD_CLOSE:
        r->connected = 0;
        r->closeFlag = 0;
        break;
    default:
        break;
    }
    return 1;
}

int RecvSocket(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = RecordOf(handle);
    if (!r || r->kind != 0) return -1;
    if (g_net.receiving || g_net.gathering) {
        MarkReadMissed(r);
        return -1;
    }
    g_net.receiving = 1;
    struct Guard {
        ~Guard() {
            g_net.receiving = 0;
            ServeMissedNotices();
        }
    } guard;
    // Read in this round already while others wait for their turns: after them.
    if (TurnTaken(r) && g_net.readsWaiting > 0) {
        MarkReadMissed(r);
        return 0;
    }
    PumpWindow();
    if (!r->inUse) {
        AppendLogText("有効なネットワークハンドルではありません in RecvSocket\n");
        return -1;
    }
    if (r->error) {
        AppendLogText("このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
        return -1;
    }
    if (r->autoTransfer != 1) return 0;
    ByteBlockQueue& b = r->receiveBuffer;
    if (InPump()) r->turnRound = g_net.round;
    int64_t turnLeft = TurnShare(r);
    for (;;) {
        if (g_net.receiveBudget <= 0 || turnLeft <= 0) {
            MarkReadMissed(r); // the rest at its next turn
            CarryTurn(r, turnLeft);
            break;
        }
        int32_t arrived = 0;
        if (r->receiveRemaining == 0) {
            // The prefix's bytes are kept as they come; the length is taken once all four are there.
            const int n = recv(r->socket, reinterpret_cast<char*>(r->prefix + r->prefixHave),
                               4 - (int)r->prefixHave, 0);
            if (n <= 0) {
                NoteTransferFailure(r, n);
                ChargeReceive(0);
                break;
            }
            r->prefixHave += (uint32_t)n;
            r->lastArrival = GetMillisecondCount();
            if (r->prefixHave < 4) {
                ChargeReceive(n);
                turnLeft -= n > kTurnPassCharge ? n : kTurnPassCharge;
                break;
            }
            r->prefixHave = 0;
            const uint32_t length = (uint32_t)r->prefix[0] | (uint32_t)r->prefix[1] << 8 |
                                    (uint32_t)r->prefix[2] << 16 | (uint32_t)r->prefix[3] << 24;
            r->receiveRemaining = r->messageLength = length;
            arrived = 4;
            if (length > 0x7FFFFFFFu) return RefuseGrowth(r, length);
        }
        int32_t got = 0;
        bool cut = false; // stopped by the turn, the budget or the time, not by the socket
        if (r->receiveRemaining > 0) {
            // Into the storage's last block and those added after it, as the data come: an announced
            // length alone reserves nothing, and nothing held moves.
            // A turn finishes the frame it is in when little of it is left past the turn's share.
            int64_t want = r->receiveRemaining;
            if (want > turnLeft + TurnOverdraft()) want = turnLeft;
            if (want > g_net.receiveBudget) want = g_net.receiveBudget;
            bool drained = false;
            while (got < want) {
                // Into the room left in the newest block, or into a block added for what this turn
                // may take; a new block that little came into is then swapped for one sized to
                // it (an announced length alone reserves nothing).
                int32_t room = 0;
                const bool added = BlockQueueRoom(&b) == 0;
                uint8_t* at = BlockQueueTail(&b, want - got, &room);
                if (!at) return RefuseGrowth(r, r->messageLength);
                const int32_t ask = room < want - got ? room : (int32_t)(want - got);
                if (b.used + ask > INT32_MAX) {
                    return RefuseGrowth(r, r->messageLength);
                }
                const int n = recv(r->socket, reinterpret_cast<char*>(at), ask, 0);
                if (n > 0) CommitBlockQueue(&b, n);
                if (added) FitNewestBlock(&b);
                if (n <= 0) {
                    if (got == 0) NoteTransferFailure(r, n);
                    drained = true;
                    break;
                }
                got += n;
                if (n < ask) drained = true;
                if (drained || PumpTimeSpent()) break;
            }
            if (got > 0) r->lastArrival = GetMillisecondCount();
            r->receiveRemaining -= (uint32_t)got;
            cut = !drained && r->receiveRemaining > 0;
        }
        const bool complete = r->receiveRemaining == 0;
        if (complete) r->completeBytes += r->messageLength;
        arrived += got;
        ChargeReceive(arrived);
        turnLeft -= arrived > kTurnPassCharge ? arrived : kTurnPassCharge;
        // Inside a pump what is told meanwhile only waits for its turn, and the next turn takes it in:
        // the turn goes on.
        const int told = InPump() ? 0 : PumpWindow();
        if (cut) {
            MarkReadMissed(r); // more is waiting: at its next turn
            CarryTurn(r, turnLeft);
            break;
        }
        if (told != 0 || arrived == 0 || !complete) break;
    }
    return 0;
}

int SendSocket(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = RecordOf(handle);
    if (!r || r->kind != 0) return -1;
    if (g_net.sending) {
        MarkWriteMissed(r);
        return -1;
    }
    g_net.sending = 1;
    struct Guard {
        ~Guard() {
            g_net.sending = 0;
            ServeMissedNotices();
        }
    } guard;
    PumpWindow();
    if (!r->inUse) {
        AppendLogText("有効なネットワークハンドルではありません in SendSocket\n");
        return -1;
    }
    if (r->error) {
        AppendLogText("このネットワークハンドルにはエラーが発生しています in SendSocket\n");
        return -1;
    }
    ByteRingBuffer& b = r->sendBuffer;
    if (b.used == 0 || r->autoTransfer != 1) return 0;
    for (;;) {
        uint8_t prefix[4];
        auto fillPrefix = [&] {
            for (int i = 0; i < 4; i++)
                prefix[i] = (uint8_t)(r->sendRemaining >> (8 * i));
        };
        if (r->prefixPending > 0) {
            fillPrefix();
            const int32_t sent = SendSome(r, prefix + 4 - r->prefixPending, (int32_t)r->prefixPending);
            r->prefixPending -= (uint32_t)sent;
            if (r->prefixPending > 0) break;
        }
        if (r->sendRemaining == 0) {
            r->sendRemaining = (uint32_t)b.used;
            fillPrefix();
            const int32_t sent = SendSome(r, prefix, 4);
            if (sent == 0) {
                r->sendRemaining = 0;
                return 0;
            }
            if (sent < 4) {
                r->prefixPending = (uint32_t)(4 - sent);
                break;
            }
        }
        WrapRingBufferOffsets(&b);
        const int32_t want = (int32_t)r->sendRemaining;
        const int32_t first = b.capacity - b.start < want ? b.capacity - b.start : want;
        int32_t sent = SendSome(r, b.data + b.start, first);
        if (sent == first && want > first) sent += SendSome(r, b.data, want - first);
        b.start = (b.start + sent) % b.capacity;
        b.used -= sent;
        r->sendRemaining -= (uint32_t)sent;
        const int told = PumpWindow();
        if (told != 0 || sent == 0 || r->sendRemaining != 0) break;
        if (b.used == 0) return 0;
    }
    return 0;
}

int CloseNetWork(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = ConnectionOf(handle);
    if (!r) return -1;
    PumpWindow();
    // A message still arriving, and data still to send, get a second each; a message whose bytes
    // stopped coming, a peer that closed or reset, and a connection in error get no wait. Between
    // tries the thread sleeps.
    int32_t begin = GetMillisecondCount();
    while (StillArriving(r) && MillisecondsSince(begin) < kCloseWaitMilliseconds) {
        PumpWindow();
        if (GetEndRequested()) break;
        const uint32_t before = r->receiveRemaining;
        g_net.receiveBudget = kPumpReceiveBudget;
        RecvSocket(handle);
        if (r->receiveRemaining == before) Sleep(1);
    }
    begin = GetMillisecondCount();
    while (StillSending(r) && MillisecondsSince(begin) < kCloseWaitMilliseconds) {
        PumpWindow();
        if (GetEndRequested()) break;
        const int32_t before = r->sendBuffer.used;
        SendSocket(handle);
        if (r->sendBuffer.used == before) Sleep(1);
    }
    CloseAtOnce(r);
    return 0;
}

int CloseUnframedSocket(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = RecordOf(handle);
    if (!r || r->kind == 0) return -1;
    WSAAsyncSelect(r->socket, g_net.window, 0, 0);
    closesocket(r->socket);
    ReleaseRecord(r);
    return 0;
}

int PumpNetworkMessages(int closeFinished) {
    if (!g_net.initialised || !g_net.window) return 0;
    g_net.receiveBudget = kPumpReceiveBudget;
    g_net.pumpDeadline = NowMicroseconds() + kPumpReceiveMicroseconds;
    g_net.arrivalsLeft = kPumpArrivals;
    if (closeFinished == 1) {
        // A connection whose peer has left is closed once the program has taken its last data (a
        // frame left unfinished can never complete); one in error at once. A bounded number per pump:
        // the others are closed at the next.
        int32_t closed = 0;
        for (ChainNode* n = g_net.head.next; n && n != &g_net.tail;) {
            ChainNode* next = n->next;
            auto* r = static_cast<NetworkRecord*>(n->data);
            if (r->kind == 0 && r->inUse &&
                ((!r->connected && r->autoClose == 1 && (r->closeFlag == 1 || r->completeBytes == 0)) ||
                 r->error)) {
                if (closed >= kPumpDepartures || (closed >= kPumpMinimumChanges && PumpTimeSpent())) break;
                CloseAtOnce(r); // nothing to wait for; the window's messages are dispatched below
                closed++;
            }
            n = next;
        }
    }
    // A connection refused for want of a slot waits in the listening socket: take it now.
    if (g_net.acceptWaiting && g_net.table[kListenSlot] && FreeConnectionSlot() >= 0) AcceptWaiting();
    // The reads told of since the last pump are taken in first and served in turns with those left.
    g_net.gathering = 1;
    PumpWindow();
    g_net.gathering = 0;
    ServeMissedNotices();
    PumpWindow();
    GiveBackHeld(false);
    g_net.pumpDeadline = 0;
    return 0;
}

int ShutdownNetwork() {
    if (!g_net.initialised) return 0;
    AppendLogText("ネットワーク関連の終了処理を行います \n");
    // Every connection's last data are served together, within one wait for all of them; then each
    // record is closed.
    PumpWindow();
    const int32_t begin = GetMillisecondCount();
    while (MillisecondsSince(begin) < kCloseWaitMilliseconds) {
        PumpWindow();
        if (GetEndRequested()) break;
        bool waiting = false, moved = false;
        for (int32_t i = 0; i < g_net.slotsInUse; i++) {
            NetworkRecord* r = g_net.table[i];
            if (!r || r->kind != 0 || !r->inUse) continue;
            if (StillArriving(r)) {
                const uint32_t before = r->receiveRemaining;
                g_net.receiveBudget = kPumpReceiveBudget;
                RecvSocket(HandleOf(r));
                moved = moved || r->receiveRemaining != before;
                waiting = true;
            } else if (StillSending(r)) {
                const int32_t before = r->sendBuffer.used;
                SendSocket(HandleOf(r));
                moved = moved || r->sendBuffer.used != before;
                waiting = true;
            }
        }
        if (!waiting) break;
        if (!moved) Sleep(1);
    }
    for (int32_t i = 0; i < kTableSlots; i++) {
        NetworkRecord* r = g_net.table[i];
        if (!r) continue;
        if (r->kind != 0)
            CloseUnframedSocket(HandleOf(r));
        else if (r->inUse)
            CloseAtOnce(r);
    }
    if (g_net.window) {
        PostMessageA(g_net.window, WM_CLOSE, 0, 0);
        if (!g_net.endPumping) PumpWindow();
        if (IsWindow(g_net.window)) DestroyWindow(g_net.window);
    }
    GiveBackHeld(true);
    std::memset(&g_net, 0, sizeof g_net);
    WSACleanup();
    AppendLogText("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

void LimitNetWorkSlotsForTests(int32_t slots) {
    if (!g_net.initialised) return;
    g_net.connectionSlots = slots < 1 ? 1 : slots > kConnectionSlots ? kConnectionSlots : slots;
}

int GetNetWorkAwaitedBytesForTests(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = ConnectionOf(handle);
    return r ? (int)r->receiveRemaining : -1;
}
