// The ordered record of handled device messages and the waits over it.
#include "logic/message_stream.h"

#include "common/device_status.h"
#include "logic/session_globals.h"

namespace {

char typeInForce() {
    const std::string type = g_strLastCallbackCmd.get();
    return type.size() == 1 ? type[0] : 0;
}

}  // namespace

// Made before and destroyed after the library's other static objects, so every
// constructor and destructor that ends up in a wait or a message finds it.
__attribute__((init_priority(200))) CKXMessageStream g_deviceMessages;

void CKXMessageStream::record(const KXMessageEffect& effect) {
    {
        KxLockGuard lock(m_mutex);
        Entry& entry = m_ring[m_count % kCapacity];
        entry.number = m_count;
        entry.handled = Clock::now();
        entry.after.type = effect.setsType ? effect.type : 0;
        entry.after.status = effect.setsStatus ? effect.status : g_nLastCallbackStatus.load();
        entry.after.mode = effect.setsMode ? effect.mode : g_nLastCallbackMode.load();
        entry.after.rest = effect.setsRest ? effect.rest : g_nLastCmessageRest.load();
        if (effect.setsType)
            g_strLastCallbackCmd.set(std::string(1, effect.type));
        ++m_count;
    }
    m_recorded.notify_all();
}

KXStreamCursor CKXMessageStream::mark() const {
    KxLockGuard lock(m_mutex);
    KXStreamCursor cursor;
    cursor.next = m_count;
    cursor.inForce.type = typeInForce();
    cursor.inForce.status = g_nLastCallbackStatus.load();
    cursor.inForce.mode = g_nLastCallbackMode.load();
    cursor.inForce.rest = g_nLastCmessageRest.load();
    return cursor;
}

KXWaitResult CKXMessageStream::waitFor(KXStreamCursor& cursor, const KXWaitRequest& request) {
    const Clock::time_point deadline = request.deadline;
    const bool nonBlocking = request.nonBlocking;
    const bool stopOnError = request.stopOnError;
    const auto& found = request.found;
    KXWaitResult result;
    KxUniqueLock lock(m_mutex);

    auto finish = [&](KXWaitEnd end, const KXDeviceState& state) {
        result.end = end;
        result.seen = state;
        if (end == KXWaitEnd::Error)
            return result;
        if (request.consume == KXConsume::Type) {
            cursor.inForce.type = 0;
            g_strLastCallbackCmd.clear();
        } else if (request.consume == KXConsume::Mode) {
            cursor.inForce.mode = -1;
            g_nLastCallbackMode = -1;
        }
        return result;
    };

    // A cursor from before a reset of the record starts again at its end.
    if (cursor.next > m_count)
        cursor.next = m_count;

    // The state in force at the cursor: it satisfies the wait at once; an
    // error in force ends it, unless a message has followed that error.
    const bool followed = cursor.next < m_count;
    if (stopOnError && cursor.inForce.status == DEVICE_ERROR) {
        if (!followed)
            return finish(KXWaitEnd::Error, cursor.inForce);
    } else if (found(cursor.inForce)) {
        return finish(KXWaitEnd::Found, cursor.inForce);
    }

    for (;;) {
        const std::uint64_t oldest = m_count > kCapacity ? m_count - kCapacity : 0;
        if (cursor.next < oldest) {
            result.missed += oldest - cursor.next;
            cursor.next = oldest;
        }
        while (cursor.next < m_count) {
            const Entry& entry = m_ring[cursor.next % kCapacity];
            if (!nonBlocking && entry.handled >= deadline)
                return finish(KXWaitEnd::TimedOut, cursor.inForce);
            ++cursor.next;
            cursor.inForce = entry.after;
            if (stopOnError && entry.after.status == DEVICE_ERROR)
                return finish(KXWaitEnd::Error, entry.after);
            if (found(entry.after))
                return finish(KXWaitEnd::Found, entry.after);
        }
        if (nonBlocking || Clock::now() >= deadline)
            return finish(KXWaitEnd::TimedOut, cursor.inForce);
        m_recorded.wait_until(lock.native(), deadline);
    }
}
