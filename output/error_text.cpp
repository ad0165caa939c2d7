#include "output/error_text.h"

#include <array>
#include <cstring>

namespace {

std::array<char, kErrorTextCapacity + 1> errorText{};

// Stores front followed by back, cut to the capacity.
void Store(const char* front, const char* back) {
    std::array<char, kErrorTextCapacity + 1> joined{};
    size_t n = std::min(std::strlen(front), kErrorTextCapacity);
    std::memcpy(joined.data(), front, n);
    size_t m = std::min(std::strlen(back), kErrorTextCapacity - n);
    std::memcpy(joined.data() + n, back, m);
    joined[n + m] = '\0';
    errorText = joined;
}

}  // namespace

const char* ErrorText() {
    return errorText.data();
}

void PrependErrorText(const char* message) {
    Store(message, errorText.data());
}

void SetErrorText(const char* message) {
    Store(message, "");
}

void ResetErrorText() {
    errorText[0] = '\0';
}
