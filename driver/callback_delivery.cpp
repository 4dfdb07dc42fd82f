#include "driver/callback_delivery.h"

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/device_status.h"
#include "common/thread_annotations.h"
#include "driver/DriverTestHooks.h"
#include "driver/KXLogg.h"
#include "driver/exception_barrier.h"
#include "driver/command_answer.h"
#include "driver/last_delivered.h"
#include "driver/link_frame.h"
#include "driver/thread_start_failure.h"

using namespace kxdriver;

namespace {

using Message = std::array<unsigned char, 64>;

// A queued message and its delivery number (unique for the process, never 0),
// by which a waiting request knows its answer.
struct QueuedMessage {
    Message bytes{};
    unsigned long long number = 0;
    bool keep = false;  // the lost-connection message: never dropped when the queue is full
};
std::atomic<unsigned long long> g_deliveryNumber{0};

// Longest the stop waits for the callbacks to take what is queued.
constexpr std::chrono::milliseconds kStopLimit{KX_DELIVERY_STOP_LIMIT_MS};

struct DeliveryThread {
    unsigned long generation = 0;
    std::thread thread;
    // Set by the thread as its very last step: joining it then cannot block.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    // Set when the thread has left its loop: what is left of it ends at once
    // (joining it waits a moment at most).
    std::shared_ptr<std::atomic<bool>> leaving = std::make_shared<std::atomic<bool>>(false);
};

// Delivery threads that stopped the driver from inside their callback. They
// cannot join themselves; they are joined once they have ended, at the next
// start or stop, so no thread is ever left unaccounted for.
class Orphans {
public:
    ~Orphans() {
        KxLockGuard lock(m_mutex);
        for (DeliveryThread& entry : m_threads) {
            if (entry.thread.get_id() != std::this_thread::get_id() && *entry.done) {
                entry.thread.join();
            } else {
                entry.thread.detach();
            }
        }
    }
    void add(DeliveryThread entry) {
        KxLockGuard lock(m_mutex);
        m_threads.push_back(std::move(entry));
    }
    // Joins those that have ended (never the calling thread).
    void reap() {
        std::list<DeliveryThread> ended;
        {
            KxLockGuard lock(m_mutex);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                auto next = std::next(it);
                if (*it->done && it->thread.get_id() != std::this_thread::get_id()) {
                    ended.splice(ended.end(), m_threads, it);
                }
                it = next;
            }
        }
        for (DeliveryThread& entry : ended) {
            entry.thread.join();
        }
    }

private:
    KxMutex m_mutex;
    std::list<DeliveryThread> m_threads KX_GUARDED_BY(m_mutex);
};

KX_OUTLIVES_FRONT_OBJECTS Orphans g_orphans;

// One start-up's delivery. Shared with its threads, so a thread that outlives
// the stop (one that called kx_dini, or one whose callback did not return in
// time) still owns what it touches. Once `stopping` is set, a thread that
// comes back from its callback touches nothing but this object and its own
// stack: no static of the driver, which the process may be destroying.
struct DeliveryQueue {
    KxMutex mutex;
    std::condition_variable wake;  // waits under mutex
    // At most KX_DELIVERY_QUEUE_LIMIT.
    std::deque<QueuedMessage> messages KX_GUARDED_BY(mutex);
    bool stopping KX_GUARDED_BY(mutex) = false;
    bool dropPending KX_GUARDED_BY(mutex) = false;
    unsigned long activeGeneration KX_GUARDED_BY(mutex) = 0;
    std::list<DeliveryThread> threads KX_GUARDED_BY(mutex);
    // Threads that another has taken the queue over from, waiting to take it over
    // in their turn (the next hand-over picks the oldest): a hand-over, which comes
    // with every message whose callbacks run, costs a wake-up, not a new thread.
    // Each slot's generation is set (under mutex) when its thread is picked.
    struct IdleSlot {
        unsigned long generation = 0;
    };
    std::deque<std::shared_ptr<IdleSlot>> idle KX_GUARDED_BY(mutex);
    // Threads not yet out of their loop.
    unsigned liveThreads KX_GUARDED_BY(mutex) = 0;
    // Dropped since the queue became full.
    unsigned long overflowDropped KX_GUARDED_BY(mutex) = 0;
    // The cash register's callbacks for the messages run one at a time, in the
    // order the messages were taken in: the ticket of the next message whose
    // callbacks may run, and the next ticket to give.
    unsigned long long raiseServing KX_GUARDED_BY(mutex) = 0;
    unsigned long long raiseNext KX_GUARDED_BY(mutex) = 0;
    bool raising KX_GUARDED_BY(mutex) = false;  // the callbacks of ticket raiseServing run
    callbfunc_type func = nullptr;              // set before the first thread starts
};

KxMutex g_queueMutex;
// The running delivery, or null.
KX_OUTLIVES_FRONT_OBJECTS std::shared_ptr<DeliveryQueue> g_queue KX_GUARDED_BY(g_queueMutex);

short sendEventThreadIndex = KX_DELIVERY_RING_SIZE - 1;

thread_local DeliveryQueue* t_queue = nullptr;
thread_local unsigned long t_generation = 0;
thread_local bool t_inCallback = false;

std::shared_ptr<DeliveryQueue> currentQueue() {
    KxLockGuard lock(g_queueMutex);
    return g_queue;
}

// A request that message `number` answers returns now that the logic library
// has taken it in. Under the queue's lock, so that a stop cannot begin in
// between: once it has, the driver's statics are not touched any more.
void answerTakenIn(DeliveryQueue& queue, unsigned long long number) {
    KxLockGuard lock(queue.mutex);
    if (!queue.stopping) {
        commandAnswerSeen(number);
    }
}

// Most delivery threads waiting for their turn to run the callbacks; beyond it
// the thread keeps the queue while it waits (the messages after it wait too).
constexpr unsigned long long kMaxWaitingTurns = 16;

// How long a thread that gave the queue up waits to take it over again before it
// ends.
constexpr std::chrono::milliseconds kIdleKeep{50};

// The message's place in the order of callbacks; `handOver` tells whether a
// fresh thread may take the queue meanwhile.
unsigned long long takeRaiseTicket(DeliveryQueue& queue, bool& handOver) {
    KxLockGuard lock(queue.mutex);
    handOver = queue.raiseNext - queue.raiseServing < kMaxWaitingTurns;
    return queue.raiseNext++;
}

// Waits until the callbacks of every message taken in before have returned;
// false when a stop drops what is not yet delivered (the callbacks are then
// not run, and the stop counts the message as dropped).
bool awaitRaiseTurn(DeliveryQueue& queue, unsigned long long ticket) {
    KxUniqueLock lock(queue.mutex);
    queue.wake.wait(lock.native(), [&]() KX_REQUIRES(queue.mutex) {
        return queue.raiseServing == ticket || queue.dropPending;
    });
    if (queue.raiseServing != ticket || queue.dropPending) {
        return false;
    }
    queue.raising = true;
    return true;
}

void endRaiseTurn(DeliveryQueue& queue) {
    {
        KxLockGuard lock(queue.mutex);
        queue.raising = false;
        ++queue.raiseServing;
    }
    queue.wake.notify_all();
}

// Messages taken in whose callbacks wait for their turn.
std::size_t waitingTurnsLocked(const DeliveryQueue& queue) KX_REQUIRES(queue.mutex) {
    const unsigned long long started = queue.raiseServing + (queue.raising ? 1 : 0);
    return queue.raiseNext > started ? static_cast<std::size_t>(queue.raiseNext - started) : 0;
}

// Logs the message unless it repeats the last one, records it and calls the
// callback.
void deliver(DeliveryQueue& queue, QueuedMessage& queued) {
    Message& message = queued.bytes;
    const std::size_t length =
        ::strnlen(reinterpret_cast<const char*>(message.data()), KX_PACKET_SIZE - 1);
    const std::string text(reinterpret_cast<const char*>(message.data()), length);
    const bool changed = kxdelivery::recordDelivered(message.data(), text);
    if (changed || g_bLogUnchangedCallbacks) {
        KXLogg::LogMessage(text, COM2CAPI, KXLOG);
    }
    kxTestFaultPoint("delivery");
    if (queue.func) {
        t_inCallback = true;
        if (!queue.func(message.data())) {
            // Taken in, its events still to come: a request that this message
            // answers need not wait for them, and the messages after it are
            // taken in by a fresh delivery thread while the cash register's
            // callbacks run here (a callback that waits, or takes a lock that
            // the caller of a waiting call holds, holds nothing of the
            // library). The callbacks keep their order: each message's wait
            // for the previous one's.
            answerTakenIn(queue, queued.number);
            bool handOver = false;
            const unsigned long long ticket = takeRaiseTicket(queue, handOver);
            if (handOver) {
                kxdelivery::handOverQueue();
            }
            if (awaitRaiseTurn(queue, ticket)) {
                try {
                    queue.func(nullptr);
                } catch (...) {
                    endRaiseTurn(queue);
                    throw;
                }
                endRaiseTurn(queue);
            }
        }
        t_inCallback = false;
    }
    answerTakenIn(queue, queued.number);
}

// Logs a failure that a delivery threw (unless the delivery has stopped).
void logDeliveryFailure(DeliveryQueue& queue) {
    t_inCallback = false;
    KxLockGuard lock(queue.mutex);
    if (!queue.stopping) {
        kxLogCaughtException("C_FuncCallerThread", "the message is lost, delivery goes on");
    }
}

void deliveryThreadBody(std::shared_ptr<DeliveryQueue> queue, unsigned long generation,
                        std::shared_ptr<std::atomic<bool>> done,
                        std::shared_ptr<std::atomic<bool>> leaving) {
    t_queue = queue.get();
    t_generation = generation;
    KxUniqueLock lock(queue->mutex);
    for (;;) {
        queue->wake.wait(lock.native(), [&]() KX_REQUIRES(queue->mutex) {
            return queue->activeGeneration != generation || queue->stopping ||
                   !queue->messages.empty();
        });
        if (queue->activeGeneration != generation) {
            // Another thread has taken the queue over: this one waits to be picked
            // by a later hand-over.
            if (queue->stopping) {
                break;
            }
            auto slot = std::make_shared<DeliveryQueue::IdleSlot>();
            queue->idle.push_back(slot);
            queue->wake.wait_for(lock.native(), kIdleKeep, [&]() KX_REQUIRES(queue->mutex) {
                return slot->generation != 0 || queue->stopping;
            });
            if (slot->generation == 0) {
                // Not picked in time (or stopping): the thread ends, so that only
                // the one taking messages in stays once the messages come slowly.
                for (auto it = queue->idle.begin(); it != queue->idle.end(); ++it) {
                    if (*it == slot) {
                        queue->idle.erase(it);
                        break;
                    }
                }
                break;
            }
            generation = slot->generation;
            t_generation = generation;
            continue;
        }
        if (queue->stopping && (queue->dropPending || queue->messages.empty())) {
            break;
        }
        if (queue->messages.empty()) {
            continue;
        }
        QueuedMessage message = queue->messages.front();
        queue->messages.pop_front();
        lock.unlock();
        try {
            deliver(*queue, message);
        } catch (...) {
            logDeliveryFailure(*queue);
        }
        lock.lock();
    }
    t_queue = nullptr;
    --queue->liveThreads;
    *leaving = true;
    lock.unlock();
    queue->wake.notify_all();
    *done = true;
}

// Gives the queue to a delivery thread of a new generation: an idle one when
// there is one (the caller wakes it), else a new one.
bool startThreadLocked(const std::shared_ptr<DeliveryQueue>& queue) KX_REQUIRES(queue->mutex) {
    const unsigned long generation = queue->activeGeneration + 1;
    if (!queue->idle.empty()) {
        queue->idle.front()->generation = generation;
        queue->idle.pop_front();
        queue->activeGeneration = generation;
        return true;
    }
    DeliveryThread entry;
    entry.generation = generation;
    try {
        entry.thread =
            std::thread(deliveryThreadBody, queue, generation, entry.done, entry.leaving);
    } catch (const std::system_error& error) {
        sendEventThreadIndex =
            static_cast<short>((sendEventThreadIndex + 1) % KX_DELIVERY_RING_SIZE);
        KXLogg::LogMessage(
            kxdelivery::threadStartFailureText(sendEventThreadIndex, error.code().value()), KXERROR,
            KXLOG);
        return false;
    }
    queue->activeGeneration = generation;
    ++queue->liveThreads;
    queue->threads.push_back(std::move(entry));
    return true;
}

// Makes room for one more message in a full queue: drops the oldest message
// that may be dropped. False when every queued message is to be kept.
bool dropOldestLocked(DeliveryQueue& queue) KX_REQUIRES(queue.mutex) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!it->keep) {
            // A request waiting for this message as its answer need not wait
            // for a callback that will not come.
            commandAnswerSeen(it->number);
            queue.messages.erase(it);
            return true;
        }
    }
    return false;
}

std::string countText(unsigned long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool C_FuncDispatcher(unsigned char* msg) {
    if (!msg) {
        return false;
    }
    // Device messages come this way: each may be the answer a request waits for.
    return kxdelivery::dispatch(msg,
                                ::strnlen(reinterpret_cast<const char*>(msg), KX_PACKET_SIZE - 1),
                                kxdelivery::Origin::Device);
}

namespace kxdelivery {

bool dispatch(const unsigned char* msg, std::size_t length, Origin origin) {
    std::shared_ptr<DeliveryQueue> queue = currentQueue();
    if (!queue) {
        KXLogg::LogMessage("C_FuncDispatcher: delivery not running, message not delivered", KXERROR,
                           KXLOG);
        return false;
    }
    if (origin != Origin::LostConnection) {
        noteReportedAmount(msg, length);
    }
    QueuedMessage copy;
    copy.keep = origin == Origin::LostConnection;
    std::memcpy(copy.bytes.data(), msg, length < KX_PACKET_SIZE - 1 ? length : KX_PACKET_SIZE - 1);
    std::string logLine;
    bool stored = true;
    {
        KxLockGuard lock(queue->mutex);
        if (queue->stopping) {
            return false;
        }
        if (queue->messages.size() >= KX_DELIVERY_QUEUE_LIMIT) {
            // Full: the oldest message gives way, so that what the cash
            // register sees stays in order and ends with the device's latest
            // state; the lost-connection message is kept.
            if (dropOldestLocked(*queue)) {
                if (queue->overflowDropped++ == 0) {
                    logLine = "C_FuncDispatcher: delivery queue full (" +
                              std::to_string(KX_DELIVERY_QUEUE_LIMIT) +
                              " messages): the oldest message is dropped for each new one";
                }
            } else if (!copy.keep) {
                stored = false;  // only messages to keep are queued: this one gives way
                ++queue->overflowDropped;
            }
        } else if (queue->overflowDropped > 0 &&
                   queue->messages.size() < KX_DELIVERY_QUEUE_LIMIT / 2) {
            logLine = "C_FuncDispatcher: " +
                      countText(queue->overflowDropped, "message was", "messages were") +
                      " dropped while the delivery queue was full";
            queue->overflowDropped = 0;
        }
        if (stored) {
            copy.number = ++g_deliveryNumber;
            if (origin == Origin::Device) {
                claimCommandAnswer(copy.number);
            }
            queue->messages.push_back(copy);
        }
    }
    if (!logLine.empty()) {
        KXLogg::LogMessage(logLine, KXERROR, KXLOG);
    }
    queue->wake.notify_all();
    return stored;
}

bool start(callbfunc_type func) {
    g_orphans.reap();
    auto queue = std::make_shared<DeliveryQueue>();
    queue->func = func;
    {
        KxLockGuard lock(queue->mutex);
        if (!startThreadLocked(queue)) {
            return false;
        }
    }
    resetLastDelivered();
    KxLockGuard lock(g_queueMutex);
    g_queue = queue;
    return true;
}

void stop(bool deliverPending) {
    std::shared_ptr<DeliveryQueue> queue;
    {
        KxLockGuard lock(g_queueMutex);
        queue.swap(g_queue);
    }
    if (!queue) {
        return;
    }
    const bool fromDelivery = t_queue == queue.get();
    std::list<DeliveryThread> threads;
    std::size_t dropped = 0;
    unsigned long overflowDropped = 0;
    unsigned stillRunning = 0;
    {
        KxUniqueLock lock(queue->mutex);
        queue->stopping = true;
        if (fromDelivery || !deliverPending) {
            // Stopped from inside a callback, or unloaded: nothing more is
            // delivered.
            queue->dropPending = true;
            dropped = queue->messages.size() + waitingTurnsLocked(*queue);
            queue->messages.clear();
        }
        queue->wake.notify_all();
        // What is queued is delivered while the callbacks keep up; a callback
        // that does not return is not waited for beyond the limit.
        const unsigned self = fromDelivery ? 1u : 0u;
        if (!queue->wake.wait_for(lock.native(), kStopLimit, [&]() KX_REQUIRES(queue->mutex) {
                return queue->liveThreads <= self;
            })) {
            // Threads waiting for their turn leave at once, without calling back.
            const std::size_t waiting = waitingTurnsLocked(*queue);
            queue->dropPending = true;
            dropped += queue->messages.size() + waiting;
            queue->messages.clear();
            const unsigned others = queue->liveThreads - self;
            stillRunning = others > waiting ? others - static_cast<unsigned>(waiting) : 0;
        }
        overflowDropped = queue->overflowDropped;
        threads.swap(queue->threads);
    }
    if (dropped > 0 || stillRunning > 0 || overflowDropped > 0) {
        std::string line =
            "C_FuncDispatcher: delivery stopped: " + countText(dropped, "message", "messages") +
            " dropped";
        if (stillRunning > 0) {
            line += ", " + countText(stillRunning, "callback", "callbacks") +
                    " still running after " + std::to_string(kStopLimit.count()) +
                    " ms (left to return by itself)";
        } else if (fromDelivery || !deliverPending) {
            line += fromDelivery ? " (stopped from a callback)" : " (driver unloaded)";
        }
        if (overflowDropped > 0) {
            line += "; " + std::to_string(overflowDropped) +
                    " dropped earlier while the queue was full";
        }
        KXLogg::LogMessage(line, KXERROR, KXLOG);
    }
    for (DeliveryThread& entry : threads) {
        if (entry.thread.get_id() != std::this_thread::get_id() &&
            (*entry.done || *entry.leaving)) {
            entry.thread.join();
        } else {
            // The calling thread, or one whose callback has not returned: it
            // ends by itself, and is joined once it has.
            g_orphans.add(std::move(entry));
        }
    }
    g_orphans.reap();
}

bool onDeliveryThread() {
    return t_queue != nullptr && t_inCallback;
}

void handOverQueue() {
    std::shared_ptr<DeliveryQueue> queue = currentQueue();
    if (!queue || t_queue != queue.get()) {
        return;
    }
    std::list<DeliveryThread> finished;
    {
        KxLockGuard lock(queue->mutex);
        if (queue->stopping || queue->activeGeneration != t_generation) {
            return;
        }
        for (auto it = queue->threads.begin(); it != queue->threads.end();) {
            auto next = std::next(it);
            if (*it->done) {
                finished.splice(finished.end(), queue->threads, it);
            }
            it = next;
        }
        startThreadLocked(queue);
    }
    queue->wake.notify_all();
    for (DeliveryThread& entry : finished) {
        entry.thread.join();
    }
}

}  // namespace kxdelivery
