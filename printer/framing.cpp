/*
 * Builds the byte blocks the dialects share and passes them to an OutputChannel. SendTextOrRecord
 * hands its text to SendOrRecord, which calls RecordFailure when the channel refuses the bytes, so
 * a failed send leaves a message in ErrorText and a false that callers can return as it is.
 */
#include "printer/framing.h"

#include <cstring>
#include <string>

#include "output/channel.h"

uint8_t CommandChecksum(const uint8_t* bytes, int count) {
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // Adding this byte brings the whole command to 0 modulo 256: 0B 04 16 sums to 0x25, so the
    // checksum is 0xDB.
    return static_cast<uint8_t>(-sum);
}

std::array<uint8_t, 16> StreamChunk(uint32_t chunkSize, uint32_t chunkType, uint32_t itemCount) {
    std::array<uint8_t, 16> chunk{};
    PutBe32(&chunk[0], chunkSize);
    PutBe32(&chunk[4], chunkType);
    PutBe32(&chunk[8], itemCount);
    // Byte length of the items that follow, 12 for each StreamItem: 3 items give 36. Only the low
    // 16 bits are kept.
    PutBe16(&chunk[12], itemCount * 12);
    chunk[14] = 0x5A;
    chunk[15] = 0x5A;
    return chunk;
}

std::array<uint8_t, 12> StreamItem(uint16_t paramId, uint32_t paramValue) {
    std::array<uint8_t, 12> item{};
    PutBe32(&item[0], 12);
    PutBe16(&item[4], paramId);
    item[6] = 0x01;
    item[7] = 0x00;
    PutBe32(&item[8], paramValue);
    return item;
}

void RecordFailure(OutputChannel& channel, const char* op, const char* what) {
    std::string message = std::string(op) + "() :: " + what;
    channel.ErrorText.Prepend(message.c_str());
}

bool SendOrRecord(OutputChannel& channel, const char* op, const char* label,
                  std::span<const uint8_t> bytes, bool toSpool) {
    if (channel.SendDataToFile(bytes.data(), static_cast<int32_t>(bytes.size()), toSpool))
        return true;
    RecordFailure(channel, op, (std::string("send ") + label + " Fail 0 ==  \n").c_str());
    return false;
}

bool SendTextOrRecord(OutputChannel& channel, const char* op, const char* label, const char* text,
                      bool toSpool) {
    return SendOrRecord(channel, op, label,
                        std::span(reinterpret_cast<const uint8_t*>(text), std::strlen(text)),
                        toSpool);
}
