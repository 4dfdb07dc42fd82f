// Link protocol frames: the sizes of the frame buffers, the check byte and
// the sending of one complete frame.
#pragma once

#include <cstddef>

#include "common/link_control.h"

// Frame text received: 28 characters and the ETX.
inline constexpr std::size_t KX_PACKET_SIZE = 29;
// Bytes taken from the port in one read.
inline constexpr std::size_t KX_RECBUF_SIZE = 64;
// Request frame buffer.
inline constexpr std::size_t KX_REQUEST_BUFFER_SIZE = 64;

// Exclusive-or of lpFrame[1..nChars], stored at lpFrame[nChars + 1].
void buildLRC(unsigned char* lpFrame, int nChars);
// True when the exclusive-or of the first nBytes of lpPacket equals bLRC.
bool checkLRC(const unsigned char* lpPacket, int nBytes, unsigned char bLRC);
// Sends one complete frame (up to the first ETX, the ETX and the check byte).
bool sendFrame(const unsigned char* lpFrame);
