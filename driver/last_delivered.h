// The record of the last message handed to the logic library's callback, and
// of the amount the device last reported: what the delivery compares a
// message with (an unchanged one is not logged again), what a request clears
// (so the first message after it is logged), and what the lost-connection
// monitor builds its message from. Guarded by the last-logged lock
// (driver_globals.h), which takes no other lock.
#pragma once

#include <cstddef>
#include <string>

namespace kxdelivery {

// Forgets both (a new start-up).
void resetLastDelivered();
// Records the message about to be handed to the callback: the first
// KX_PACKET_SIZE - 1 bytes of `message`, of which `text` is the part before
// the terminator. True when it differs from the one recorded before.
bool recordDelivered(const unsigned char* message, const std::string& text);
// Keeps the amount field of a status message that the device sent (not the
// driver's own): `length` bytes of it.
void noteReportedAmount(const unsigned char* message, std::size_t length);

// Clears the first character of the record of the last message handed to the
// callback, so the next message is logged.
void clearLastDeliveredFirstChar();
// The lost-connection message: "b", the amount field of the last status
// message the device sent (zero bytes if none; not that of the last message
// handed over, which may lag far behind while the queue is full), "2", the
// mode of the last message handed over, "ERROR CODE KX 00"; 27 characters.
std::string buildLostConnectionMessage();

}  // namespace kxdelivery
