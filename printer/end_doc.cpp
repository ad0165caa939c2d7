// The document end of each dialect.
#include "output/channel.h"
#include "printer/framing.h"
#include "printer/stream.h"

namespace {

constexpr const char* kOp = "Prnt_EndDoc";
constexpr std::array<uint8_t, 5> kQueryStatusCmd = {0x0B, 0x05, 0x31, 0x80, 0x3F};
constexpr std::array<uint8_t, 4> kResetCmd = {0x0B, 0x04, 0x17, 0xDA};

// The closing commands shared by PLATFORM_C and PLATFORM_Z: the reset goes first, and the
// end-of-job text is not sent if it fails.
bool CommonTail(PrinterStream& s) {
    if (!SendOrRecord(s.channel, kOp, "resetCmd", kResetCmd, true)) return false;
    return SendTextOrRecord(s.channel, kOp, "endOfJobCmd", kEndOfJob, true);
}

bool EndDocC(PrinterStream& s, const DocEndParams& p) {
    // Passing the page count with oddPage set sends the command only after an odd number of pages:
    // 3 pages send it, 4 do not, and both count as success.
    if (p.duplex == 1 && !SendMachineDuplexCmd(s, p.pageCount, true)) {
        RecordFailure(s.channel, kOp, "MachineDuplexCmd Fail .\n");
        return false;
    }
    // The filler's result is not checked here; once a printer write has failed, the channel
    // refuses the next command too, and that one is checked.
    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "queryStatusCmd", kQueryStatusCmd, true)) return false;
    s.channel.Insert00();
    return CommonTail(s);
}

// The end of a PLATFORM_M document goes to the printer only, never into a spool.
bool EndDocM(PrinterStream& s) {
    if (!SendOrRecord(s.channel, kOp, "END_DOC_CMD", StreamChunk(16, 1, 0), false)) return false;
    return SendTextOrRecord(s.channel, kOp, "UEL_CMD_C", kUel, false);
}

}  // namespace

bool Prnt_EndDoc(PrinterStream& s, const DocEndParams& params, int32_t platform) {
    switch (platform) {
        case PLATFORM_C:
            return EndDocC(s, params);
        case PLATFORM_Z:
            return CommonTail(s);
        case PLATFORM_M:
            return EndDocM(s);
        // An unknown platform sends nothing and adds nothing to the error text.
        default:
            return false;
    }
}
