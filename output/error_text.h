// A job's record of failed sends: a 1023-character text, newest message first, never
// cleared during a job. Stream operations put their line in front; job control reports it.
#pragma once

#include <array>
#include <cstddef>

inline constexpr size_t kErrorTextCapacity = 1023;

class ErrorRecord {
  public:
    // The current text (always zero-terminated).
    const char* Text() const { return text_.data(); }
    // Puts message in front of the current text, cutting the whole to 1023 characters (the
    // oldest text is lost first).
    void Prepend(const char* message);
    // Replaces the text with message (cut to 1023 characters).
    void Set(const char* message);

  private:
    void Store(const char* front, const char* back);
    std::array<char, kErrorTextCapacity + 1> text_{};
};
