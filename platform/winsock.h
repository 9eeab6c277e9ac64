// Stand-in for WinSock over POSIX sockets. A SOCKET is a descriptor. WSAAsyncSelect hands a socket to one
// poller thread that posts the socket message to the window's queue, with WinSock's re-enabling rules:
// FD_READ again after each recv, FD_WRITE only after a send that would block, FD_ACCEPT after accept,
// FD_CLOSE once. A send that takes only part of its bytes re-enables FD_WRITE as one that would block
// does (POSIX sockets accept what fits). Only IPv4 stream sockets are offered.
#pragma once

#include "platform/com.h"

typedef UINT_PTR SOCKET;
typedef unsigned short u_short; // u_long is not offered: on Linux the system headers name it 64 bits wide

#define INVALID_SOCKET ((SOCKET) ~(SOCKET)0)
#define SOCKET_ERROR (-1)

#define AF_INET 2
#define SOCK_STREAM 1
#define IPPROTO_TCP 6
#define INADDR_ANY ((DWORD)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define SOMAXCONN 0x7fffffff

#define MSG_OOB 0x1
#define MSG_PEEK 0x2

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#define WSAGETSELECTEVENT(lParam) LOWORD(lParam)
#define WSAGETSELECTERROR(lParam) HIWORD(lParam)
#define WSAMAKESELECTREPLY(event, error) ((LPARAM)(DWORD)(((WORD)(event)) | ((DWORD)((WORD)(error)) << 16)))

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

struct in_addr {
    union {
        struct {
            BYTE s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        DWORD S_addr;
    } S_un;
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port; // network order
    struct in_addr sin_addr;
    char sin_zero[8];
};

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;

int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int error);

SOCKET WINAPI socket(int af, int type, int protocol);
int WINAPI bind(SOCKET s, const struct sockaddr* name, int nameLen);
int WINAPI listen(SOCKET s, int backlog);
int WINAPI connect(SOCKET s, const struct sockaddr* name, int nameLen);
SOCKET WINAPI accept(SOCKET s, struct sockaddr* addr, int* addrLen);
int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLen);
int WINAPI recv(SOCKET s, char* buffer, int len, int flags);
int WINAPI send(SOCKET s, const char* buffer, int len, int flags);
int WINAPI closesocket(SOCKET s);
int WINAPI WSAAsyncSelect(SOCKET s, HWND hwnd, UINT msg, LONG events);

u_short WINAPI htons(u_short value);
u_short WINAPI ntohs(u_short value);
DWORD WINAPI htonl(DWORD value);
DWORD WINAPI ntohl(DWORD value);
