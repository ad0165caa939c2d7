/*
 * Keeps the error text within its fixed capacity; Prepend and Set both build it through Store,
 * which favours the front part.
 */
#include "output/error_text.h"

#include <algorithm>
#include <cstring>

void ErrorRecord::Store(const char* front, const char* back) {
    // Joined in a separate array because Prepend passes text_ itself as back, which writing in
    // place would overwrite.
    std::array<char, kErrorTextCapacity + 1> joined{};
    size_t n = std::min(std::strlen(front), kErrorTextCapacity);
    std::memcpy(joined.data(), front, n);
    size_t m = std::min(std::strlen(back), kErrorTextCapacity - n);
    std::memcpy(joined.data() + n, back, m);
    joined[n + m] = '\0';
    text_ = joined;
}

void ErrorRecord::Prepend(const char* message) {
    Store(message, text_.data());
}

void ErrorRecord::Set(const char* message) {
    Store(message, "");
}
