// Thin wrappers around the BSD socket calls used by the TCP port.
#pragma once

enum KxSocketType { KX_SOCKET_STREAM = 0, KX_SOCKET_DATAGRAM = 1 };

// A new IPv4 socket bound to any local address and the given local port (0:
// any), or -1 (the socket is then closed).
int KxSocketOpen(KxSocketType Type, unsigned short Port);
// Resolves ToIPAddress (IPv4, first address) and connects, waiting at most
// nTimeoutMs. 0 on success; -1 when the name cannot be resolved, the connect
// fails or the time runs out. The socket is left blocking as it was.
int KxSocketConnect(int Socket, const char* ToIPAddress, unsigned short ToPort, int nTimeoutMs);
// Bytes sent, or -1. Never raises SIGPIPE.
int KxSocketSend(int Socket, const unsigned char* Data, int Length);
// Bytes received, 0 when the peer has closed, -1 otherwise (also when nothing
// is waiting on a non-blocking socket; errno tells which).
int KxSocketRecv(int Socket, unsigned char* Data, int Length);
// Shuts both directions down, then closes.
void KxSocketClose(int Socket);
