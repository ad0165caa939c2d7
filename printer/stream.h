// The printer-stream operations: document start and end, page start, page data and page
// end, and the two duplex commands. Each returns 1 on success and 0 on failure, with the
// reason at the front of ErrorText; a Platform other than 1, 2 or 3 returns 0 silently.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/jbig_encoder.h"
#include "printer/records.h"

int Prnt_StartDoc(const DocParams& params, int32_t platform);
int Prnt_StartPage(const PageParams& params, int32_t platform);
int Prnt_SendPage(PageData& data, int32_t platform);
int Prnt_EndPage(PageEndParams& params, int32_t platform);
int Prnt_EndDoc(const DocEndParams& params, int32_t platform);

// Sends 00 00 and machineDuplexCmd after odd page numbers (oddPage 1) or even ones
// (oddPage 0); returns 1 when nothing was due or the send succeeded.
int SendMachineDuplexCmd(int pageNumber, int oddPage);

// The pause command while the operator turns the printed stack (sent to the printer only,
// never into a spool).
int SendManualDuplexCmd(int32_t platform);

// The compressed bands of a page, PLATFORM_Z band headers included, appended to out.
// Returns the number of bytes appended. For PLATFORM_Z, params.yd and params.l0 are set per
// band.
uint64_t EncodePageBands(PageData& data, JbigParams& params, std::vector<uint8_t>& out,
                         int32_t platform);

// Worker threads of the PLATFORM_Z band encoder: 0 (the default) uses every CPU the process
// may run on; 1 encodes on the calling thread.
void SetBandEncoderThreads(int threads);

// The 48-byte header in front of each PLATFORM_Z band.
std::array<uint8_t, 48> BandHeader(const JbigParams& params, uint32_t jbigLength,
                                   uint32_t bandIndex);

// PLATFORM_M page data: the JBIG parameter chunk, the compressed page in chunks of at most
// 65536 bytes, and the end chunk.
int SendPageDataM(const JbigParams& params, std::span<const uint8_t> compressed);

// Checksum of the most recently encoded band and the nine bytes of UEL_CMD_C, which
// PLATFORM_C sends in its page end.
extern uint32_t imageDataChecksum;
