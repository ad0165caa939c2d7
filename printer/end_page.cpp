// The page end of each dialect, the toner coverage of PLATFORM_C, and the two duplex
// commands.
#include "imaging/halftone.h"
#include "output/channel.h"
#include "printer/framing.h"
#include "printer/stream.h"

namespace {

constexpr const char* kOp = "Prnt_EndPage";
constexpr std::array<uint8_t, 4> kFormFeedCmd = {0x0B, 0x04, 0x18, 0xD9};
constexpr std::array<uint8_t, 4> kMachineDuplexCmd = {0x0B, 0x04, 0x40, 0xB1};
constexpr std::array<uint8_t, 4> kManualDuplexCmdC = {0x0B, 0x04, 0x30, 0xC1};
constexpr std::array<uint8_t, 4> kManualDuplexCmdZ = {0x0B, 0x04, 0x1B, 0xD6};

// Builds a six-byte command with the value placed from byte 3 on. The value goes in first, so that
// FrameCommand works on the finished contents.
std::array<uint8_t, 6> TwoByteCommand(uint8_t code, uint32_t value) {
    std::array<uint8_t, 6> cmd{};
    PutLe16(&cmd[3], value);
    FrameCommand(cmd, code);
    return cmd;
}

// Toner use of the page in the printer's units: dots scaled by resolution, density and
// paper width, in single precision as the printer's firmware expects it.
uint32_t Coverage(const PageEndParams& p, uint64_t dotCount) {
    // Dots at 1200 count a quarter, as four of them cover the area of one dot at half that
    // resolution in both directions.
    const float r = p.resolution == 1200 ? 0.25f : 1.0f;
    float k = 1.0f;
    switch (p.density) {
        case 0:
        case 1:
            k = 0.7f;
            break;
        case 2:
            k = 1.0f;
            break;
        case 3:
        case 4:
            k = 1.2f;
            break;
        default:
            k = 1.0f;
            break;
    }
    float w = 1.0f;
    if (p.paperWidthMm >= 126 && p.paperWidthMm <= 174)
        w = 1.5f;
    else if (p.paperWidthMm < 125)
        w = 2.0f;
    // Each step is stored as a float, so merging or reordering the factors can change the rounding
    // and the number sent. For 1,000,000 dots at resolution 1200, density 3 and 150 mm: 250,000,
    // then 300,000, then 450,000, and finally 450.
    float value = static_cast<float>(dotCount);
    value = value * r;
    value = value * k;
    value = value * w;
    value = value / 1000.0f;
    // The fraction is cut off and only the low 16 bits are kept, to fit the command's two-byte
    // value: 70,000 would become 4,464.
    return static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFFFF;
}

// Ends a PLATFORM_C page in a fixed order: end of the image data, checksum, coverage, form feed,
// then the duplex command if due. The checksum and dot count are read from the stream state, so
// the page's image must have been coded completely before this runs. The first checked command
// that fails ends the sequence, and the rest is not sent.
bool EndPageC(PrinterStream& s, PageEndParams& p) {
    if (!SendOrRecord(s.channel, kOp, "UEL_CMD_C", kUelCmdC, true)) return false;
    s.channel.Insert00();
    // Only the low byte of the running sum is sent, although the command has room for two.
    if (!SendOrRecord(s.channel, kOp, "cmdImageDataChenksum",
                      TwoByteCommand(0x1A, s.imageDataChecksum & 0xFF), true))
        return false;
    s.channel.Insert00();
    // Also stored in the caller's params, so the value sent can be read after the call, even when
    // sending it fails.
    p.coverage = Coverage(p, s.DotCount);
    if (!SendOrRecord(s.channel, kOp, "cmdCoverage", TwoByteCommand(0x1E, p.coverage), true))
        return false;
    s.channel.Insert00();
    if (!SendOrRecord(s.channel, kOp, "formFeedCmd", kFormFeedCmd, true)) return false;
    // Goes out after the form feed, and only for odd page numbers; on even pages the call returns
    // true without sending.
    if (p.duplex == 1 && !SendMachineDuplexCmd(s, p.pageNumber, true)) {
        RecordFailure(s.channel, kOp, "MachineDuplexCmd Fail .\n");
        return false;
    }
    return true;
}

bool EndPageZ(PrinterStream& s) {
    s.channel.Insert00();
    return SendOrRecord(s.channel, kOp, "formFeedCmd", kFormFeedCmd, true);
}

bool EndPageM(PrinterStream& s) {
    // Unlike the document end of this platform, the page end also goes into the spools, so
    // replayed pages carry it.
    return SendOrRecord(s.channel, kOp, "END_PAGE_CMD", StreamChunk(16, 3, 0), true);
}

}  // namespace

bool Prnt_EndPage(PrinterStream& s, PageEndParams& params, int32_t platform) {
    switch (platform) {
        case PLATFORM_C:
            return EndPageC(s, params);
        case PLATFORM_Z:
            return EndPageZ(s);
        case PLATFORM_M:
            return EndPageM(s);
        default:
            return false;
    }
}

// Sends the command only when the page's parity matches oddPage, and reports success when there is
// nothing to send, so callers can treat false as a real failure. With oddPage true, page 3 sends a
// filler and the command, while page 4 sends nothing.
bool SendMachineDuplexCmd(PrinterStream& s, int pageNumber, bool oddPage) {
    const bool odd = pageNumber % 2 != 0;
    const bool due = oddPage ? odd : !odd;
    if (!due) return true;
    s.channel.Insert00();
    return SendOrRecord(s.channel, "SendMachineDuplexCmd", "machineDuplexCmd", kMachineDuplexCmd,
                        true);
}

// Sent to the printer only: in a spool, the command would be repeated whenever the stored pages
// are replayed. An unknown platform returns false with nothing sent or recorded.
bool SendManualDuplexCmd(PrinterStream& s, int32_t platform) {
    constexpr const char* op = "SendManualDuplexCmd";
    switch (platform) {
        case PLATFORM_C:
            return SendOrRecord(s.channel, op, "manualDuplexCmd", kManualDuplexCmdC, false);
        case PLATFORM_Z:
            return SendOrRecord(s.channel, op, "manualDuplexCmd", kManualDuplexCmdZ, false);
        case PLATFORM_M:
            return SendOrRecord(s.channel, op, "MANUAL_DUPLEX_CMD", StreamChunk(16, 11, 0), false);
        default:
            return false;
    }
}
