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
    ByteRingBuffer receiveBuffer;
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
    // A read or write notice that arrived while the guard was up, served once the guard is down.
    int32_t readMissed;
    int32_t writeMissed;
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
    for (int32_t i = 0; i < kTableSlots; i++)
        if (g_net.table[i] == r) return i;
    return -1;
}

// Frees a record that is linked and in its slot.
void ReleaseRecord(NetworkRecord* r) {
    FreeRingBuffer(&r->receiveBuffer);
    FreeRingBuffer(&r->sendBuffer);
    RemoveListNode(&r->node);
    const int32_t slot = SlotOf(r);
    if (slot >= 0) g_net.table[slot] = nullptr;
    FreeTrackedMemory(r);
}

NetworkRecord* NewRecord(int32_t slot) {
    auto* r = static_cast<NetworkRecord*>(TRACKED_ALLOC_ZEROED(sizeof(NetworkRecord)));
    if (!r) return nullptr;
    r->inUse = 1;
    r->autoTransfer = !g_net.keepData;
    r->autoClose = !g_net.keepConnected;
    r->socket = INVALID_SOCKET;
    r->check = g_net.checkCounter;
    g_net.table[slot] = r;
    InsertListNodeAfter(&g_net.head, &r->node, MakeHandle(HandleType_Network, r->check, slot), r);
    return r;
}

void AdvanceCheck() {
    g_net.checkCounter = g_net.checkCounter >= kHandleCheckLimit - 1 ? 0 : g_net.checkCounter + 1;
}

// Sends what it can of a byte range; the bytes sent, 0 when the send failed.
int32_t SendSome(SOCKET s, const uint8_t* data, int32_t size) {
    if (size <= 0) return 0;
    const int n = send(s, reinterpret_cast<const char*>(data), size, 0);
    return n > 0 ? n : 0;
}

// A notice dispatched inside a receive or send loop finds the guard up and would be lost: the socket
// tells nothing more until the next recv or blocked send, so the connection would stall. Such notices
// are served here once no loop runs.
void ServeMissedNotices() {
    if (g_net.receiving || g_net.sending || g_net.servingMissed) return;
    g_net.servingMissed = 1;
    for (bool again = true; again;) {
        again = false;
        for (ChainNode* n = g_net.head.next; n && n != &g_net.tail && !again; n = n->next) {
            auto* r = static_cast<NetworkRecord*>(n->data);
            if (r->readMissed) {
                r->readMissed = 0;
                RecvSocket(n->key);
                again = true;
            } else if (r->writeMissed) {
                r->writeMissed = 0;
                SendSocket(n->key);
                again = true;
            }
        }
    }
    g_net.servingMissed = 0;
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
        CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        WSACleanup();
        AppendLogText("ネットワーク用のウインドウの作成に失敗しました\n");
        return -1;
    }
    std::memset(&g_net, 0, sizeof g_net);
    InitLinkedList(&g_net.head, &g_net.tail);
    g_net.window = window;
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
    if (ReadRingBuffer(&r->receiveBuffer, buffer, size, 0) != 0) return -1;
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
    PumpWindow();
    NetworkRecord* listener = g_net.table[kListenSlot];
    if (!listener) return -1;
    int32_t slot = -1;
    for (int32_t i = 0; i < kConnectionSlots && slot < 0; i++)
        if (!g_net.table[i]) slot = i;
    if (slot < 0) {
        AppendLogText("空きソケットデータがなかったので accept を拒否しました \n");
        return -1;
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
        LogNetworkError("acceptに失敗しました");
    } else {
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

LRESULT HandleSocketMessage(LPARAM lParam, WPARAM socket) {
    if (!g_net.initialised) return 0;
    NetworkRecord* r = nullptr;
    for (ChainNode* n = g_net.head.next; n && n != &g_net.tail; n = n->next)
        if (static_cast<NetworkRecord*>(n->data)->socket == (SOCKET)socket) {
            r = static_cast<NetworkRecord*>(n->data);
            break;
        }
    if (!r) {
        AppendLogText("通信エラー No.1\n");
        return 0;
    }
    const uint32_t event = (uint32_t)lParam & 0xFFFF, error = ((uint32_t)lParam >> 16) & 0xFFFF;
    const int32_t slot = SlotOf(r);
    const int32_t handle = MakeHandle(HandleType_Network, r->check, slot);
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
        return AcceptNetWork();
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
    if (g_net.receiving) {
        r->readMissed = 1;
        return -1;
    }
    g_net.receiving = 1;
    struct Guard {
        ~Guard() {
            g_net.receiving = 0;
            ServeMissedNotices();
        }
    } guard;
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
    ByteRingBuffer& b = r->receiveBuffer;
    for (;;) {
        int32_t arrived = 0;
        if (r->receiveRemaining == 0) {
            uint8_t prefix[4];
            if (recv(r->socket, reinterpret_cast<char*>(prefix), 4, MSG_PEEK) != 4) break;
            if (recv(r->socket, reinterpret_cast<char*>(prefix), 4, 0) != 4) break;
            const uint32_t length = (uint32_t)prefix[0] | (uint32_t)prefix[1] << 8 |
                                    (uint32_t)prefix[2] << 16 | (uint32_t)prefix[3] << 24;
            r->receiveRemaining = r->messageLength = length;
            arrived = 4;
            if (length > 0x7FFFFFFFu || ReserveRingBuffer(&b, (int32_t)length) != 0) {
                AppendLogFormat(
                    "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                    (int)length);
                r->error = 1;
                return -1;
            }
        }
        int32_t got = 0;
        if (r->receiveRemaining > 0) {
            WrapRingBufferOffsets(&b);
            const int32_t want = (int32_t)r->receiveRemaining;
            const int32_t first = b.capacity - b.end < want ? b.capacity - b.end : want;
            int n = recv(r->socket, reinterpret_cast<char*>(b.data + b.end), first, 0);
            if (n > 0) {
                got = n;
                if (n == first && want > first) {
                    n = recv(r->socket, reinterpret_cast<char*>(b.data), want - first, 0);
                    if (n > 0) got += n;
                }
            }
            b.end = (b.end + got) % b.capacity;
            b.used += got;
            r->receiveRemaining -= (uint32_t)got;
        }
        const bool complete = r->receiveRemaining == 0;
        if (complete) r->completeBytes += r->messageLength;
        arrived += got;
        const int told = PumpWindow();
        if (told != 0 || arrived == 0 || !complete) break;
    }
    return 0;
}

int SendSocket(int32_t handle) {
    if (!g_net.initialised) return -1;
    NetworkRecord* r = RecordOf(handle);
    if (!r || r->kind != 0) return -1;
    if (g_net.sending) {
        r->writeMissed = 1;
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
            const int32_t sent =
                SendSome(r->socket, prefix + 4 - r->prefixPending, (int32_t)r->prefixPending);
            r->prefixPending -= (uint32_t)sent;
            if (r->prefixPending > 0) break;
        }
        if (r->sendRemaining == 0) {
            r->sendRemaining = (uint32_t)b.used;
            fillPrefix();
            const int32_t sent = SendSome(r->socket, prefix, 4);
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
        int32_t sent = SendSome(r->socket, b.data + b.start, first);
        if (sent == first && want > first) sent += SendSome(r->socket, b.data, want - first);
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
    // Data still on the way get a second at most; a connection the peer closed has nothing more to come,
    // and one in error receives nothing.
    int32_t begin = GetMillisecondCount();
    while (r->receiveRemaining > 0 && r->connected && !r->error && GetMillisecondCount() - begin < 1000) {
        PumpWindow();
        if (GetEndRequested()) break;
        RecvSocket(handle);
    }
    begin = GetMillisecondCount();
    while (r->sendBuffer.used > 0 && r->connected && GetMillisecondCount() - begin < 1000) {
        PumpWindow();
        if (GetEndRequested()) break;
        SendSocket(handle);
    }
    WSAAsyncSelect(r->socket, g_net.window, 0, 0);
    closesocket(r->socket);
    r->inUse = 0;
    r->connected = 0;
    r->closeFlag = 1;
    ReleaseRecord(r);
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
    if (closeFinished == 1) {
        for (ChainNode* n = g_net.head.next; n && n != &g_net.tail;) {
            ChainNode* next = n->next;
            auto* r = static_cast<NetworkRecord*>(n->data);
            if (r->kind == 0 && r->inUse &&
                ((!r->connected && r->closeFlag == 1 && r->autoClose == 1) || r->error))
                CloseNetWork(n->key);
            n = next;
        }
    }
    PumpWindow();
    return 0;
}

int ShutdownNetwork() {
    if (!g_net.initialised) return 0;
    AppendLogText("ネットワーク関連の終了処理を行います \n");
    for (int32_t i = 0; i < kTableSlots; i++) {
        NetworkRecord* r = g_net.table[i];
        if (!r) continue;
        const int32_t handle = MakeHandle(HandleType_Network, r->check, i);
        if (r->kind != 0)
            CloseUnframedSocket(handle);
        else if (r->inUse)
            CloseNetWork(handle);
    }
    if (g_net.window) {
        PostMessageA(g_net.window, WM_CLOSE, 0, 0);
        if (!g_net.endPumping) PumpWindow();
        if (IsWindow(g_net.window)) DestroyWindow(g_net.window);
    }
    std::memset(&g_net, 0, sizeof g_net);
    WSACleanup();
    AppendLogText("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}
