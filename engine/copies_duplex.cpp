#include "engine/copies_duplex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/cups_binding.h"
#include "printer/stream.h"

namespace {

bool CreateOne(std::array<char, 255>& name, int& fd) {
    fd = CreateTempFile(name.data(), static_cast<int>(name.size()));
    return fd >= 0;
}

void DiscardOne(int& fd, std::array<char, 255>& name) {
    if (fd >= 0) {
        close(fd);
        unlink(name.data());
    }
    fd = -1;
}

// Sends a spool from its start in blocks of blockSize bytes. A cancel stops the replay at
// the next page boundary: a page cut in the middle would leave the printer reading the
// document end as image data.
void ReplaySpool(Job& job, int fd, size_t blockSize, const std::vector<int64_t>& pageStarts) {
    if (lseek(fd, 0, SEEK_SET) < 0) return;
    std::vector<uint8_t> block(blockSize);
    int64_t offset = 0;
    int64_t stopAt = -1;  // where a cancelled replay ends
    for (;;) {
        ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (job.Cancelled() && stopAt < 0) {
            auto next = std::lower_bound(pageStarts.begin(), pageStarts.end(), offset);
            stopAt = next == pageStarts.end() ? INT64_MAX : *next;
        }
        int64_t length = n;
        if (stopAt >= 0) length = std::min<int64_t>(length, stopAt - offset);
        if (length <= 0) break;
        // A block the printer refused may have been written in part, so it is never offered
        // again: the channel refuses every later block.
        if (!job.channel.SendDataToFile(block.data(), static_cast<int32_t>(length), false)) break;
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

void ReplayEvenPagesReversed(Job& job, int32_t pages) {
    OutputChannel& ch = job.channel;
    const std::vector<int64_t>& sizes = ch.evenPageSizes();
    std::vector<int64_t> offsets(sizes.size() + 1, 0);
    for (size_t k = 0; k < sizes.size(); ++k) offsets[k + 1] = offsets[k] + sizes[k];
    for (int32_t k = pages / 2 - 1; k >= 0; --k) {
        if (ch.outputBroken() || ch.SpoolFd(SpoolKind::kEven) <= 0) return;
        if (static_cast<size_t>(k) >= sizes.size() || sizes[k] <= 0) continue;
        std::vector<uint8_t> page;
        try {
            page.resize(static_cast<size_t>(sizes[k]));
        } catch (const std::bad_alloc&) {
            continue;
        }
        if (ReadAt(ch.SpoolFd(SpoolKind::kEven), offsets[k], page))
            ch.SendDataToFile(page.data(), static_cast<int32_t>(page.size()), false);
    }
}

void ReportSpoolCreationFailure(Job& job, const char* name) {
    job.Logf("%s file open fail", name);
    // The line above has no end of its own; CUPS needs the ERROR prefix at a line start.
    job.Logf("\nERROR: Unable to create the manual duplex spool file %s.\n", name);
}

}  // namespace

bool CreateSpools(Job& job, const cups_page_header2_t& header, JobSpools& spools) {
    if (RawField(header.Collate) == 1 && header.NumCopies >= 2) {
        if (!CreateOne(spools.copiesName, spools.copiesFd)) {
            job.Log("ERROR: Unable to create the copies spool file in TMPDIR.\n");
            DiscardSpools(spools);
            return false;
        }
    }
    if (job.ctx.options[kOptManualDuplex].value == 1) {
        // The odd pages go to the printer as they come; they are kept only when collated
        // copies send them again.
        const bool replayOdd = job.jobCollate == 1 && job.jobCopies >= 2;
        if (replayOdd && !CreateOne(spools.oddName, spools.oddFd)) {
            ReportSpoolCreationFailure(job, spools.oddName.data());
            DiscardSpools(spools);
            return false;
        }
        if (!CreateOne(spools.evenName, spools.evenFd)) {
            ReportSpoolCreationFailure(job, spools.evenName.data());
            DiscardSpools(spools);
            return false;
        }
    }
    return true;
}

void AttachSpools(Job& job, JobSpools& spools) {
    OutputChannel& ch = job.channel;
    if (spools.copiesFd >= 0)
        ch.AttachSpool(SpoolKind::kCopies, spools.copiesFd, spools.copiesName.data());
    if (spools.oddFd >= 0) ch.AttachSpool(SpoolKind::kOdd, spools.oddFd, spools.oddName.data());
    if (spools.evenFd >= 0) ch.AttachSpool(SpoolKind::kEven, spools.evenFd, spools.evenName.data());
    spools.copiesFd = spools.oddFd = spools.evenFd = -1;
    if (job.ctx.options[kOptManualDuplex].value == 1) ch.SetToStdout(false);
}

void DiscardSpools(JobSpools& spools) {
    DiscardOne(spools.copiesFd, spools.copiesName);
    DiscardOne(spools.oddFd, spools.oddName);
    DiscardOne(spools.evenFd, spools.evenName);
}

void ReplayCopies(Job& job) {
    OutputChannel& ch = job.channel;
    if (ch.SpoolFd(SpoolKind::kCopies) <= 0) return;
    for (int32_t copy = 1; copy < job.jobCopies && ch.SpoolFd(SpoolKind::kCopies) > 0 &&
                           !job.Cancelled() && !ch.outputBroken();
         ++copy)
        ReplaySpool(job, ch.SpoolFd(SpoolKind::kCopies), 32768, ch.copiesPageStarts());
    ch.RemoveSpool(SpoolKind::kCopies);
}

void RunManualDuplexPhase(Job& job, PageParams& lastPage, const cups_page_header2_t& header) {
    OutputChannel& ch = job.channel;
    job.Logf("INFO:%s\n", job.operatorText.data());
    const int32_t count = job.jobCollate == 1 ? job.jobCopies : 1;
    ch.SetToStdout(true);
    for (int32_t pass = 1; pass < count && ch.SpoolFd(SpoolKind::kOdd) > 0 && !ch.outputBroken();
         ++pass)
        ReplaySpool(job, ch.SpoolFd(SpoolKind::kOdd), 4096, ch.oddPageStarts());
    ch.RemoveSpool(SpoolKind::kOdd);

    SendManualDuplexCmd(job.stream, job.ctx.platform);

    const bool oddCount = job.pageCounter % 2 != 0;
    const int32_t outputOrder = job.ctx.options[kOptOutputOrder].value;
    for (int32_t pass = 0; pass < count && !ch.outputBroken(); ++pass) {
        if (oddCount && outputOrder == 0) InsertBlankPage(job, lastPage, header);
        ReplayEvenPagesReversed(job, job.pageCounter);
        if (oddCount && outputOrder == 1) InsertBlankPage(job, lastPage, header);
    }
    ch.RemoveSpool(SpoolKind::kEven);
}

void InsertBlankPage(Job& job, PageParams& params, const cups_page_header2_t& header) {
    const int32_t platform = job.ctx.platform;
    uint32_t width = params.imageWidth;
    uint32_t height = params.imageHeight;
    const int32_t twoBitMode = params.twoBitMode;
    params.pageNumber = static_cast<uint16_t>(job.pageCounter + 1);
    // The page record holds the sizes exchanged for a page fed long edge first; the bitmap
    // has the page's size before that exchange.
    if (params.feedFlags == 0x40) std::swap(width, height);

    // The bitmap is made before anything is sent, so a page that cannot be made is not
    // sent half.
    std::vector<uint8_t> bitmap;
    try {
        bitmap.assign(size_t(twoBitMode ? width * 2 : width) * height / 8, 0);
    } catch (const std::bad_alloc&) {
        job.Logf("ERROR: Not enough memory for the blank page %d; it is not sent.\n",
                 job.pageCounter + 1);
        return;
    }

    if (!Prnt_StartPage(job.stream, params, platform))
        job.ReportFailure("InsertBlankPage() :: Start page Fail ! \n");

    PageData data = MakePageData(width, height, twoBitMode == 1 ? 1 : 0, header, platform);
    data.pBitmap = bitmap.data();
    if (!Prnt_SendPage(job.stream, data, platform))
        job.ReportFailure("InsertBlankPage() :: Send page Fail!\n");

    PageEndParams end;
    end.pageNumber = job.pageCounter + 1;
    if (!Prnt_EndPage(job.stream, end, platform))
        job.ReportFailure("InsertBlankPage() :: End page Fail ! \n");
}
