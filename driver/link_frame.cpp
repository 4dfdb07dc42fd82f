// Check byte and frame sending.
#include "driver/link_frame.h"

#include "driver/KXLogg.h"
#include "driver/driver_globals.h"

using namespace kxdriver;

void buildLRC(unsigned char* lpFrame, int nChars) {
    unsigned char lrc = 0;
    // Starts at 1, leaving out the frame's first byte. With 0x41 and 0x03 at positions 1 and 2 and
    // nChars 2, 0x42 is stored at position 3.
    for (int i = 1; i <= nChars; ++i) {
        lrc ^= lpFrame[i];
    }
    lpFrame[nChars + 1] = lrc;
}

bool checkLRC(const unsigned char* lpPacket, int nBytes, unsigned char bLRC) {
    unsigned char lrc = 0;
    for (int i = 0; i < nBytes; ++i) {
        lrc ^= lpPacket[i];
    }
    return lrc == bLRC;
}

bool sendFrame(const unsigned char* lpFrame) {
    int length = 0;
    // Capped at 62, so that adding the ETX and the check byte stays within the 64-byte buffer; an
    // ETX at position 5 gives 7 bytes to send.
    while (length < static_cast<int>(KX_REQUEST_BUFFER_SIZE) - 2 && lpFrame[length] != ETX) {
        ++length;
    }
    length += 2;
    CKXportLinux* port = thePort;
    if (!port) {
        return false;
    }
    port->serialFlushTxRx();
    int written = 0;
    if (!port->writeComm(lpFrame, length, written) || written != length) {
        KXLogg::LogMessage("sendFrame: Failed to send frame:", KXERROR, KXLOG);
        LOGMSGFrame(lpFrame, KXERROR);
        return false;
    }
    return true;
}
