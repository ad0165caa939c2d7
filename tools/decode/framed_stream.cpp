// Reader of PLATFORM_C and PLATFORM_Z streams: PJL lines, 00 00 separators and FramedCommands
// (0B, length, code, parameters, checksum), with the page data behind cmdRasterImage: one JBIG
// image on PLATFORM_C, 256-line bands behind 48-byte cmdBandHeaders on PLATFORM_Z.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "tools/decode/decoder_context.h"

namespace vdecode::detail {
namespace {

// Skipped as a unit at the start of a line by ReadText, because its first byte, 1B, is a control
// character that the text scan would stop at.
constexpr std::string_view kUel = "\x1b%-12345X";
// The PLATFORM_C variant of the UEL: 0xFF in place of '%'.
constexpr std::array<uint8_t, 9> kUelC = {0x1B, 0xFF, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x58};
// ReadEndOfJob compares this byte for byte. It holds three CR LF lines, so an accepted job ends
// with three text elements: the UEL with @PJL, @PJL EOJ, and a bare UEL.
constexpr std::string_view kEndOfJob = "\x1b%-12345X@PJL\r\n@PJL EOJ\r\n\x1b%-12345X\r\n";
// Accepted on PLATFORM_C only, and the one text that may end without CR LF.
constexpr std::string_view kVersionPrefix = "versions=";
constexpr std::string_view kJobTimePrefix = "@PJL JOBTIME=";

constexpr uint8_t kLead = 0x0B;
// Height of each PLATFORM_Z band but the last, which holds the lines that remain and may be
// shorter.
constexpr uint32_t kBandLines = 256;

// What a command means, apart from its code. The same code can stand for different commands (0x19
// is cmdTonerSave on PLATFORM_C and cmdCoverageZ on PLATFORM_Z), and one meaning can have two
// codes (manualDuplexCmd is 0x1B or 0x30), so the switches work on this id.
enum class Cmd {
    kRasterImage,
    kJobSpecC,
    kJobSpecZ,
    kPageSpec,
    kCustomPaper,
    kDensity,
    kAbort,
    kReset,
    kFormFeed,
    kTonerSave,
    kCoverageZ,
    kImageChecksum,
    kBandHeader,
    kManualDuplex,
    kCoverage,
    kTonerParam,
    kFineMode,
    kSysTime,
    kQueryStatus,
    kHostUse,
    kMachineDuplex,
};

// One row of the command table. The length counts the whole command, from the lead byte 0B through
// the checksum, so the last parameter sits at length - 2.
struct CommandInfo {
    uint8_t code;
    uint8_t length;
    bool onC;
    bool onZ;
    const char* name;
    Cmd id;
};

// Every FramedCommand the printers receive; code, length and dialect together name it.
constexpr std::array<CommandInfo, 23> kCommands = {{
    {0x0C, 18, true, true, "cmdRasterImage", Cmd::kRasterImage},
    {0x11, 6, true, false, "cmdJobSpec", Cmd::kJobSpecC},
    {0x11, 9, false, true, "cmdJobSpec", Cmd::kJobSpecZ},
    {0x12, 18, true, true, "cmdPageSpec", Cmd::kPageSpec},
    {0x13, 12, true, true, "cmdCustomPaper", Cmd::kCustomPaper},
    {0x15, 5, true, true, "cmdDensity", Cmd::kDensity},
    {0x16, 4, true, false, "abortCmd", Cmd::kAbort},
    {0x17, 4, true, true, "resetCmd", Cmd::kReset},
    {0x18, 4, true, true, "formFeedCmd", Cmd::kFormFeed},
    {0x19, 5, true, false, "cmdTonerSave", Cmd::kTonerSave},
    {0x19, 7, false, true, "cmdCoverageZ", Cmd::kCoverageZ},
    {0x1A, 6, true, false, "cmdImageDataChenksum", Cmd::kImageChecksum},
    {0x1A, 48, false, true, "cmdBandHeader", Cmd::kBandHeader},
    {0x1B, 4, false, true, "manualDuplexCmd", Cmd::kManualDuplex},
    {0x1E, 6, true, false, "cmdCoverage", Cmd::kCoverage},
    {0x1E, 36, false, true, "cmdTonerParamRZ10", Cmd::kTonerParam},
    {0x1E, 40, false, true, "cmdTonerParamRZ10", Cmd::kTonerParam},
    {0x1F, 5, false, true, "cmdFineMode", Cmd::kFineMode},
    {0x1F, 8, true, false, "cmdSysTime", Cmd::kSysTime},
    {0x30, 4, true, false, "manualDuplexCmd", Cmd::kManualDuplex},
    {0x31, 5, true, false, "queryStatusCmd", Cmd::kQueryStatus},
    {0x32, 4, true, false, "hostUseCmd", Cmd::kHostUse},
    {0x40, 4, true, false, "machineDuplexCmd", Cmd::kMachineDuplex},
}};

// The two model toner parameter commands are constant, checksum included: a head, a run of
// blanks (0x20) and a tail.
template <size_t N, size_t H, size_t T>
constexpr std::array<uint8_t, N> TonerParam(const uint8_t (&head)[H], size_t blanks,
                                            const uint8_t (&tail)[T]) {
    // Zero-filled first, so a head, blanks and tail that add up to less than N would leave zeros
    // at the end without an error here. The static_asserts below rule that out by checking the
    // sums.
    std::array<uint8_t, N> out{};
    size_t i = 0;
    for (uint8_t b : head) out[i++] = b;
    for (size_t k = 0; k < blanks; ++k) out[i++] = 0x20;
    for (uint8_t b : tail) out[i++] = b;
    return out;
}
constexpr uint8_t kRZ10Head[] = {0x0B, 0x24, 0x1E, 0x00, 0x1E, 0x24, 0x26, 0x2F,
                                 0x50, 0x06, 0x20, 0x20, 0x20, 0x28, 0x2C};
constexpr uint8_t kRZ10Tail[] = {0x0A, 0x00, 0xC8};
constexpr uint8_t kRZ20Head[] = {0x0B, 0x28, 0x1E, 0x00, 0x17, 0x26, 0x00, 0x30,
                                 0x40, 0x20, 0x17, 0x20, 0x20, 0x00, 0x00};
constexpr uint8_t kRZ20Tail[] = {0x08, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59};
// 15 head bytes, 18 blanks and 3 tail bytes make 36; the other command has 15, 17 and 8, which
// make 40. Both totals must also equal the lengths in kCommands, since the comparison in
// DecodeFields runs over the whole array.
static_assert(sizeof kRZ10Head + 18 + sizeof kRZ10Tail == 36);
static_assert(sizeof kRZ20Head + 17 + sizeof kRZ20Tail == 40);
// "Velquin RZ10 Series" and "Velquin RZ20-RZ30 Series".
constexpr auto kTonerParam36 = TonerParam<36>(kRZ10Head, 18, kRZ10Tail);
constexpr auto kTonerParam40 = TonerParam<40>(kRZ20Head, 17, kRZ20Tail);

// Looks the command up by code, length and dialect together. Every dialect other than PLATFORM_C
// is matched against the onZ column, so callers must pass one of the two framed dialects.
const CommandInfo* FindCommand(uint8_t code, uint8_t length, Dialect dialect) {
    for (const CommandInfo& c : kCommands) {
        if (c.code == code && c.length == length &&
            (dialect == Dialect::kPlatformC ? c.onC : c.onZ)) {
            return &c;
        }
    }
    return nullptr;
}

// Used only to word the failure after FindCommand found nothing: a hit here means the command
// exists but belongs to the other dialect.
const CommandInfo* FindCommandAnyDialect(uint8_t code, uint8_t length) {
    for (const CommandInfo& c : kCommands) {
        if (c.code == code && c.length == length) return &c;
    }
    return nullptr;
}

// Fields are found again by name: ReadCommand and the image readers dereference e.Value("...")
// without a check. A name changed in DecodeFields must therefore change in those places too.
void Put(Element& e, const char* name, int64_t value, int hexDigits = 0) {
    e.fields.push_back(Field{name, value, hexDigits});
}

// Fails at the first byte of [from, to) that is not 0.
bool ExpectZeros(Context& ctx, size_t at, size_t from, size_t to, const std::string& what) {
    // The range is relative to `at`, the start of the command: with at = 100, from = 31 and to =
    // 36 the bytes 131 to 135 are read. There is no bounds check here, so the whole command must
    // already be known to be in the stream.
    for (size_t i = from; i < to; ++i) {
        if (ctx.in[at + i] != 0) {
            return ctx.Fail(at + i, what + ": byte " + std::to_string(i) + " is " +
                                        Hex(ctx.in[at + i]) + ", expected 0x00");
        }
    }
    return true;
}

// Uses the same command-relative index as ExpectZeros and places the failure on the offending byte
// itself, not on the start of the command.
bool ExpectByte(Context& ctx, size_t at, size_t i, uint8_t want, const std::string& what) {
    if (ctx.in[at + i] == want) return true;
    return ctx.Fail(at + i, what + ": byte " + std::to_string(i) + " is " + Hex(ctx.in[at + i]) +
                                ", expected " + Hex(want));
}

// Fills the fields of a command whose frame and checksum are good, checking its fixed bytes.
bool DecodeFields(Context& ctx, size_t at, const CommandInfo& info, Element& e) {
    // ReadFramed has checked that all info.length bytes are present, so the fixed indexes below
    // stay inside `b`. Index 0 is the lead, 1 the length, 2 the code, and parameters start at 3.
    // Failures add `at` to get the stream offset.
    const auto b = ctx.in.subspan(at, info.length);
    const std::string name = info.name;
    switch (info.id) {
        case Cmd::kRasterImage:
            // Both dialects share this layout. The bytes that must be 0 on PLATFORM_Z are checked
            // later, in ReadBandsZ, because this function is not told the dialect.
            Put(e, "format", b[3]);
            Put(e, "flags", b[4], 2);
            Put(e, "lineBits", GetLe16(b, 5));
            Put(e, "lineCount", GetLe16(b, 7));
            Put(e, "imageWidth", GetLe16(b, 9));
            Put(e, "stripeLines", GetLe16(b, 11));
            Put(e, "dataSize", GetLe32(b, 13));
            return true;
        case Cmd::kJobSpecC:
            Put(e, "jobId", b[3]);
            Put(e, "flags", b[4], 2);
            return true;
        case Cmd::kJobSpecZ:
            Put(e, "flags", b[3], 2);
            // The cast to int32_t makes the number signed: the bytes FF FF FF FF give -1, not
            // 4294967295.
            Put(e, "jobId", static_cast<int32_t>(GetLe32(b, 4)));
            return true;
        case Cmd::kPageSpec:
            Put(e, "paperSize", b[3]);
            Put(e, "mediaType", b[4]);
            Put(e, "hRes", b[5]);
            Put(e, "vRes", b[6]);
            Put(e, "tray", b[7]);
            Put(e, "flags", b[8], 2);
            Put(e, "copies", GetLe16(b, 9));
            Put(e, "offX", GetLe16(b, 11));
            Put(e, "offY", GetLe16(b, 13));
            Put(e, "page", GetLe16(b, 15));
            return true;
        case Cmd::kCustomPaper:
            Put(e, "paperWidth", GetLe16(b, 3));
            Put(e, "paperHeight", GetLe16(b, 5));
            Put(e, "imageWidth", GetLe16(b, 7));
            Put(e, "imageHeight", GetLe16(b, 9));
            return true;
        case Cmd::kDensity:
            Put(e, "density", b[3]);
            return true;
        case Cmd::kTonerSave:
            Put(e, "tonerSave", b[3]);
            return true;
        case Cmd::kFineMode:
            Put(e, "fineMode", b[3]);
            return true;
        case Cmd::kCoverageZ:
            // DotCount / 1000 in three bit groups: bits 0-5, 6-11 and 12-15.
            if (b[3] > 0x3F || b[4] > 0x3F) {
                // Reports the first of the two bytes that is too large, so when both are wrong the
                // offset is that of byte 3.
                const size_t i = b[3] > 0x3F ? 3 : 4;
                return ctx.Fail(at + i, name + ": byte " + std::to_string(i) + " is " + Hex(b[i]) +
                                            ", a 6-bit group (at most 0x3F)");
            }
            // The top group has only 4 bits, which keeps the combined value within 16 bits, at
            // most 65535.
            if (b[5] > 0x0F) {
                return ctx.Fail(
                    at + 5, name + ": byte 5 is " + Hex(b[5]) + ", a 4-bit group (at most 0x0F)");
            }
            Put(e, "bits0to5", b[3]);
            Put(e, "bits6to11", b[4]);
            Put(e, "bits12to15", b[5]);
            // Joins the groups, lowest first. For 5000 the bytes are 8, 14 and 1: 8 + 14 * 64 + 1
            // * 4096 = 5000. The range checks above keep the groups from overlapping.
            Put(e, "kiloDots", b[3] | (b[4] << 6) | (b[5] << 12));
            return true;
        case Cmd::kImageChecksum:
            // An 8-bit checksum sent as a 16-bit number.
            if (!ExpectByte(ctx, at, 4, 0x00, name)) return false;
            Put(e, "checksum", b[3], 2);
            return true;
        case Cmd::kCoverage:
            Put(e, "coverage", GetLe16(b, 3));
            return true;
        case Cmd::kSysTime:
            Put(e, "year", GetLe16(b, 3));
            Put(e, "month", b[5]);
            Put(e, "day", b[6]);
            return true;
        case Cmd::kQueryStatus:
            if (!ExpectByte(ctx, at, 3, 0x80, name)) return false;
            Put(e, "status", b[3], 2);
            return true;
        case Cmd::kTonerParam: {
            // Both toner commands share one id, so the length picks the constant to compare with.
            const std::span<const uint8_t> want = info.length == 36
                                                      ? std::span<const uint8_t>(kTonerParam36)
                                                      : std::span<const uint8_t>(kTonerParam40);
            // Starts at 3 because lead, length and code are already matched, and stops before the
            // last byte because ReadFramed has verified the checksum.
            for (size_t i = 3; i + 1 < want.size(); ++i) {
                if (!ExpectByte(ctx, at, i, want[i], name)) return false;
            }
            // The parameters are constant and carry no information, so only the size is recorded,
            // which tells the two variants apart.
            Put(e, "bytes", info.length);
            return true;
        }
        case Cmd::kBandHeader:
            // Every parameter byte of the 48 is stored, compared with a constant, or both. The
            // checks run in rising offset order, so the failure recorded is the lowest wrong byte
            // among those checked here. Bytes 7 to 18 (xd, l0, yd) and 36 to 38 (band index) vary
            // and are judged by ReadBandsZ.
            if (!ExpectZeros(ctx, at, 3, 5, name) || !ExpectByte(ctx, at, 5, 1, name) ||
                !ExpectZeros(ctx, at, 6, 7, name) || !ExpectByte(ctx, at, 19, 0, name) ||
                !ExpectByte(ctx, at, 20, 0, name) || !ExpectByte(ctx, at, 21, 3, name) ||
                !ExpectByte(ctx, at, 22, 0x58, name)) {
                return false;
            }
            // The data length is sent twice, at bytes 23 and 27. ReadBandsZ steps over the image
            // by this number, so a disagreement is refused before the number is used.
            if (GetLe32(b, 27) != GetLe32(b, 23)) {
                return ctx.Fail(at + 27,
                                name + ": second length " + std::to_string(GetLe32(b, 27)) +
                                    " differs from the first, " + std::to_string(GetLe32(b, 23)));
            }
            if (!ExpectZeros(ctx, at, 31, 36, name) || !ExpectByte(ctx, at, 39, 3, name) ||
                !ExpectZeros(ctx, at, 40, 47, name)) {
                return false;
            }
            Put(e, "planes", b[5]);
            Put(e, "xd", GetLe32(b, 7));
            Put(e, "l0", GetLe32(b, 11));
            Put(e, "yd", GetLe32(b, 15));
            Put(e, "mx", b[19]);
            Put(e, "my", b[20]);
            Put(e, "order", b[21], 2);
            Put(e, "options", b[22], 2);
            Put(e, "length", GetLe32(b, 23));
            Put(e, "band", GetLe24(b, 36));
            return true;
        case Cmd::kAbort:
        case Cmd::kReset:
        case Cmd::kFormFeed:
        case Cmd::kManualDuplex:
        case Cmd::kHostUse:
        case Cmd::kMachineDuplex:
            return true;  // four bytes: the checksum leaves nothing to vary
    }
    return true;
}

// Reads the FramedCommand at `at` into `out`: its length byte tells how long it is; its code,
// length and dialect must name a command, its checksum must hold and its fixed bytes must be
// right. Returns the command's table entry, or nothing after recording the failure.
const CommandInfo* ReadFramed(Context& ctx, size_t at, Dialect dialect, Element& out);

// The state of the page between its cmdPageSpec and its formFeedCmd.
struct OpenPageState {
    // Set by cmdRasterImage; it divides the page into commands that must come before the data and
    // those that must come after it.
    bool raster = false;
    // Set by a UEL_CMD_C behind the page data. The checksum command requires it, because the UEL's
    // bytes are part of the sum.
    bool uel = false;
    // This flag and `coverage` must both be set before formFeedCmd on PLATFORM_C. PLATFORM_Z has
    // neither command, so there they stay false and are not asked for.
    bool checksum = false;
    bool coverage = false;
    // Sum modulo 256 of the page's JBIG bytes alone; the UEL_CMD_C bytes are added when the
    // checksum command is checked. Filled on PLATFORM_C only.
    uint8_t jbigSum = 0;
    // Width and height announced by cmdRasterImage, kept so that the image or the bands behind it
    // can be held to them.
    uint32_t lineBits = 0;
    uint32_t lineCount = 0;
};

// Walks the stream with one cursor, `pos`. Each Read function that Run calls starts with `pos` on
// the first byte of its item and, when it returns true, has moved it past everything it consumed;
// when it returns false, the failure is already recorded in ctx and reading stops.
class FramedReader {
  public:
    FramedReader(Context& ctx, Dialect dialect) : ctx(ctx), dialect(dialect) {}

    // Picks a reader by the next byte and repeats until the input is used up. Each successful
    // reader consumes at least one byte, so the loop ends. An empty stream fails too, because the
    // end-of-job text was never read.
    bool Run() {
        const std::span<const uint8_t> in = ctx.in;
        while (pos < in.size()) {
            const uint8_t b = in[pos];
            // After the end of the job only zero bytes get through, and ReadSeparator still
            // insists that they come in pairs.
            if (done && b != 0x00) {
                return ctx.Fail(
                    pos, "byte " + Hex(b) + " after the end-of-job text; only 00 00 may follow it");
            }
            bool good;
            if (b == 0x00) {
                good = ReadSeparator();
            } else if (b == kLead) {
                good = ReadCommand();
            } else if (ctx.StartsWith(pos, "\x1b\xff")) {
                // Must be tested before the plain 1B case, since both UEL forms begin with 1B. A
                // stream that ends right after 1B does not match here and falls to ReadText, which
                // reports it as cut short.
                good = ReadUelC();
            } else if (b == 0x1B || b == '@' || b == 'v') {
                // 'v' comes here on both dialects; ReadText refuses it on PLATFORM_Z, where no
                // version text is accepted.
                good = ReadText();
            } else {
                good = ctx.Fail(pos, "unexpected byte " + Hex(b) +
                                         "; expected 00 00, a command (0B), a PJL line or a UEL");
            }
            if (!good) return false;
        }
        // Asked before the end-of-job test, so a stream cut inside a page is reported with that
        // page rather than with the missing resetCmd.
        if (const Page* page = ctx.CurrentPage()) {
            return ctx.Fail(in.size(),
                            "stream ends inside " + PageName(*page) + "; expected its formFeedCmd");
        }
        if (!done) {
            return ctx.Fail(in.size(), "stream ends before resetCmd and the end-of-job text");
        }
        return true;
    }

  private:
    std::string PageName(const Page& page) const {
        return "the page of cmdPageSpec at offset " + std::to_string(page.offset) +
               " (page number " + std::to_string(page.pageNumber) + ")";
    }

    // Pairs are accepted between any items that Run dispatches, also inside a page and after the
    // end of the job. They are not accepted between the bands of PLATFORM_Z, which ReadBandsZ
    // reads without returning to Run.
    bool ReadSeparator() {
        if (!ctx.Has(pos, 2)) return ctx.Fail(ctx.Size(), "stream ends inside a 00 00 separator");
        if (ctx.in[pos + 1] != 0x00) {
            return ctx.Fail(pos, "lone 00 byte; expected the separator 00 00");
        }
        ctx.Add(ElementKind::kSeparator, pos, 2, "00 00");
        pos += 2;
        return true;
    }

    // Compares one byte at a time, so a truncated UEL and a wrong byte give different failures,
    // each at its exact offset. The dialect is judged only once all nine bytes match.
    bool ReadUelC() {
        for (size_t i = 0; i < kUelC.size(); ++i) {
            if (!ctx.Has(pos + i, 1)) {
                return ctx.Fail(ctx.Size(), "stream ends inside UEL_CMD_C");
            }
            if (ctx.in[pos + i] != kUelC[i]) {
                return ctx.Fail(pos + i, "UEL_CMD_C byte " + Hex(ctx.in[pos + i]) + ", expected " +
                                             Hex(kUelC[i]));
            }
        }
        if (dialect != Dialect::kPlatformC) {
            return ctx.Fail(pos, "UEL_CMD_C (1B FF) is sent on PLATFORM_C only");
        }
        // Outside a page this UEL is only recorded. Inside one it must follow the page data, and
        // it then opens the way for the image checksum command.
        if (Page* page = ctx.CurrentPage()) {
            if (!state.raster) {
                return ctx.Fail(pos, "UEL_CMD_C before the page data of " + PageName(*page));
            }
            state.uel = true;
        }
        ctx.Add(ElementKind::kUel, pos, kUelC.size(), "UEL_CMD_C");
        pos += kUelC.size();
        return true;
    }

    // Bytes from 0x80 up count as text; control characters, CR and LF among them, and 0x7F end the
    // scan.
    static bool TextByte(uint8_t c) { return c >= 0x20 && c != 0x7F; }

    // Reads one line as one text element: an optional UEL, then printable bytes, then CR LF. What
    // follows a UEL need not be @PJL; a UEL directly followed by CR LF is a valid line, as in the
    // end-of-job text.
    bool ReadText() {
        const size_t start = pos;
        const bool version = dialect == Dialect::kPlatformC && ctx.StartsWith(pos, kVersionPrefix);
        size_t i = pos;
        if (ctx.StartsWith(pos, kUel)) {
            i += kUel.size();
        } else if (!ctx.StartsWith(pos, "@PJL") && !version) {
            const std::string_view rest(reinterpret_cast<const char*>(ctx.in.data()) + pos,
                                        ctx.Size() - pos);
            // Tells a cut-off start from a wrong one. If all that is left of the stream is "@PJ",
            // it is a prefix of "@PJL" and reported as truncated; "@PQ" is reported as an
            // unexpected byte.
            if (kUel.starts_with(rest) || std::string_view("@PJL").starts_with(rest) ||
                (dialect == Dialect::kPlatformC && kVersionPrefix.starts_with(rest))) {
                return ctx.Fail(ctx.Size(), "stream ends inside a PJL line");
            }
            return ctx.Fail(pos, "unexpected byte " + Hex(ctx.in[pos]) +
                                     "; expected a PJL line (@PJL), a UEL, 00 00 or a command");
        }
        // Text is refused while a page is open, so a plain UEL cannot stand in for UEL_CMD_C
        // inside a page.
        if (const Page* page = ctx.CurrentPage()) {
            return ctx.Fail(pos, "PJL text inside " + PageName(*page));
        }
        while (i < ctx.Size() && TextByte(ctx.in[i])) ++i;
        size_t end;
        // Tried first, so a version text may also end in CR LF. A lone CR as the last byte of the
        // stream counts as truncation, while any other stopping byte is named as wrong.
        if (ctx.StartsWith(i, "\r\n")) {
            end = i + 2;
        } else if (version && (i == ctx.Size() || ctx.in[i] == 0x00)) {
            end = i;  // the version text has no line end; 00 00 follows it
        } else if (i == ctx.Size() || (i + 1 == ctx.Size() && ctx.in[i] == '\r')) {
            return ctx.Fail(ctx.Size(), "stream ends inside the PJL line at offset " +
                                            std::to_string(start) + "; expected CR LF");
        } else {
            return ctx.Fail(i, "byte " + Hex(ctx.in[i]) + " in the PJL line at offset " +
                                   std::to_string(start) + "; expected CR LF at its end");
        }
        Element& e = ctx.Add(ElementKind::kText, start, end - start, version ? "version" : "PJL");
        // The element keeps the raw line, including a leading UEL and the closing CR LF.
        e.text.assign(ctx.in.begin() + start, ctx.in.begin() + end);
        // The minute comes before the hour: a value starting 30:14: gives minute 30 and hour 14.
        // The sixth conversion, %2c, takes the characters behind the year, normally CR LF. If
        // fewer than six conversions succeed, the line stays plain text without fields; that is
        // not a failure.
        int minute, hour, day, month, year;
        char tail[3] = {};
        if (e.text.starts_with(kJobTimePrefix) &&
            std::sscanf(e.text.c_str() + kJobTimePrefix.size(), "%2d:%2d:%2d:%2d:%4d%2c", &minute,
                        &hour, &day, &month, &year, tail) == 6) {
            Put(e, "minute", minute);
            Put(e, "hour", hour);
            Put(e, "day", day);
            Put(e, "month", month);
            Put(e, "year", year);
        }
        pos = end;
        return true;
    }

    // Decodes the command into a local element, checks that it may stand at this place, and only
    // then keeps it, so a misplaced command leaves its failure but no element in the result.
    bool ReadCommand() {
        const size_t at = pos;
        Element e;
        const CommandInfo* info = ReadFramed(ctx, at, dialect, e);
        if (info == nullptr) return false;
        // Moved before the switch because the image readers and ReadEndOfJob start reading at
        // `pos`, right behind the command.
        pos = at + e.length;
        const Cmd id = info->id;
        Page* page = ctx.CurrentPage();
        const std::string name = e.name;

        // These four checks record the failure and return false when the command is out of place.
        // The page test short-circuits, so PageName is only reached with a page at hand.
        auto outsidePage = [&]() {
            return page == nullptr ||
                   ctx.Fail(at, name + " inside " + PageName(*page) + "; expected formFeedCmd");
        };
        auto insidePage = [&]() {
            return page != nullptr ||
                   ctx.Fail(at, name + " outside a page (no cmdPageSpec before it)");
        };
        auto beforeData = [&]() {
            return insidePage() &&
                   (!state.raster ||
                    ctx.Fail(at, name + " after the page data of " + PageName(*page)));
        };
        auto afterData = [&]() {
            return insidePage() &&
                   (state.raster ||
                    ctx.Fail(at, name + " before cmdRasterImage of " + PageName(*page)));
        };

        switch (id) {
            case Cmd::kPageSpec: {
                if (!outsidePage()) return false;
                if (dialect == Dialect::kPlatformZ && !ExpectByte(ctx, at, 8, 0, name)) {
                    return false;  // PLATFORM_Z sends no page flags
                }
                // Opened before Keep adds the command, because the page begins with the next
                // element added, and that has to be this cmdPageSpec itself.
                Page& p = ctx.OpenPage(at);
                // Without this reset the flags of the previous page would satisfy the checks of
                // this one, for example letting formFeedCmd pass with no page data.
                state = OpenPageState{};
                p.paperSize = static_cast<int>(*e.Value("paperSize"));
                p.mediaType = static_cast<int>(*e.Value("mediaType"));
                p.hResolution = static_cast<int>(*e.Value("hRes"));
                p.vResolution = static_cast<int>(*e.Value("vRes"));
                p.inputTray = static_cast<int>(*e.Value("tray"));
                p.feedFlags = static_cast<int>(*e.Value("flags"));
                p.copies = static_cast<int>(*e.Value("copies"));
                p.pageNumber = static_cast<int>(*e.Value("page"));
                Keep(std::move(e));
                return true;
            }
            case Cmd::kCustomPaper: {
                if (!beforeData()) return false;
                // The paper size code for custom paper differs by dialect: 255 on PLATFORM_C and 0
                // on PLATFORM_Z. With any other code the four sizes, bytes 3 to 10, must be 0.
                const int customCode = dialect == Dialect::kPlatformC ? 255 : 0;
                if (page->paperSize != customCode &&
                    !ExpectZeros(ctx, at, 3, 11, name + " of a paper size that is not custom")) {
                    return false;
                }
                page->paperWidth = static_cast<int>(*e.Value("paperWidth"));
                page->paperHeight = static_cast<int>(*e.Value("paperHeight"));
                page->imageWidth = static_cast<int>(*e.Value("imageWidth"));
                page->imageHeight = static_cast<int>(*e.Value("imageHeight"));
                Keep(std::move(e));
                return true;
            }
            case Cmd::kHostUse:
                if (!beforeData()) return false;
                Keep(std::move(e));
                return true;
            case Cmd::kCoverageZ:
                if (!beforeData()) return false;
                page->kiloDots = static_cast<int>(*e.Value("kiloDots"));
                Keep(std::move(e));
                return true;
            case Cmd::kRasterImage:
                if (!beforeData()) return false;
                // Set before the data is read, so a second cmdRasterImage in the same page fails
                // beforeData.
                state.raster = true;
                state.lineBits = static_cast<uint32_t>(*e.Value("lineBits"));
                state.lineCount = static_cast<uint32_t>(*e.Value("lineCount"));
                // Must precede the image readers: elements stay in stream order, and
                // ReadPageImageC takes the last element as its cmdRasterImage.
                Keep(std::move(e));
                return dialect == Dialect::kPlatformC ? ReadPageImageC(at) : ReadBandsZ(at);
            case Cmd::kImageChecksum: {
                if (!afterData()) return false;
                if (!state.uel) {
                    return ctx.Fail(at, name + " before UEL_CMD_C of " + PageName(*page));
                }
                // The checksum covers the page's JBIG bytes and the 9 bytes of UEL_CMD_C.
                uint8_t want = state.jbigSum;
                // The nine UEL_CMD_C bytes add 0x9E modulo 256. With a JBIG sum of 0x70 the
                // command must carry 0x0E, because 0x70 + 0x9E = 0x10E.
                for (uint8_t u : kUelC) want = static_cast<uint8_t>(want + u);
                const auto got = static_cast<uint8_t>(*e.Value("checksum"));
                if (got != want) {
                    return ctx.Fail(at + 3, name + " carries " + Hex(got) +
                                                "; the page's JBIG bytes and UEL_CMD_C sum to " +
                                                Hex(want));
                }
                page->imageChecksum = got;
                state.checksum = true;
                Keep(std::move(e));
                return true;
            }
            // Needs only the page data before it; it may come before or after the checksum
            // command.
            case Cmd::kCoverage:
                if (!afterData()) return false;
                page->coverage = static_cast<int>(*e.Value("coverage"));
                state.coverage = true;
                Keep(std::move(e));
                return true;
            case Cmd::kFormFeed: {
                if (!afterData()) return false;
                // Both trailers are required, in either order. If both are missing, the message
                // names cmdImageDataChenksum.
                if (dialect == Dialect::kPlatformC && (!state.checksum || !state.coverage)) {
                    return ctx.Fail(
                        at, name + " before " +
                                (state.checksum ? "cmdCoverage" : "cmdImageDataChenksum") + " of " +
                                PageName(*page));
                }
                Keep(std::move(e));
                // The reference is taken while the page is still open, since CurrentPage no longer
                // finds it after ClosePage. The dots are counted by ClosePage, so the comparison
                // below has to come after it.
                Page& p = *ctx.CurrentPage();
                ctx.ClosePage();
                // The command carries thousands of dots in 16 bits, so the count wraps: 70,123,456
                // marked dots give 70123, and modulo 65536 that is 4587. A difference is only a
                // warning, and a negative kiloDots skips the comparison.
                if (p.kiloDots >= 0 &&
                    static_cast<uint64_t>(p.kiloDots) != (p.markedDots / 1000) % 65536) {
                    ctx.Warn("cmdCoverageZ of " + PageName(p) + " says " +
                             std::to_string(p.kiloDots) + " x 1000 dots, the picture has " +
                             std::to_string(p.markedDots));
                }
                return true;
            }
            // ReadBandsZ consumes the headers that belong to the page data itself, so one that
            // arrives here is out of place, for instance behind a 00 00 pair in the middle of the
            // bands.
            case Cmd::kBandHeader:
                return ctx.Fail(at, name +
                                        " outside the page data (expected right behind "
                                        "cmdRasterImage or the previous band)");
            case Cmd::kManualDuplex:
                if (!outsidePage()) return false;
                // Records how many pages came before the command: 0 means before the first page, 1
                // after the first. No page is open here, so all the pages counted are finished.
                ctx.result.manualDuplexAfter.push_back(ctx.result.pages.size());
                Keep(std::move(e));
                return true;
            case Cmd::kReset:
                if (!outsidePage()) return false;
                Keep(std::move(e));
                return ReadEndOfJob();
            // Job-level commands: the only rule about their place is that no page is open. Their
            // order and number are not checked.
            case Cmd::kJobSpecC:
            case Cmd::kJobSpecZ:
            case Cmd::kDensity:
            case Cmd::kAbort:
            case Cmd::kTonerSave:
            case Cmd::kTonerParam:
            case Cmd::kFineMode:
            case Cmd::kSysTime:
            case Cmd::kQueryStatus:
            case Cmd::kMachineDuplex:
                if (!outsidePage()) return false;
                Keep(std::move(e));
                return true;
        }
        return true;
    }

    // Add takes no fields, so they are moved over separately. The element passed in is spent
    // afterwards.
    void Keep(Element&& e) {
        Element& kept = ctx.Add(e.kind, e.offset, e.length, std::move(e.name));
        kept.fields = std::move(e.fields);
    }

    // resetCmd is followed by the end-of-job text and nothing else but keep-alive pairs.
    bool ReadEndOfJob() {
        // The whole text is compared first, so any deviation is reported at its own byte. The
        // second pass hands the same bytes to ReadText, which turns them into ordinary text
        // elements and stops exactly at `end`, as the last line closes with CR LF.
        for (size_t i = 0; i < kEndOfJob.size(); ++i) {
            if (!ctx.Has(pos + i, 1)) {
                return ctx.Fail(ctx.Size(),
                                "stream ends inside the end-of-job text after resetCmd");
            }
            if (ctx.in[pos + i] != static_cast<uint8_t>(kEndOfJob[i])) {
                return ctx.Fail(pos + i, "end-of-job text after resetCmd: byte " +
                                             Hex(ctx.in[pos + i]) + ", expected " +
                                             Hex(static_cast<uint8_t>(kEndOfJob[i])));
            }
        }
        const size_t end = pos + kEndOfJob.size();
        while (pos < end) {
            if (!ReadText()) return false;
        }
        // Set last: from here on Run accepts nothing but 00 00.
        done = true;
        return true;
    }

    // Checks the header of the JBIG image of `length` bytes at `bieAt` against `want` and
    // decodes it. `lengthAt` is where the framing gave the length.
    bool CheckAndDecode(size_t bieAt, size_t length, size_t lengthAt, const JbigHeader& want,
                        const char* source, JbigPicture& picture) {
        // The caller must have checked that `length` bytes follow `bieAt`; this function tests
        // only that they are enough for a header.
        const auto bie = ctx.in.subspan(bieAt, length);
        // The fault lies in the announced number, so the failure points at the length field and
        // not into the image.
        if (length < kJbigHeaderSize) {
            return ctx.Fail(lengthAt, std::string(source) + " announces a JBIG image of " +
                                          std::to_string(length) +
                                          " bytes, too short for its 20-byte header");
        }
        // Comparing before decoding means that an image whose size or settings disagree with the
        // framing is refused before any pixels are produced. The offsets from the comparison and
        // from DecodeJbig are relative to the image, hence the added bieAt.
        if (auto m = CompareJbigHeader(ReadJbigHeader(bie), want, source)) {
            return ctx.Fail(bieAt + m->at, m->message);
        }
        std::string error;
        size_t errorAt = 0;
        if (!DecodeJbig(bie, picture, error, errorAt)) return ctx.Fail(bieAt + errorAt, error);
        return true;
    }

    // Reads the header again without testing the length, so it may be called only after
    // CheckAndDecode has accepted the same bytes.
    Element& AddImage(size_t at, size_t length) {
        Element& e = ctx.Add(ElementKind::kJbigImage, at, length, "JBIG");
        const JbigHeader h = ReadJbigHeader(ctx.in.subspan(at, length));
        Put(e, "xd", h.xd);
        Put(e, "yd", h.yd);
        Put(e, "l0", h.l0);
        Put(e, "mx", h.mx);
        Put(e, "order", h.order, 2);
        Put(e, "options", h.options, 2);
        return e;
    }

    // PLATFORM_C: cmdRasterImage is followed at once by one JBIG image of dataSize bytes.
    bool ReadPageImageC(size_t rasterAt) {
        // Keep has just added cmdRasterImage, so it is the last element. All reading through this
        // reference is done before AddImage appends another one.
        Element& raster = ctx.result.elements.back();
        const auto dataSize = static_cast<size_t>(*raster.Value("dataSize"));
        // The header the image must carry. Width, height and stripe height come from
        // cmdRasterImage, so any stripe height passes if both places agree; the other settings are
        // fixed for this dialect.
        JbigHeader want;
        want.p = 1;
        want.xd = state.lineBits;
        want.yd = state.lineCount;
        want.l0 = static_cast<uint32_t>(*raster.Value("stripeLines"));
        want.mx = 8;
        want.order = 0;
        want.options = 0x08;  // TPBON
        if (!ctx.Has(pos, dataSize)) {
            return ctx.Fail(ctx.Size(), "cmdRasterImage at offset " + std::to_string(rasterAt) +
                                            " announces " + std::to_string(dataSize) +
                                            " bytes of JBIG data; the stream ends after " +
                                            std::to_string(ctx.Size() - pos));
        }
        JbigPicture picture;
        // Byte 13 of cmdRasterImage is where dataSize starts, the place to blame when the size is
        // too small.
        if (!CheckAndDecode(pos, dataSize, rasterAt + 13, want,
                            "cmdRasterImage (PLATFORM_C settings)", picture)) {
            return false;
        }
        Page& page = *ctx.CurrentPage();
        AppendRows(page, std::move(picture), 1);
        page.compressedBytes += dataSize;
        page.jbigImages += 1;
        // Kept for cmdImageDataChenksum. The sum wraps at 256: the bytes F0 and 20 leave 0x10.
        uint8_t sum = 0;
        for (uint8_t v : ctx.in.subspan(pos, dataSize)) sum = static_cast<uint8_t>(sum + v);
        state.jbigSum = sum;
        AddImage(pos, dataSize);
        pos += dataSize;
        return true;
    }

    // PLATFORM_Z: cmdRasterImage is followed by bands, each a cmdBandHeader and its JBIG image,
    // for as long as the next bytes are a band header.
    bool ReadBandsZ(size_t rasterAt) {
        // No pixel width, stripe height or data size on PLATFORM_Z: bytes 9 to 16 are 0.
        if (!ExpectZeros(ctx, rasterAt, 9, 17, "cmdRasterImage on PLATFORM_Z")) return false;
        // Lines joined so far and the index expected of the next band, both starting from 0 on
        // every page.
        uint32_t lines = 0;
        uint32_t band = 0;
        // Looks at only three bytes (lead, length 48, code 1A) to see whether another band
        // follows; ReadFramed checks the rest. Anything else ends the loop, and the line count
        // after it decides whether the data was complete.
        while (ctx.Has(pos, 3) && ctx.in[pos] == kLead && ctx.in[pos + 1] == 48 &&
               ctx.in[pos + 2] == 0x1A) {
            const size_t at = pos;
            Element header;
            if (ReadFramed(ctx, at, dialect, header) == nullptr) return false;
            const auto xd = static_cast<uint32_t>(*header.Value("xd"));
            const auto yd = static_cast<uint32_t>(*header.Value("yd"));
            const auto l0 = static_cast<uint32_t>(*header.Value("l0"));
            const auto length = static_cast<size_t>(*header.Value("length"));
            const auto index = static_cast<uint32_t>(*header.Value("band"));
            const std::string where = "cmdBandHeader of band " + std::to_string(band);
            // Bands must be numbered 0, 1, 2 and so on without gaps, because their rows are simply
            // appended to the page in the order they arrive.
            if (index != band) {
                return ctx.Fail(at + 36, where + " carries band index " + std::to_string(index));
            }
            if (xd != state.lineBits) {
                return ctx.Fail(at + 7, where + ": xd " + std::to_string(xd) +
                                            ", cmdRasterImage says lineBits " +
                                            std::to_string(state.lineBits));
            }
            // Refuses a band once all lines are there, which also keeps the unsigned subtraction
            // below above 0.
            if (lines >= state.lineCount) {
                return ctx.Fail(at, where + " beyond the " + std::to_string(state.lineCount) +
                                        " lines of cmdRasterImage");
            }
            // A page of 600 lines must come as bands of 256, 256 and 88 lines. Since yd has to
            // equal this number, `lines` can never pass lineCount.
            const uint32_t wantLines = std::min(kBandLines, state.lineCount - lines);
            if (yd != wantLines) {
                return ctx.Fail(at + 15, where + ": yd " + std::to_string(yd) + ", expected " +
                                             std::to_string(wantLines));
            }
            // The stripe height equals the band height, so each band is a single stripe.
            if (l0 != yd) {
                return ctx.Fail(at + 11, where + ": l0 " + std::to_string(l0) +
                                             " differs from its yd " + std::to_string(yd));
            }
            if (length == 0) {
                return ctx.Fail(at + 23, where + " announces no JBIG data");
            }
            // Kept only after all header checks, and ahead of its image so that the elements stay
            // in stream order.
            Keep(std::move(header));
            pos = at + 48;
            if (!ctx.Has(pos, length)) {
                return ctx.Fail(ctx.Size(), where + " announces " + std::to_string(length) +
                                                " bytes of JBIG data; the stream ends after " +
                                                std::to_string(ctx.Size() - pos));
            }
            // The image's own header must repeat what the band header said; order 3 and options
            // 0x58 are the values DecodeFields has already demanded there.
            JbigHeader want;
            want.p = 1;
            want.xd = xd;
            want.yd = yd;
            want.l0 = l0;
            want.order = 3;
            want.options = 0x58;
            JbigPicture picture;
            if (!CheckAndDecode(pos, length, at + 23, want, "cmdBandHeader", picture)) return false;
            Page& page = *ctx.CurrentPage();
            AppendRows(page, std::move(picture), 1);
            page.compressedBytes += length;
            page.jbigImages += 1;
            AddImage(pos, length);
            pos += length;
            lines += yd;
            ++band;
        }
        // Also catches a page without any band, unless cmdRasterImage announced 0 lines.
        if (lines != state.lineCount) {
            const uint8_t bandStart[] = {kLead, 48, 0x1A};
            // Separates a stream cut inside the next band header from other data in its place.
            // With nothing left the empty range matches too, so a stream that ends exactly between
            // two bands is reported as ending inside the next header.
            if (ctx.Size() - pos < 3 &&
                std::equal(ctx.in.begin() + pos, ctx.in.end(), std::begin(bandStart))) {
                return ctx.Fail(ctx.Size(), "stream ends inside the cmdBandHeader of band " +
                                                std::to_string(band));
            }
            return ctx.Fail(pos, "page data ends after " + std::to_string(lines) + " of the " +
                                     std::to_string(state.lineCount) +
                                     " lines of cmdRasterImage; expected cmdBandHeader of band " +
                                     std::to_string(band));
        }
        return true;
    }

    Context& ctx;
    const Dialect dialect;
    // Offset of the next byte not yet consumed.
    size_t pos = 0;
    bool done = false;  // the end-of-job text after resetCmd has been read
    OpenPageState state;
};

// Callers must have seen the lead byte 0B at `at`; it is not tested here. The frame is checked in
// steps: three bytes for length and code, the table, the full length, the checksum, and last the
// fixed parameter bytes.
const CommandInfo* ReadFramed(Context& ctx, size_t at, Dialect dialect, Element& out) {
    auto fail = [&](size_t offset, std::string message) -> const CommandInfo* {
        ctx.Fail(offset, std::move(message));
        return nullptr;
    };
    if (!ctx.Has(at, 3)) {
        return fail(ctx.Size(), "stream ends inside the command at offset " + std::to_string(at));
    }
    const uint8_t length = ctx.in[at + 1];
    const uint8_t code = ctx.in[at + 2];
    // Looked up before the length is trusted, so a nonsense length is reported as an unknown
    // command and not as a truncated stream. Table lengths are 4 or more, so the checksum position
    // below always lies behind the code.
    const CommandInfo* info = FindCommand(code, length, dialect);
    if (info == nullptr) {
        if (const CommandInfo* other = FindCommandAnyDialect(code, length)) {
            return fail(at, std::string(other->name) + " (code " + Hex(code) + ", length " +
                                std::to_string(length) + ") is not a command of " +
                                DialectName(dialect));
        }
        return fail(at, "unknown command: code " + Hex(code) + " with length " +
                            std::to_string(length) + " on " + DialectName(dialect));
    }
    if (!ctx.Has(at, length)) {
        return fail(ctx.Size(), std::string(info->name) + " at offset " + std::to_string(at) +
                                    " needs " + std::to_string(length) +
                                    " bytes; the stream ends after " +
                                    std::to_string(ctx.Size() - at));
    }
    // All bytes of a command, its checksum included, add up to 0 modulo 256.
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < length; ++i) sum = static_cast<uint8_t>(sum + ctx.in[at + i]);
    // For resetCmd the bytes 0B, 04 and 17 sum to 0x26, so the checksum must be 0xDA. A sum of 0
    // asks for 0.
    const auto want = static_cast<uint8_t>(-sum);
    const uint8_t got = ctx.in[at + length - 1];
    if (got != want) {
        return fail(at + length - 1,
                    std::string(info->name) + ": checksum " + Hex(got) + ", expected " + Hex(want));
    }
    // Written only once the frame holds. If DecodeFields then fails, `out` may be partly filled
    // and must not be used.
    out = Element{};
    out.kind = ElementKind::kCommand;
    out.offset = at;
    out.length = length;
    out.name = info->name;
    return DecodeFields(ctx, at, *info, out) ? info : nullptr;
}

}  // namespace

// Each call makes a fresh reader that starts at offset 0 with no page state, so nothing carries
// over between streams.
bool ReadFramedStream(Context& ctx, Dialect dialect) {
    FramedReader reader(ctx, dialect);
    return reader.Run();
}

}  // namespace vdecode::detail

namespace vdecode {

// Decodes one command on its own by running ReadFramed with a throwaway result, whose error text
// is handed to the caller. Rules about the place of a command within a page or job are not
// applied. `error` may be null and is left untouched on success.
std::optional<Element> DecodeFramedCommand(std::span<const uint8_t> bytes, Dialect dialect,
                                           std::string* error) {
    DecodeResult scratch;
    detail::Context ctx(bytes, scratch);
    Element e;
    bool good = false;
    // Needed because FindCommand would treat any other dialect as PLATFORM_Z.
    if (dialect != Dialect::kPlatformC && dialect != Dialect::kPlatformZ) {
        ctx.Fail(0, "FramedCommands belong to PLATFORM_C and PLATFORM_Z");
    } else if (bytes.empty() || bytes[0] != 0x0B) {
        ctx.Fail(0, "a FramedCommand starts with 0B");
    } else if (detail::ReadFramed(ctx, 0, dialect, e) != nullptr) {
        // The command must fill the input exactly. With bytes left over, Fail records the surplus
        // and its false becomes the result.
        good = e.length == bytes.size() ||
               ctx.Fail(e.length,
                        std::to_string(bytes.size() - e.length) + " bytes after the " + e.name);
    }
    if (!good) {
        if (error != nullptr) *error = scratch.error;
        return std::nullopt;
    }
    return e;
}

}  // namespace vdecode
