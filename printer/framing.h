// Byte-level building blocks of the three dialects: the checksum and layout of the framed
// commands of PLATFORM_C and PLATFORM_Z (little-endian), the chunks and items of PLATFORM_M
// (big-endian), and the send helpers that record a failed send in ErrorText.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "output/channel.h"

// Byte strings more than one operation sends, each written without a terminating zero.
// The universal exit of PJL; PLATFORM_C's own variant has 0xFF in place of the "%".
inline constexpr const char* kUel = "\x1b%-12345X";
inline constexpr std::array<uint8_t, 9> kUelCmdC = {0x1B, 0xFF, 0x2D, 0x31, 0x32,
                                                    0x33, 0x34, 0x35, 0x58};
// The PJL end-of-job block of PLATFORM_C and PLATFORM_Z.
inline constexpr const char* kEndOfJob = "\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X\r\n";

// Two's complement of the low 8 bits of the sum of the first count bytes (0 for count <= 0).
uint8_t CommandChecksum(const uint8_t* bytes, int count);

inline void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}
inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}

// Sets the lead byte, length and code of a framed command and its checksum over the
// parameters already in place.
template <size_t N>
void FrameCommand(std::array<uint8_t, N>& cmd, uint8_t code) {
    static_assert(N >= 4 && N <= 48);
    cmd[0] = 0x0B;
    cmd[1] = static_cast<uint8_t>(N);
    cmd[2] = code;
    cmd[N - 1] = CommandChecksum(cmd.data(), static_cast<int>(N - 1));
}

// A PLATFORM_M chunk header: size covers the header and what follows it.
std::array<uint8_t, 16> StreamChunk(uint32_t chunkSize, uint32_t chunkType, uint32_t itemCount);

// A PLATFORM_M parameter item.
std::array<uint8_t, 12> StreamItem(uint16_t paramId, uint32_t paramValue);

// Sends one command, text or chunk part through the channel. When the channel refuses it,
// puts "<op>() :: send <label> Fail 0 ==  \n" in front of ErrorText and returns false.
bool SendOrRecord(OutputChannel& channel, const char* op, const char* label,
                  std::span<const uint8_t> bytes, bool toSpool);

// The same for a text (sent without its terminating zero).
bool SendTextOrRecord(OutputChannel& channel, const char* op, const char* label, const char* text,
                      bool toSpool);

// Puts "<op>() :: <what>" in front of ErrorText.
void RecordFailure(OutputChannel& channel, const char* op, const char* what);
