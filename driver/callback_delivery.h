// Delivery of device messages to the logic library's callback.
//
// The protocol thread and the lost-connection monitor never call the callback
// themselves: C_FuncDispatcher puts a copy of each message into one delivery
// queue, and a delivery thread hands the messages to the callback one after
// the other, exactly once each and in the order they were dispatched. When
// the callback answers that it has taken a message in and has the cash
// register's events still to raise (common/driver_callback.h), a fresh
// delivery thread takes the queue over while this one raises them; the
// events of successive messages are raised one message at a time, in order
// (at most 16 threads wait for their turn; beyond that the queue waits).
//
// Bounds: the queue holds at most KX_DELIVERY_QUEUE_LIMIT messages; when it
// is full the oldest message is dropped for each new one (the lost-connection
// message is kept), which is logged when it begins and when it ends. A stop
// delivers what is queued while the callbacks keep up, but waits at most
// KX_DELIVERY_STOP_LIMIT_MS for them; then it drops the rest, logs how many,
// and leaves a callback that has not returned to end by itself (its thread
// touches nothing of the driver's any more, and is joined later).
//
// The callback may call back into the driver from the delivery thread:
// - kx_dini: the stop does not wait for the calling thread; that thread ends
//   by itself when the callback returns, and messages not yet delivered are
//   dropped.
// - kx_002 with a request that waits for the device: the queue is handed to a
//   fresh delivery thread first, so the answer the request waits for (and the
//   messages after it) can still be delivered; the old thread ends when its
//   callback returns.
#pragma once

#include <cstddef>
#include <string>

#include "driver/driver_globals.h"

// Ring of delivery-thread positions (kept for the log line of a failed start).
inline constexpr int KX_DELIVERY_RING_SIZE = 16;
// Most messages waiting for the callback.
inline constexpr std::size_t KX_DELIVERY_QUEUE_LIMIT = 4096;
// Longest a stop waits for the callbacks (in milliseconds).
inline constexpr int KX_DELIVERY_STOP_LIMIT_MS = 2000;

// Hands one message (a terminated text of at most 28 characters) to the
// delivery. False when the delivery is not running or its thread could not be
// started; the message is then lost (and logged).
bool C_FuncDispatcher(unsigned char* msg);

namespace kxdelivery {

// Where a queued message comes from.
enum class Origin {
    Device,          // may be the answer a request waits for: that request returns
                     // once the logic library has taken it in (command_answer.h)
    LostConnection,  // the monitor's message: never dropped when the queue is full
    Other,           // neither (tests)
};
// Queues `length` bytes (at most 28) of a message; see C_FuncDispatcher.
bool dispatch(const unsigned char* msg, std::size_t length, Origin origin = Origin::Other);
// Starts the delivery for `func` (a fresh queue). False when the thread cannot
// be started.
bool start(callbfunc_type func);
// Stops it: messages already queued are delivered first (unless called from a
// delivery thread, or `deliverPending` is false), at most for
// KX_DELIVERY_STOP_LIMIT_MS; then the delivery threads are joined, except the
// calling one and those whose callback has not returned.
void stop(bool deliverPending = true);
// True on a thread that is delivering a message right now.
bool onDeliveryThread();
// Called by a request made from inside a delivery: lets a fresh thread take
// over the queue.
void handOverQueue();

}  // namespace kxdelivery
