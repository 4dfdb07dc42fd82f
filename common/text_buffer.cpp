#include "common/text_buffer.h"

#include <algorithm>

#include "common/KXLangSupport.h"

void kxCopyText(char* dst, std::size_t capacity, const std::string& text) {
    if (dst == nullptr || capacity == 0) {
        return;
    }
    const std::size_t count = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), count, dst);
    dst[count] = '\0';
}

void kxSetMessage(char* message, const std::string& text) {
    if (message == nullptr) {
        return;
    }
    kxCopyText(message, KX_MESSAGE_CAPACITY, KXLangSupport::getText(text));
}
