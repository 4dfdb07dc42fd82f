// The link protocol's control bytes and the request texts' field separator:
// the one definition that the driver, the gateway and the host-side test
// harnesses share. The simulator keeps its own codec on purpose (it is an
// independent check of the wire format).
#pragma once

inline constexpr unsigned char STX = 0x02;    // start of a frame's text
inline constexpr unsigned char ETX = 0x03;    // end of a frame's text (the check byte follows)
inline constexpr unsigned char EOT = 0x04;    // end of a transmission
inline constexpr unsigned char ENQ = 0x05;    // a side asks for the line
inline constexpr unsigned char ACK = 0x06;    // line granted, or frame taken
inline constexpr unsigned char NAK = 0x15;    // frame refused (bad check byte)
inline constexpr unsigned char ABORT = 0x0D;  // the device gives up a transmission
inline constexpr unsigned char FS = 0x1C;     // field separator inside request and message texts
