// The printer-stream operations: document start and end, page start, page data and page
// end, and the two duplex commands. Each returns 1 on success and 0 on failure, with the
// reason at the front of ErrorText; a Platform other than 1, 2 or 3 returns 0 silently.
#pragma once

#include <array>
#include <cstdint>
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

int Prnt_StartDoc(PrinterStream& stream, const DocParams& params, int32_t platform);
int Prnt_StartPage(PrinterStream& stream, const PageParams& params, int32_t platform);
int Prnt_SendPage(PrinterStream& stream, PageData& data, int32_t platform);
int Prnt_EndPage(PrinterStream& stream, PageEndParams& params, int32_t platform);
int Prnt_EndDoc(PrinterStream& stream, const DocEndParams& params, int32_t platform);

// Sends 00 00 and machineDuplexCmd after odd page numbers (oddPage 1) or even ones
// (oddPage 0); returns 1 when nothing was due or the send succeeded.
int SendMachineDuplexCmd(PrinterStream& stream, int pageNumber, int oddPage);

// The pause command while the operator turns the printed stack (sent to the printer only,
// never into a spool).
int SendManualDuplexCmd(PrinterStream& stream, int32_t platform);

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
int SendPageDataM(PrinterStream& stream, const JbigParams& params,
                  std::span<const uint8_t> compressed);
