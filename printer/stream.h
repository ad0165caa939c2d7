// The printer-stream operations: document start and end, page start, page data and page
// end, and the two duplex commands. Each returns true on success and false on failure, with
// the reason at the front of ErrorText; a Platform other than 1, 2 or 3 returns false silently.
//
// What must stay as it is, whatever the C++ around it: the bytes and their order (the printer
// reads them), the command names of the failure texts ("Prnt_StartDoc() :: send UEL_CMD_C
// Fail 0 ==  ", "Insert00() :: ...", "main() :: Send page Fail!"), which CUPS shows as the
// job's error and the tests compare, and the record fields that carry wire values as the
// printer's documentation gives them (PageParams::twoBitMode, DocParams::duplex, the 1/0 and
// 0x40 flags of records.h). The results of the operations and of the channel are plain bools:
// nobody outside this code sees them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "imaging/jbig_encoder.h"
#include "output/channel.h"
#include "printer/host_clock.h"
#include "printer/records.h"

// One job's printer stream: the channel its bytes leave through and what the stream
// operations carry from one operation to the next. One per job.
struct PrinterStream {
    explicit PrinterStream(OutputChannel& out) : channel(out) {}
    OutputChannel& channel;
    // The PPD's ModelName: the RZ10 and RZ20-RZ30 prologues differ from the other models'.
    const char* modelName = "";
    // Marked dots of the current page (PLATFORM_C and PLATFORM_Z): the page start resets it,
    // screening adds to it, the page data and page end report it.
    uint64_t DotCount = 0;
    // Checksum of the most recently encoded band and the nine bytes of UEL_CMD_C, which
    // PLATFORM_C sends in its page end.
    uint32_t imageDataChecksum = 0;
    // Worker threads of the PLATFORM_Z band encoder: 0 uses every CPU the process may run
    // on; 1 encodes on the calling thread.
    int bandEncoderThreads = 0;
    // Local time and host name of the PLATFORM_C and PLATFORM_Z prologues (tests pin them).
    HostClock clock = SystemHostClock();
};

bool Prnt_StartDoc(PrinterStream& stream, const DocParams& params, int32_t platform);
bool Prnt_StartPage(PrinterStream& stream, const PageParams& params, int32_t platform);
bool Prnt_SendPage(PrinterStream& stream, PageData& data, int32_t platform);
bool Prnt_EndPage(PrinterStream& stream, PageEndParams& params, int32_t platform);
bool Prnt_EndDoc(PrinterStream& stream, const DocEndParams& params, int32_t platform);

// Sends 00 00 and machineDuplexCmd after odd page numbers (oddPage true) or even ones;
// returns true when nothing was due or the send succeeded.
bool SendMachineDuplexCmd(PrinterStream& stream, int pageNumber, bool oddPage);

// The pause command while the operator turns the printed stack (sent to the printer only,
// never into a spool).
bool SendManualDuplexCmd(PrinterStream& stream, int32_t platform);

// A page's data compressed for its dialect, apart from the stream, so that pages and bands can
// be compressed on any threads, and while the page's lines are still being screened:
// EncodeUnit(i) for every i in [0, Units()), each once, on threads of the caller's choice, then
// Finish on one thread. The units are 256-line pieces of the bitmap: on PLATFORM_Z the bands,
// each an image of its own, coded in any order; on the other dialects pieces of the page's one
// image, whose coder state runs from piece to piece, so the lines of a piece given ahead of
// the pieces above it wait until those are given. A unit may be given once the lines it
// covers (UnitsWithin) are in the bitmap; the bitmap must live until Finish.
class PageEncoder {
  public:
    PageEncoder(const PageData& data, int32_t platform);
    PageEncoder(const PageEncoder&) = delete;
    PageEncoder& operator=(const PageEncoder&) = delete;
    uint32_t Units() const { return units_; }
    // The units that lie wholly within the first `lines` lines of the bitmap.
    uint32_t UnitsWithin(uint32_t lines) const;
    // Codes the unit (and, on the dialects of one image, pieces given before it that wait for
    // it). True for the one call after which the whole page is coded.
    bool EncodeUnit(uint32_t unit);
    // Joins the units into the page's bytes, PLATFORM_Z band headers included, and keeps the
    // checksum of the last image encoded. False when memory ran out.
    bool Finish();

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const JbigParams& params() const { return params_; }
    bool checksumSet() const { return checksumSet_; }
    uint32_t checksum() const { return checksum_; }
    bool outOfMemory() const { return outOfMemory_; }

  private:
    bool EncodePiece(uint32_t unit);
    void SetChecksum(const uint8_t* image, size_t length);
    PageData data_;
    int32_t platform_;
    JbigParams params_;
    uint32_t units_ = 0;
    std::vector<std::vector<uint8_t>> images_;
    std::vector<char> ok_;
    std::vector<JbigParams> unitParams_;
    std::atomic<uint32_t> unitsLeft_{0};  // PLATFORM_Z: bands not yet coded
    // The one image of PLATFORM_C and PLATFORM_M, and which of its pieces are given and
    // coded (under mutex_; coding_ while a thread codes).
    JbigImageEncoder image_;
    bool pieceFailed_ = false;  // the header was refused or memory ran out at the start
    std::mutex mutex_;
    std::vector<char> given_;
    uint32_t givenInOrder_ = 0;
    uint32_t linesCoded_ = 0;
    bool coding_ = false;
    bool closed_ = false;
    std::vector<uint8_t> bytes_;
    uint32_t checksum_ = 0;
    bool checksumSet_ = false;
    bool outOfMemory_ = false;
};

// Prnt_SendPage for a page compressed beforehand: the page data commands and the compressed
// data, with the checksum the page end reports. Returns what Prnt_SendPage returns.
bool SendEncodedPage(PrinterStream& stream, PageData& data, PageEncoder& encoded, int32_t platform);

// The compressed bands of a page, PLATFORM_Z band headers included, appended to out.
// Returns the number of bytes appended. For PLATFORM_Z, params.yd and params.l0 are set per
// band.
uint64_t EncodePageBands(PrinterStream& stream, PageData& data, JbigParams& params,
                         std::vector<uint8_t>& out, int32_t platform);

// The 48-byte header in front of each PLATFORM_Z band.
std::array<uint8_t, 48> BandHeader(const JbigParams& params, uint32_t jbigLength,
                                   uint32_t bandIndex);

// PLATFORM_M page data: the JBIG parameter chunk, the compressed page in chunks of at most
// 65536 bytes, and the end chunk.
bool SendPageDataM(PrinterStream& stream, const JbigParams& params,
                   std::span<const uint8_t> compressed);
