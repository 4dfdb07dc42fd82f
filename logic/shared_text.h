// A text shared between the cash register's calling thread and the driver's
// delivery threads.
//
// Every read and every write takes the text's own short lock, so a reader
// never sees a half-written value. No operation ever holds two of these locks
// at once, and no lock is held while anything else is called.
//
// The object is constant-initialised and never destroyed (the text's storage is
// made on the first write and kept until the process ends), so it is usable from
// the constructors and destructors of other library-wide objects whatever the
// order in which the static objects are made and destroyed.
#pragma once

#include <string>

#include "common/thread_annotations.h"

class CKXSharedText {
public:
    constexpr CKXSharedText() noexcept = default;
    CKXSharedText(const CKXSharedText&) = delete;
    CKXSharedText& operator=(const CKXSharedText&) = delete;

    // A copy of the current text.
    std::string get() const KX_EXCLUDES(m_mutex) {
        KxLockGuard lock(m_mutex);
        return m_pText != nullptr ? *m_pText : std::string();
    }
    void set(const std::string& text) KX_EXCLUDES(m_mutex) {
        KxLockGuard lock(m_mutex);
        if (m_pText == nullptr)
            m_pText = new std::string(text);
        else
            *m_pText = text;
    }
    CKXSharedText& operator=(const std::string& text) KX_EXCLUDES(m_mutex) {
        set(text);
        return *this;
    }
    void clear() KX_EXCLUDES(m_mutex) {
        KxLockGuard lock(m_mutex);
        if (m_pText != nullptr)
            m_pText->clear();
    }
    bool empty() const KX_EXCLUDES(m_mutex) {
        KxLockGuard lock(m_mutex);
        return m_pText == nullptr || m_pText->empty();
    }
    // Frees the storage. Only for the library's very last step at unload,
    // after every static destructor has run (see session_globals.cpp).
    void release() KX_EXCLUDES(m_mutex) {
        KxLockGuard lock(m_mutex);
        delete m_pText;
        m_pText = nullptr;
    }
    bool equals(const std::string& text) const KX_EXCLUDES(m_mutex) {
        KxLockGuard lock(m_mutex);
        return m_pText != nullptr ? *m_pText == text : text.empty();
    }

private:
    mutable KxMutex m_mutex;
    // Made on the first write, kept for the process; the pointer and the text
    // are both guarded by m_mutex.
    std::string* m_pText KX_GUARDED_BY(m_mutex) KX_PT_GUARDED_BY(m_mutex) = nullptr;
};
