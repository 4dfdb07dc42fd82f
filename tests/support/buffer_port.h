// A port for the protocol thread that plays a scripted byte stream: the driver's
// receive states run on the calling thread until the script is used up (then the
// thread is asked to stop). Used by the frame-receiver fuzz target and by tests.
//
// Script: the bytes the device sends. 0xFF starts an escape: the byte after it
// says what happens at that point: 0 a pause longer than the receive time-outs,
// 1 a request takes the port (the send signal), 2 the wait fails with an unknown
// event, 3 nothing but the end of one read (the device waits for the host's
// answer); anything else stands for the byte 0xFF itself. The bytes between two
// escapes arrive together (what the port holds for one read).
//
// Header only: whoever includes it links the driver's static library (wirello_static)
// and defines portFailure().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/callback_delivery.h"
#include "driver/driver_globals.h"
#include "driver/port_handover.h"
#include "driver/ports/CKXportLinux.h"
#include "driver/protocol_thread.h"

namespace kxtest {

// Called when the receiver writes something other than a control byte, or waits
// without end.
[[noreturn]] void portFailure(const char* what);

enum class Step { Bytes, Pause, Request, Unknown };

struct Piece {
    Step step = Step::Bytes;
    std::vector<unsigned char> bytes;
};

class BufferPort : public CKXportLinux {
public:
    explicit BufferPort(std::vector<Piece> pieces) : m_pieces(std::move(pieces)) {}

    int openDevice(const char*, char*) override { return 0; }
    int closeDevice(char*) override { return 0; }
    void serialFlushTx() override {}
    void serialFlushTxRx() override { dropCurrent(); }
    void serialFlushAll() override { dropCurrent(); }
    bool isPortClosed() override { return false; }
    Event waitForMultipleEvents(bool bWaitSend, unsigned long, int) override {
        if (++m_waits > 100000) {
            portFailure("the receiver waits without end");
        }
        for (;;) {
            if (m_index >= m_pieces.size()) {
                return EXIT_EVENT;
            }
            Piece& piece = m_pieces[m_index];
            if (piece.step == Step::Bytes) {
                if (m_offset < piece.bytes.size()) {
                    return PORT_EVENT;
                }
                next();
                continue;
            }
            next();
            switch (piece.step) {
                case Step::Pause:
                    return TIMEOUT_EVENT;
                case Step::Request:
                    if (bWaitSend) {
                        return SEND_EVENT;
                    }
                    continue;
                default:
                    return EVENT_ERROR;
            }
        }
    }
    int getNoInQueue() override {
        return current() ? static_cast<int>(current()->bytes.size() - m_offset) : 0;
    }

protected:
    int pollDescriptor() const override { return 0; }
    // The port's reads and writes (with their retries) run over these two.
    int rawWrite(const unsigned char* buffer, int n) override {
        for (int i = 0; i < n; ++i) {
            if (buffer[i] != ACK && buffer[i] != NAK && buffer[i] != EOT && buffer[i] != ENQ) {
                portFailure("the receiver wrote something other than a control byte");
            }
        }
        return n;
    }
    int rawRead(unsigned char* buffer, int n) override {
        int nRead = 0;
        while (nRead < n && current() && m_offset < current()->bytes.size()) {
            buffer[nRead++] = current()->bytes[m_offset++];
        }
        return nRead;
    }
    const char* className() const override { return "CFuzzPort"; }

private:
    Piece* current() {
        if (m_index < m_pieces.size() && m_pieces[m_index].step == Step::Bytes) {
            return &m_pieces[m_index];
        }
        return nullptr;
    }
    void dropCurrent() {
        if (current()) {
            m_offset = current()->bytes.size();
        }
    }
    void next() {
        ++m_index;
        m_offset = 0;
    }

    std::vector<Piece> m_pieces;
    std::size_t m_index = 0;
    std::size_t m_offset = 0;
    unsigned long m_waits = 0;
};

inline std::vector<Piece> split(const uint8_t* data, size_t size) {
    std::vector<Piece> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            const uint8_t what = data[++i];
            if (what == 3) {
                pieces.emplace_back();
                continue;
            }
            if (what <= 2) {
                Piece piece;
                piece.step = what == 0 ? Step::Pause : what == 1 ? Step::Request : Step::Unknown;
                pieces.push_back(piece);
                pieces.emplace_back();
                continue;
            }
        }
        pieces.back().bytes.push_back(data[i]);
    }
    return pieces;
}

// Runs the protocol thread on this thread over the script, with the delivery
// handing every message to `collect`, until the script is used up. False when
// the delivery could not be started.
inline bool runReceiver(const uint8_t* script, size_t size, callbfunc_type collect) {
    BufferPort port(split(script, size));
    thePort = &port;
    g_portHandover.setSenderDone(true);
    g_portHandover.setState(Idle);
    if (!kxdelivery::start(collect)) {
        thePort = nullptr;
        return false;
    }
    C_Func = collect;
    C_FuncThreaded = &C_FuncDispatcher;
    fnProtocolThread();
    kxdelivery::stop(true);
    C_Func = nullptr;
    thePort = nullptr;
    return true;
}

}  // namespace kxtest
