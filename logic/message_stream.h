// The ordered record of the device messages that the library has handled.
//
// The message handler (callbackfunc) records every message it has handled, in
// the order it handled them, together with what the message left in force:
// its type, the device status and mode, and the rest amount of a "c" message.
// The waits of the operations are conditions over this record: an operation
// marks its place before it sends its request, and its waits then look at the
// state in force at that mark and at every message recorded after it, one by
// one, so a status that came and went between two looks is still seen. A
// waiter sleeps on a condition variable that every new record wakes.
//
// The record is a ring of a fixed number of messages; a waiter that falls more
// than that far behind is told how many it missed.
//
// Locking: m_mutex guards every field below. It is a leaf lock with one
// exception: while holding it the stream writes g_strLastCallbackCmd (whose
// own lock is therefore taken after m_mutex, never before). Nothing else is
// called, no log line written and no callback run while m_mutex is held.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "common/thread_annotations.h"

// What the handled messages left in force.
struct KXDeviceState {
    char type = 0;    // type letter of the message (0: none, or consumed)
    int status = -1;  // device status (-1 nothing received)
    int mode = -1;    // device mode (-1 nothing received, or consumed)
    int rest = 0;     // rest amount of the last "c" message
};

// What one handled message changes; fields it does not carry stay as they were.
struct KXMessageEffect {
    bool setsType = false;
    char type = 0;
    bool setsStatus = false;
    int status = 0;
    bool setsMode = false;
    int mode = 0;
    bool setsRest = false;
    int rest = 0;
};

// A waiter's place in the record: the number of the next message it has not
// looked at, and the state in force just before it.
struct KXStreamCursor {
    std::uint64_t next = 0;
    KXDeviceState inForce;
};

enum class KXWaitEnd { Found, Error, TimedOut };

// What a wait consumes when it ends without error: nothing, the message type
// (g_strLastCallbackCmd emptied) or the mode (g_nLastCallbackMode set to -1).
enum class KXConsume { Nothing, Type, Mode };

// One wait over the record (CKXMessageStream::waitFor): what ends it and what it
// consumes.
struct KXWaitRequest {
    // The wait ends with TimedOut at this point of the steady clock; a message
    // handled at or after it is not looked at.
    std::chrono::steady_clock::time_point deadline;
    // Look once at what is there, do not sleep; the deadline is not used.
    bool nonBlocking = false;
    // A message with status 2 ends the wait with Error.
    bool stopOnError = false;
    // The awaited state: the wait ends with Found on the first state it holds for.
    std::function<bool(const KXDeviceState&)> found;
    // Applied on Found and TimedOut, under the stream's lock.
    KXConsume consume = KXConsume::Nothing;
};

// How one wait ended.
struct KXWaitResult {
    KXWaitEnd end = KXWaitEnd::TimedOut;
    KXDeviceState seen;        // the state that ended the wait
    std::uint64_t missed = 0;  // messages that left the ring before they were seen
};

class CKXMessageStream {
public:
    using Clock = std::chrono::steady_clock;
    // How many handled messages the ring keeps.
    static constexpr std::size_t kCapacity = 1024;

    CKXMessageStream() = default;
    CKXMessageStream(const CKXMessageStream&) = delete;
    CKXMessageStream& operator=(const CKXMessageStream&) = delete;

    // Handler side: records one handled message. The message's type (when it
    // carries one) becomes g_strLastCallbackCmd here, after the handler stored
    // the values, so a reader that sees the type sees the values. The status
    // and mode of the record are the message's own where it carries them,
    // otherwise those in force (g_nLastCallbackStatus, g_nLastCallbackMode).
    void record(const KXMessageEffect& effect) KX_EXCLUDES(m_mutex);

    // A cursor at the present moment: the state in force now (read from the
    // session globals) and the next message to come.
    KXStreamCursor mark() const KX_EXCLUDES(m_mutex);

    // Looks, in order, at the state in force at the cursor and at every message
    // recorded after it that was handled before the request's deadline, until
    // `found` holds for one (Found) or, with stopOnError, one carries status 2
    // (Error); in between it sleeps until a new message is recorded or the
    // deadline passes (TimedOut). A state in force at the cursor with status 2
    // ends the wait only while no message has followed it. With nonBlocking the
    // wait looks once at what is there and does not sleep. The cursor moves past
    // everything looked at. On Found and TimedOut the `consume` rule is applied
    // under the stream's lock, to the session globals and to the cursor's state
    // in force.
    KXWaitResult waitFor(KXStreamCursor& cursor, const KXWaitRequest& request) KX_EXCLUDES(m_mutex);

private:
    struct Entry {
        std::uint64_t number = 0;
        Clock::time_point handled;
        KXDeviceState after;
    };

    mutable KxMutex m_mutex;
    std::condition_variable m_recorded;  // notified after each record (waits under m_mutex)
    std::array<Entry, kCapacity> m_ring KX_GUARDED_BY(m_mutex){};  // message n at n % kCapacity
    std::uint64_t m_count KX_GUARDED_BY(m_mutex) = 0;              // messages recorded so far
};

// The library's single record of handled device messages.
extern CKXMessageStream g_deviceMessages;
