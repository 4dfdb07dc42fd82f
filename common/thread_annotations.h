// Clang's thread-safety analysis attributes (-Wthread-safety). They expand to
// nothing for other compilers, so g++ builds see plain code. The clang build
// in CI checks them with -Wthread-safety -Werror.
//
// Use std::mutex through KxMutex and its guards below: the standard library's
// own mutex carries no capability attributes, so the analysis could not see
// it being taken.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KX_THREAD_ANNOTATION(x)
#endif

#define KX_CAPABILITY(x) KX_THREAD_ANNOTATION(capability(x))
#define KX_SCOPED_CAPABILITY KX_THREAD_ANNOTATION(scoped_lockable)
#define KX_GUARDED_BY(x) KX_THREAD_ANNOTATION(guarded_by(x))
#define KX_PT_GUARDED_BY(x) KX_THREAD_ANNOTATION(pt_guarded_by(x))
#define KX_ACQUIRED_BEFORE(...) KX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KX_ACQUIRED_AFTER(...) KX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KX_REQUIRES(...) KX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KX_ACQUIRE(...) KX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KX_RELEASE(...) KX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KX_TRY_ACQUIRE(...) KX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KX_EXCLUDES(...) KX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KX_RETURN_CAPABILITY(x) KX_THREAD_ANNOTATION(lock_returned(x))
#define KX_NO_THREAD_SAFETY_ANALYSIS KX_THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex the analysis can see.
class KX_CAPABILITY("mutex") KxMutex {
public:
    void lock() KX_ACQUIRE() { m_mutex.lock(); }
    void unlock() KX_RELEASE() { m_mutex.unlock(); }
    bool try_lock() KX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // For std::condition_variable waits (through KxUniqueLock::native()).
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Tag for a guard that takes over a KxMutex its caller has already locked
// (as std::adopt_lock does).
struct KxAdoptLock {};

// std::lock_guard for a KxMutex.
class KX_SCOPED_CAPABILITY KxLockGuard {
public:
    explicit KxLockGuard(KxMutex& mutex) KX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    KxLockGuard(KxMutex& mutex, KxAdoptLock) KX_REQUIRES(mutex) : m_mutex(mutex) {}
    ~KxLockGuard() KX_RELEASE() { m_mutex.unlock(); }
    KxLockGuard(const KxLockGuard&) = delete;
    KxLockGuard& operator=(const KxLockGuard&) = delete;

private:
    KxMutex& m_mutex;
};

// std::unique_lock for a KxMutex, usable with std::condition_variable through
// native(). The analysis treats the mutex as held for the guard's lifetime;
// a condition variable wait gives it up and takes it back before returning,
// which keeps that true for the code around the wait.
class KX_SCOPED_CAPABILITY KxUniqueLock {
public:
    explicit KxUniqueLock(KxMutex& mutex) KX_ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~KxUniqueLock() KX_RELEASE() {}
    KxUniqueLock(const KxUniqueLock&) = delete;
    KxUniqueLock& operator=(const KxUniqueLock&) = delete;

    // Gives the mutex up for a while, and takes it back.
    void unlock() KX_RELEASE() { m_lock.unlock(); }
    void lock() KX_ACQUIRE() { m_lock.lock(); }

    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};
