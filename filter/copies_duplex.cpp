#include "filter/copies_duplex.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "filter/cups_binding.h"
#include "filter/filter_job.h"
#include "output/channel.h"
#include "output/error_text.h"
#include "output/job_state.h"
#include "printer/stream.h"

namespace {

// A block the printer connection refuses is offered again this many times at most.
constexpr int kSendAttempts = 3;

bool CreateOne(std::array<char, 255>& name, int& fd) {
    fd = CreateTempFile(name.data(), static_cast<int>(name.size()));
    if (fd >= 0) return true;
    fd = 0;
    return false;
}

void RemoveOne(int& fd, std::array<char, 255>& name) {
    if (fd > 0) {
        close(fd);
        unlink(name.data());
    }
    fd = 0;
    name[0] = '\0';
}

// Offers a replayed block to the printer until it is taken, the connection is gone or the
// job is cancelled.
bool SendReplayBlock(const uint8_t* data, int32_t length) {
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        if (SendDataToFile(data, length, 0)) return true;
        if (outputBroken || cancelRequested) return false;
    }
    return false;
}

// Sends a spool from its start in blocks of blockSize bytes. A cancel stops the replay at
// the next page boundary: a page cut in the middle would leave the printer reading the
// document end as image data.
void ReplaySpool(int fd, size_t blockSize, const std::vector<int64_t>& pageStarts) {
    if (lseek(fd, 0, SEEK_SET) < 0) return;
    std::vector<uint8_t> block(blockSize);
    int64_t offset = 0;
    int64_t stopAt = -1;  // where a cancelled replay ends
    for (;;) {
        ssize_t n = read(fd, block.data(), block.size());
        if (n <= 0) break;
        if (cancelRequested && stopAt < 0) {
            auto next = std::lower_bound(pageStarts.begin(), pageStarts.end(), offset);
            stopAt = next == pageStarts.end() ? INT64_MAX : *next;
        }
        int64_t length = n;
        if (stopAt >= 0) length = std::min<int64_t>(length, stopAt - offset);
        if (length <= 0) break;
        if (!SendReplayBlock(block.data(), static_cast<int32_t>(length))) break;
        offset += length;
        if (stopAt >= 0 && offset >= stopAt) break;
    }
}

bool ReadAt(int fd, int64_t offset, std::vector<uint8_t>& buf) {
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = pread(fd, buf.data() + done, buf.size() - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ReplayEvenPagesReversed(int32_t pages) {
    std::vector<int64_t> offsets(evenPageSizes.size() + 1, 0);
    for (size_t k = 0; k < evenPageSizes.size(); ++k)
        offsets[k + 1] = offsets[k] + evenPageSizes[k];
    for (int32_t k = pages / 2 - 1; k >= 0; --k) {
        if (outputBroken) return;
        if (static_cast<size_t>(k) >= evenPageSizes.size() || evenPageSizes[k] <= 0) continue;
        std::vector<uint8_t> page;
        try {
            page.resize(static_cast<size_t>(evenPageSizes[k]));
        } catch (const std::bad_alloc&) {
            continue;
        }
        if (ReadAt(evenSpoolFd, offsets[k], page))
            SendDataToFile(page.data(), static_cast<int32_t>(page.size()), 0);
    }
}

void ReportSpoolCreationFailure(const char* name) {
    std::fprintf(stderr, "%s file open fail", name);
    // The line above has no end of its own; CUPS needs the ERROR prefix at a line start.
    std::fprintf(stderr, "\nERROR: Unable to create the manual duplex spool file %s.\n", name);
}

}  // namespace

void ReportFailure(const char* line) {
    PrependErrorText(line);
    std::fputs(ErrorText(), stderr);
}

bool CreateSpools(const cups_page_header2_t& header, const JobContext& job, JobSpools& spools) {
    if (RawField(header.Collate) == 1 && header.NumCopies >= 2) {
        if (!CreateOne(spools.copiesName, copiesSpoolFd)) {
            std::fprintf(stderr, "ERROR: Unable to create the copies spool file in TMPDIR.\n");
            return false;
        }
    }
    if (job.options[kOptManualDuplex].value == 1) {
        toStdout = 0;
        if (!CreateOne(spools.oddName, oddSpoolFd)) {
            ReportSpoolCreationFailure(spools.oddName.data());
            RemoveSpools(spools);
            return false;
        }
        if (!CreateOne(spools.evenName, evenSpoolFd)) {
            ReportSpoolCreationFailure(spools.evenName.data());
            RemoveSpools(spools);
            return false;
        }
    }
    return true;
}

void RemoveSpools(JobSpools& spools) {
    RemoveOne(copiesSpoolFd, spools.copiesName);
    RemoveOne(oddSpoolFd, spools.oddName);
    RemoveOne(evenSpoolFd, spools.evenName);
}

void ReplayCopies(int32_t jobCopies, JobSpools& spools) {
    if (copiesSpoolFd <= 0) return;
    for (int32_t copy = 1; copy < jobCopies && !cancelRequested && !outputBroken; ++copy)
        ReplaySpool(copiesSpoolFd, 32768, copiesPageStarts);
    RemoveOne(copiesSpoolFd, spools.copiesName);
}

void RunManualDuplexPhase(const char* operatorText, int32_t jobCopies, int32_t jobCollate,
                          const JobContext& job, PageParams& lastPage,
                          const cups_page_header2_t& header, JobSpools& spools) {
    std::fprintf(stderr, "INFO:%s\n", operatorText);
    const int32_t count = jobCollate == 1 ? jobCopies : 1;
    toStdout = 1;
    for (int32_t pass = 1; pass < count && oddSpoolFd > 0 && !outputBroken; ++pass)
        ReplaySpool(oddSpoolFd, 4096, oddPageStarts);
    RemoveOne(oddSpoolFd, spools.oddName);

    SendManualDuplexCmd(job.platform);

    const bool oddCount = pageCounter % 2 != 0;
    const int32_t outputOrder = job.options[kOptOutputOrder].value;
    for (int32_t pass = 0; pass < count && !outputBroken; ++pass) {
        if (oddCount && outputOrder == 0) InsertBlankPage(lastPage, job.platform, header);
        if (evenSpoolFd > 0) ReplayEvenPagesReversed(pageCounter);
        if (oddCount && outputOrder == 1) InsertBlankPage(lastPage, job.platform, header);
    }
    RemoveOne(evenSpoolFd, spools.evenName);
}

void InsertBlankPage(PageParams& params, int32_t platform, const cups_page_header2_t& header) {
    uint32_t width = params.imageWidth;
    uint32_t height = params.imageHeight;
    const int32_t twoBitMode = params.twoBitMode;
    params.pageNumber = static_cast<uint16_t>(pageCounter + 1);
    // The page record holds the sizes exchanged for a page fed long edge first; the bitmap
    // has the page's size before that exchange.
    if (params.feedFlags == 0x40) std::swap(width, height);

    // The bitmap is made before anything is sent, so a page that cannot be made is not
    // sent half.
    std::vector<uint8_t> bitmap;
    try {
        bitmap.assign(size_t(twoBitMode ? width * 2 : width) * height / 8, 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ERROR: Not enough memory for the blank page %d; it is not sent.\n",
                     pageCounter + 1);
        return;
    }

    if (!Prnt_StartPage(params, platform))
        ReportFailure("InsertBlankPage() :: Start page Fail ! \n");

    PageData data = MakePageData(width, height, twoBitMode == 1 ? 1 : 0, header, platform);
    data.pBitmap = bitmap.data();
    if (!Prnt_SendPage(data, platform)) ReportFailure("InsertBlankPage() :: Send page Fail!\n");

    PageEndParams end;
    end.pageNumber = pageCounter + 1;
    if (!Prnt_EndPage(end, platform)) ReportFailure("InsertBlankPage() :: End page Fail ! \n");
}
