#include "platform/testing.h"
#include "platform/win32.h"
#include "platform/winsock.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr UINT kSocketMessage = 0x505;

class WinSock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testwindow::RegisterClassOnce("WinSockTest"));
        hwnd =
            CreateWindowExA(0, "WinSockTest", "w", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override {
        WSACleanup();
        DestroyWindow(hwnd);
    }

    // A listening socket on a free loopback port, told about through the window.
    SOCKET Listener(sockaddr_in* at) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        *at = {};
        at->sin_family = AF_INET;
        at->sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof *at;
        EXPECT_EQ(bind(s, (sockaddr*)at, sizeof *at), 0);
        EXPECT_EQ(listen(s, 4), 0);
        EXPECT_EQ(getsockname(s, (sockaddr*)at, &len), 0);
        EXPECT_EQ(WSAAsyncSelect(s, hwnd, kSocketMessage, FD_ACCEPT), 0);
        return s;
    }

    // The next socket message within 5 s as (socket, event, error); false when none came.
    bool Next(SOCKET* s, int* event, int* error, int waitMs = 5000) {
        for (int waited = 0; waited <= waitMs; waited++) {
            MSG m;
            if (PeekMessageA(&m, hwnd, kSocketMessage, kSocketMessage, PM_REMOVE)) {
                *s = (SOCKET)m.wParam;
                *event = WSAGETSELECTEVENT(m.lParam);
                *error = WSAGETSELECTERROR(m.lParam);
                return true;
            }
            usleep(1000);
        }
        return false;
    }
    void Expect(SOCKET s, int event, int error = 0) {
        SOCKET got;
        int e, err;
        ASSERT_TRUE(Next(&got, &e, &err)) << "waiting for event " << event;
        EXPECT_EQ(got, s);
        EXPECT_EQ(e, event);
        EXPECT_EQ(err, error);
    }
    void ExpectQuiet() {
        SOCKET got;
        int e, err;
        EXPECT_FALSE(Next(&got, &e, &err, 50)) << "unexpected event " << e << " on " << got;
    }

    HWND hwnd = nullptr;
};

TEST_F(WinSock, NotificationsAreReEnabledAsWinSockDoes) {
    sockaddr_in at;
    SOCKET listener = Listener(&at);
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, (sockaddr*)&at, sizeof at), 0);

    // FD_ACCEPT once until accept.
    Expect(listener, FD_ACCEPT);
    ExpectQuiet();
    sockaddr_in peer;
    int peerLen = sizeof peer;
    SOCKET server = accept(listener, (sockaddr*)&peer, &peerLen);
    ASSERT_NE(server, INVALID_SOCKET);
    EXPECT_EQ(peer.sin_addr.S_un.S_addr, htonl(INADDR_LOOPBACK));
    ASSERT_EQ(WSAAsyncSelect(server, hwnd, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);

    // FD_WRITE at once, then never again without a send that fills the socket.
    Expect(server, FD_WRITE);
    ExpectQuiet();

    // FD_READ once; each recv enables it again while data remain.
    ASSERT_EQ(send(client, "abc", 3, 0), 3);
    Expect(server, FD_READ);
    ExpectQuiet();
    char buffer[8];
    EXPECT_EQ(recv(server, buffer, 2, MSG_PEEK), 2);
    Expect(server, FD_READ);
    EXPECT_EQ(recv(server, buffer, 1, 0), 1);
    Expect(server, FD_READ);
    EXPECT_EQ(recv(server, buffer, 8, 0), 2);
    ExpectQuiet();
    EXPECT_EQ(recv(server, buffer, 8, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // FD_CLOSE once when the peer ends the connection.
    EXPECT_EQ(closesocket(client), 0);
    Expect(server, FD_CLOSE);
    EXPECT_EQ(recv(server, buffer, 8, 0), 0);
    ExpectQuiet();
    EXPECT_EQ(closesocket(server), 0);
    EXPECT_EQ(closesocket(listener), 0);
}

TEST_F(WinSock, ClosingUnregistersAtOnce) {
    // The closed listener's port is bound again at once, without listening, so that no other
    // program (tests run side by side) can take it and answer the connection below. A listener
    // still open keeps the port from the new socket; so may another program that took the port in
    // the instant between, so that case is tried again on another port, a few times.
    sockaddr_in at;
    SOCKET holder = INVALID_SOCKET;
    for (int attempt = 0; attempt < 5 && holder == INVALID_SOCKET; ++attempt) {
        SOCKET listener = Listener(&at);
        ASSERT_EQ(closesocket(listener), 0);
        holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (bind(holder, (sockaddr*)&at, sizeof at) != 0) {
            EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
            EXPECT_EQ(closesocket(holder), 0);
            holder = INVALID_SOCKET;
        }
    }
    ASSERT_NE(holder, INVALID_SOCKET) << "the closed listener kept its port";
    // A connection now is refused and nothing is told about the closed socket.
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, (sockaddr*)&at, sizeof at), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    ExpectQuiet();
    EXPECT_EQ(closesocket(client), 0);
    EXPECT_EQ(closesocket(holder), 0);
}

TEST_F(WinSock, ErrorsAreWinSockCodes) {
    SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
    char byte = 0;
    EXPECT_EQ(recv(fresh, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(send(fresh, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(socket(23, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(closesocket(99999), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(socket(AF_INET, 2, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
    EXPECT_EQ(bind(fresh, nullptr, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(accept(fresh, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(closesocket(fresh), 0);

    // After the last clean-up nothing works until the next start-up.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
}

} // namespace

// A signal that reaches a thread blocked in accept or connect (a handler installed without
// restarting calls, as libraries and profilers install theirs) does not end the call: on Windows
// these calls know nothing of signals.
TEST_F(WinSock, BlockingCallsOutlastSignals) {
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);

    // A loopback listener whose queue holds one connection.
    auto listenAt = [](sockaddr_in* at) {
        *at = {};
        at->sin_family = AF_INET;
        at->sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof *at;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_EQ(bind(s, (sockaddr*)at, sizeof *at), 0);
        EXPECT_EQ(listen(s, 0), 0);
        EXPECT_EQ(getsockname(s, (sockaddr*)at, &len), 0);
        return s;
    };
    sockaddr_in at;
    SOCKET listener = listenAt(&at);

    // Runs the call on a thread of its own and signals that thread until the call returns; after
    // a few signals, unblock lets the call end.
    auto blockedCall = [](auto call, auto unblock) {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            call();
            done = true;
        });
        for (int i = 0; i < 20 && !done; i++) {
            pthread_kill(caller.native_handle(), SIGUSR2);
            usleep(10000);
        }
        unblock();
        while (!done) {
            pthread_kill(caller.native_handle(), SIGUSR2);
            usleep(10000);
        }
        caller.join();
    };

    // accept, blocked until a peer comes.
    SOCKET accepted = INVALID_SOCKET;
    int acceptError = 0;
    SOCKET first = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    blockedCall(
        [&] {
            accepted = accept(listener, nullptr, nullptr);
            acceptError = WSAGetLastError();
        },
        [&] { EXPECT_EQ(connect(first, (sockaddr*)&at, sizeof at), 0); });
    EXPECT_NE(accepted, INVALID_SOCKET) << "error " << acceptError;

    // connect, blocked while the listener's queue is full (the server drops the peer's first
    // tries) until the waiting connection is taken.
    SOCKET queueListener = listenAt(&at);
    SOCKET waiting = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(connect(waiting, (sockaddr*)&at, sizeof at), 0);
    SOCKET blocked = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int connected = SOCKET_ERROR, error = 0;
    SOCKET taken[2] = {INVALID_SOCKET, INVALID_SOCKET};
    blockedCall(
        [&] {
            connected = connect(blocked, (sockaddr*)&at, sizeof at);
            error = WSAGetLastError();
        },
        [&] {
            taken[0] = accept(queueListener, nullptr, nullptr);
            taken[1] = accept(queueListener, nullptr, nullptr);
        });
    for (SOCKET t : taken) {
        EXPECT_NE(t, INVALID_SOCKET);
        closesocket(t);
    }
    EXPECT_EQ(connected, 0) << "error " << error;

    for (SOCKET s : {accepted, first, waiting, blocked, listener, queueListener}) closesocket(s);
    sigaction(SIGUSR2, &old, nullptr);
}
