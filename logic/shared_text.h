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

#include <mutex>
#include <string>

class CKXSharedText {
public:
    constexpr CKXSharedText() noexcept = default;
    CKXSharedText(const CKXSharedText&) = delete;
    CKXSharedText& operator=(const CKXSharedText&) = delete;

    // A copy of the current text.
    std::string get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pText != nullptr ? *m_pText : std::string();
    }
    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pText == nullptr)
            m_pText = new std::string(text);
        else
            *m_pText = text;
    }
    CKXSharedText& operator=(const std::string& text) {
        set(text);
        return *this;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pText != nullptr)
            m_pText->clear();
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pText == nullptr || m_pText->empty();
    }
    // Frees the storage. Only for the library's very last step at unload,
    // after every static destructor has run (see session_globals.cpp).
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        delete m_pText;
        m_pText = nullptr;
    }
    bool equals(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pText != nullptr ? *m_pText == text : text.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::string* m_pText = nullptr;  // made on the first write, kept for the process
};
