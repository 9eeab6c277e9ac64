// Network connections: framed messages (a little-endian u32 length, then that many bytes) over stream
// sockets, accepted on one listening socket and told about through the socket message 0x505. Every call
// returns at once while the layer is not started; nothing in the game starts it.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>

int AcceptNetWork();
int RecvSocket(int32_t handle);
int SendSocket(int32_t handle);
int CloseNetWork(int32_t handle);
int CloseUnframedSocket(int32_t handle);
// Each frame with 1: closes finished connections, then dispatches the network window's messages.
int PumpNetworkMessages(int closeFinished);
LRESULT HandleSocketMessage(LPARAM lParam, WPARAM socket);
int ShutdownNetwork();
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starting the layer and moving data through a connection's buffers.
// Starts the sockets and creates the network window; 0 or -1.
int StartNetwork();
// Listens on an IPv4 address (host order) and port (0 = any free port); 0 or -1.
int ListenNetWork(uint32_t address, uint16_t port);
// The port the listening socket is bound to, or -1.
int GetListenNetWorkPort();
// The newest connection (accepted last), or -1.
int32_t GetNewestNetWork();
// 1 while connected, 0 after the peer closed, -1 for an invalid handle. The pump closes a connection
// whose peer has left once its received data have all been taken; its handle is invalid from then on.
int GetNetWorkConnected(int32_t handle);
// Bytes of fully received messages waiting in the receive buffer, or -1.
int GetNetWorkDataLength(int32_t handle);
// Takes size bytes of fully received messages; -1 when fewer are there.
int NetWorkRecv(int32_t handle, void* buffer, int32_t size);
// Adds data to the send buffer and starts sending; everything held when a message starts is one message.
int NetWorkSend(int32_t handle, const void* data, int32_t size);
// Tests only: hands out the first `slots` connection slots alone, so that a full table takes a few
// connections. Reset by `StartNetwork`.
void LimitNetWorkSlotsForTests(int32_t slots);
// Tests only: bytes of a message partly received that are still to come (0 when none is under
// way), or -1 for an invalid handle.
int GetNetWorkAwaitedBytesForTests(int32_t handle);
