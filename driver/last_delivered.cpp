/*
 * Keeps two fixed-size records under one mutex: the message last passed to recordDelivered and the
 * amount last seen by noteReportedAmount. recordDelivered compares and replaces in one locked
 * step, so its answer refers to the message directly before. buildLostConnectionMessage combines
 * them, taking the amount from one and the mode character from the other.
 */
#include "driver/last_delivered.h"

#include <array>
#include <cstring>

#include "common/device_message.h"
#include "common/thread_annotations.h"
#include "driver/link_frame.h"

namespace {

KxMutex g_lastLoggedMutex;
// Last message handed over.
std::array<char, KX_PACKET_SIZE> g_lastLoggedMsg2CR KX_GUARDED_BY(g_lastLoggedMutex){};
// Amount field of the last "a", "b" or "c" message dispatched from the device;
// zero bytes while there was none.
std::array<char, MESSAGE_AMOUNT_FIELD.width> g_lastReportedAmount
    KX_GUARDED_BY(g_lastLoggedMutex){};

}  // namespace

namespace kxdelivery {

void resetLastDelivered() {
    KxLockGuard lock(g_lastLoggedMutex);
    g_lastLoggedMsg2CR.fill('\0');
    g_lastReportedAmount.fill('\0');
}

bool recordDelivered(const unsigned char* message, const std::string& text) {
    KxLockGuard lock(g_lastLoggedMutex);
    const std::size_t lastLength = ::strnlen(g_lastLoggedMsg2CR.data(), g_lastLoggedMsg2CR.size());
    const bool changed = std::string(g_lastLoggedMsg2CR.data(), lastLength) != text;
    // Copies 28 bytes wherever the text ends, so message must be at least that long.
    std::memcpy(g_lastLoggedMsg2CR.data(), message, g_lastLoggedMsg2CR.size() - 1);
    g_lastLoggedMsg2CR.back() = '\0';
    return changed;
}

void noteReportedAmount(const unsigned char* message, std::size_t length) {
    const MessageReader reader(message, length);
    if (!reader.hasAmount()) {
        return;
    }
    const std::string amount = reader.amountField();
    KxLockGuard lock(g_lastLoggedMutex);
    std::memcpy(g_lastReportedAmount.data(), amount.data(), g_lastReportedAmount.size());
}

void clearLastDeliveredFirstChar() {
    KxLockGuard lock(g_lastLoggedMutex);
    // The record now reads as empty text, while the mode character further in stays for
    // buildLostConnectionMessage.
    g_lastLoggedMsg2CR[0] = '\0';
}

std::string buildLostConnectionMessage() {
    KxLockGuard lock(g_lastLoggedMutex);
    // The explicit size keeps zero bytes in the amount, which a C-string constructor would cut
    // off.
    return lostConnectionMessage(
        std::string(g_lastReportedAmount.data(), g_lastReportedAmount.size()),
        g_lastLoggedMsg2CR[MESSAGE_MODE_FIELD.at]);
}

}  // namespace kxdelivery
