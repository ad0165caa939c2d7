// The job's record of failed sends: a 1023-character text, newest message first, never
// cleared during a job. Stream operations put their line in front; job control reports it.
#pragma once

#include <cstddef>

inline constexpr size_t kErrorTextCapacity = 1023;

// The current text (always zero-terminated).
const char* ErrorText();

// Puts message in front of the current text, cutting the whole to 1023 characters
// (the oldest text is lost first).
void PrependErrorText(const char* message);

// Replaces the text with message (cut to 1023 characters).
void SetErrorText(const char* message);

// Empties the text (process start and tests).
void ResetErrorText();
