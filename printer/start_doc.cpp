// The job prologue of each dialect.
#include <cstdio>
#include <cstring>

#include "output/channel.h"
#include "printer/framing.h"
#include "printer/host_clock.h"
#include "printer/stream.h"

namespace {

constexpr const char* kOp = "Prnt_StartDoc";

// Stored complete, with its length 4 and its checksum, so it is sent without FrameCommand.
constexpr std::array<uint8_t, 4> kAbortCmd = {0x0B, 0x04, 0x16, 0xDB};
constexpr const char* kVersion = "versions=3.1.2.1";
constexpr const char* kPjlHeader = "\x1b%-12345X@PJL\r\n";
constexpr const char* kLanguageVersion = "@PJL LANGUAGEVERSION=1.0\r\n";
constexpr const char* kJobTimePrefix = "@PJL JOBTIME=";
constexpr const char* kJobOwnerPrefix = "@PJL JOBOWNER=";
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kEnterLanguage = "@PJL ENTER LANGUAGE=PL\r\n";
constexpr const char* kMagicM = "JZJZ";

constexpr const char* kModelRZ10 = "Velquin RZ10 Series";
constexpr const char* kModelRZ20 = "Velquin RZ20-RZ30 Series";

// Toner parameters the RZ10 and RZ20-RZ30 engines expect before the first page.
constexpr std::array<uint8_t, 36> kTonerParamRZ10 = {
    0x0B, 0x24, 0x1E, 0x00, 0x1E, 0x24, 0x26, 0x2F, 0x50, 0x06, 0x20, 0x20,
    0x20, 0x28, 0x2C, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x0A, 0x00, 0xC8};
// Also sent as it stands: changing a byte means recomputing the last one, so that all 40 still sum
// to 0 modulo 256.
constexpr std::array<uint8_t, 40> kTonerParamRZ20 = {
    0x0B, 0x28, 0x1E, 0x00, 0x17, 0x26, 0x00, 0x30, 0x40, 0x20, 0x17, 0x20, 0x20, 0x00,
    0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x08, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59};

// The TONER_PARAM chunk of PLATFORM_M: a bare header and 36 big-endian 16-bit values.
constexpr std::array<uint16_t, 36> kTonerParamsM = {0,   81,  115, 110, 150, 122,  //
                                                    100, 150, 200, 100, 81,  100,  //
                                                    100, 100, 100, 100, 100, 100,  //
                                                    100, 100, 100, 100, 100, 100,  //
                                                    120, 135, 150, 180, 200, 120,  //
                                                    150, 190, 350, 400, 100, 100};

// Merges the job options into one byte. Any nonzero jobSpec field sets its bit, and a zero one
// doesn't clear a bit that duplexBits or platformBits brought in: duplexBits 0x40 with jobSpecBit3
// set gives 0x48.
uint8_t JobFlags(const DocParams& p) {
    uint8_t flags = p.duplexBits | p.platformBits;
    if (p.jobSpecBit7) flags |= 0x80;
    if (p.jobSpecBit3) flags |= 0x08;
    if (p.jobSpecBit2) flags |= 0x04;
    if (p.jobSpecBit1) flags |= 0x02;
    if (p.jobSpecBit0) flags |= 0x01;
    return flags;
}

// Frames a single parameter. Code 0x15 with value 3 becomes 0B 05 15 03 D8, where D8 brings the
// sum to 0 modulo 256.
std::array<uint8_t, 5> OneByteCommand(uint8_t code, uint8_t value) {
    std::array<uint8_t, 5> cmd{};
    cmd[3] = value;
    FrameCommand(cmd, code);
    return cmd;
}

// Sends the exit, abort and end-of-job sequences before opening the new job, and the framed
// commands only after the ENTER LANGUAGE line. The first failed send ends the prologue, with the
// earlier parts already handed to the channel.
bool StartDocC(PrinterStream& s, const DocParams& p) {
    if (!SendOrRecord(s.channel, kOp, "UEL_CMD_C", kUelCmdC, true)) return false;
    if (!SendOrRecord(s.channel, kOp, "abortCmd", kAbortCmd, true)) return false;
    if (!SendTextOrRecord(s.channel, kOp, "endOfJobCmd", kEndOfJob, true)) return false;
    if (!SendTextOrRecord(s.channel, kOp, "fw Version", kVersion, true)) return false;
    s.channel.Insert00();
    if (!SendTextOrRecord(s.channel, kOp, "PJLheader", kPjlHeader, true)) return false;
    if (!SendTextOrRecord(s.channel, kOp, "pjlCmd", kEnterLanguage, true)) return false;
    s.channel.Insert00();

    std::array<uint8_t, 6> jobSpec{};
    // Just the low byte of the job number fits here: job 300 is sent as 44. StartDocZ sends all 32
    // bits.
    jobSpec[3] = static_cast<uint8_t>(p.jobId);
    jobSpec[4] = JobFlags(p);
    FrameCommand(jobSpec, 0x11);
    if (!SendOrRecord(s.channel, kOp, "cmdJobSpec", jobSpec, true)) return false;
    s.channel.Insert00();
    // Code 0x19 has five bytes here; SendPageZ uses the same code for its seven-byte coverage
    // command.
    if (!SendOrRecord(s.channel, kOp, "cmdTonerSave",
                      OneByteCommand(0x19, static_cast<uint8_t>(p.tonerSave)), true))
        return false;
    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "cmdDensity", OneByteCommand(0x15, p.density), true))
        return false;

    std::tm now = s.clock.localTime();
    std::array<uint8_t, 8> sysTime{};
    // std::tm counts years from 1900 and months from 0. A tm_year of 125 becomes 2025, sent as E9
    // 07, and tm_mon 2 becomes month 3.
    PutLe16(&sysTime[3], static_cast<uint32_t>(now.tm_year + 1900));
    sysTime[5] = static_cast<uint8_t>(now.tm_mon + 1);
    sysTime[6] = static_cast<uint8_t>(now.tm_mday);
    FrameCommand(sysTime, 0x1F);
    return SendOrRecord(s.channel, kOp, "cmdSysTime", sysTime, true);
}

// Writes the PJL lines first, some of them in several sends, then the framed commands. The pieces
// of one line must stay next to each other and in order, as only the last piece carries the line
// end.
bool StartDocZ(PrinterStream& s, const DocParams& p) {
    // Compared with strcmp below, so it must point to a terminated string, and only an exact match
    // of the full model name counts.
    const char* model = s.modelName;
    if (!SendTextOrRecord(s.channel, kOp, "PJLheader", kPjlHeader, true)) return false;
    if (std::strcmp(model, kModelRZ10) == 0 &&
        !SendTextOrRecord(s.channel, kOp, "pjlVersion", kLanguageVersion, true))
        return false;

    // The printer shows the job time as minute:hour:day:month:year.
    std::tm now = s.clock.localTime();
    std::array<char, 64> jobTime{};
    // 14:09 on the fifth day of March 2025 prints as 09:14:05:03:2025. The text brings its own CR
    // LF, which completes the line begun by kJobTimePrefix.
    std::snprintf(jobTime.data(), jobTime.size(), "%02d:%02d:%02d:%02d:%04d\r\n", now.tm_min,
                  now.tm_hour, now.tm_mday, now.tm_mon + 1, now.tm_year + 1900);
    if (!SendTextOrRecord(s.channel, kOp, "pjlSendTime", kJobTimePrefix, true)) return false;
    if (!SendTextOrRecord(s.channel, kOp, "pjlSendTime", jobTime.data(), true)) return false;

    // The host name ends up inside a PJL line: a CR or LF in it would end the line early.
    std::string host = SanitizeHostName(s.clock.hostName());
    if (!SendTextOrRecord(s.channel, kOp, "pjlHostName", kJobOwnerPrefix, true)) return false;
    // With no usable host name the value is skipped, but the prefix and the line end still go out,
    // leaving a complete line with an empty owner.
    if (!host.empty() && !SendTextOrRecord(s.channel, kOp, "pjlHostName", host.c_str(), true))
        return false;
    if (!SendTextOrRecord(s.channel, kOp, "pjlHostName", kLineEnd, true)) return false;

    if (!SendTextOrRecord(s.channel, kOp, "pjlPosCmd", kEnterLanguage, true)) return false;
    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "cmdFineMode", OneByteCommand(0x1F, p.fineMode), true))
        return false;
    s.channel.Insert00();

    std::array<uint8_t, 9> jobSpec{};
    // The flags come before the job number here, the reverse of StartDocC, and the number takes
    // four bytes, low byte first.
    jobSpec[3] = JobFlags(p);
    PutLe32(&jobSpec[4], static_cast<uint32_t>(p.jobId));
    FrameCommand(jobSpec, 0x11);
    if (!SendOrRecord(s.channel, kOp, "cmdJobSpec", jobSpec, true)) return false;
    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "cmdDensity", OneByteCommand(0x15, p.density), true))
        return false;
    s.channel.Insert00();

    // The toner table comes last and depends on the model. For any other model name none is sent,
    // and the prologue still succeeds.
    if (std::strcmp(model, kModelRZ10) == 0)
        return SendOrRecord(s.channel, kOp, "cmdTonerParamRZ10", kTonerParamRZ10, true);
    if (std::strcmp(model, kModelRZ20) == 0)
        return SendOrRecord(s.channel, kOp, "cmdTonerParamRZ10", kTonerParamRZ20, true);
    return true;
}

// Takes no DocParams: this prologue is the same for every job.
bool StartDocM(PrinterStream& s) {
    if (!SendTextOrRecord(s.channel, kOp, "UEL_CMD", kUel, true)) return false;
    if (!SendTextOrRecord(s.channel, kOp, "pjlJZJZ_TQ57", kMagicM, true)) return false;

    std::array<uint8_t, 88> toner{};
    // 88 is the 16-byte header plus 36 values of 2 bytes. The item count is 0 because the values
    // are bare numbers, not StreamItem records.
    auto header = StreamChunk(88, 17, 0);
    std::copy(header.begin(), header.end(), toner.begin());
    // Value i lands at offset 16 + 2 * i, high byte first, so 350 is stored as 01 5E. The last one
    // fills bytes 86 and 87.
    for (size_t i = 0; i < kTonerParamsM.size(); ++i) PutBe16(&toner[16 + 2 * i], kTonerParamsM[i]);
    if (!SendOrRecord(s.channel, kOp, "TONER_PARAM", toner, true)) return false;

    // Announces 16 + 3 * 12 = 52 bytes and 3 items before any item is sent, so the loop below must
    // send exactly three.
    if (!SendOrRecord(s.channel, kOp, "START_DOC_CMD", StreamChunk(52, 0, 3), true)) return false;
    constexpr uint32_t kTotalPageValues[3] = {0, 0, 1};
    // The loop index is also the parameter id: ids 0 and 1 carry 0, and id 2 carries 1.
    for (uint16_t id = 0; id < 3; ++id) {
        if (!SendOrRecord(s.channel, kOp, "TOTAL_PAGE_PARAM", StreamItem(id, kTotalPageValues[id]),
                          true))
            return false;
    }
    return true;
}

}  // namespace

// An unknown platform returns false with nothing sent and nothing added to ErrorText.
bool Prnt_StartDoc(PrinterStream& s, const DocParams& params, int32_t platform) {
    switch (platform) {
        case PLATFORM_C:
            return StartDocC(s, params);
        case PLATFORM_Z:
            return StartDocZ(s, params);
        case PLATFORM_M:
            return StartDocM(s);
        default:
            return false;
    }
}
