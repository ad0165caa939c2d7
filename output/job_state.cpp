/*
 * Holds the page number and model name as globals of the process, with the functions that set and
 * reset them.
 */
#include "output/job_state.h"

#include <cstring>

int32_t pageCounter = 0;
std::array<char, 1024> modelName{};

void SetModelName(const char* text) {
    // A null text gives length 0 and so empties the name.
    size_t n = text ? std::min(std::strlen(text), modelName.size() - 1) : 0;
    if (n) std::memcpy(modelName.data(), text, n);
    modelName[n] = '\0';
}

void ResetJobState() {
    pageCounter = 0;
    modelName[0] = '\0';
}
