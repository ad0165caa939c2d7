// Facts about the current job that every layer may read: the number of the page being
// processed and the PPD's model name. Job control writes them; the channel reads the
// page's parity, the document start and the halftoner read the model name.
#pragma once

#include <array>
#include <cstdint>

// Pages read so far; during a page, that page's number (the first page is 1).
extern int32_t pageCounter;

// The PPD's ModelName, at most 1023 characters, zero-terminated.
extern std::array<char, 1024> modelName;

// Copies text into modelName, cut to 1023 characters.
void SetModelName(const char* text);

void ResetJobState();
