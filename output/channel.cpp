/*
 * Sends a job's printer stream block by block and copies page data into whichever spools are open.
 * SendDataToFile raises the busy flag, takes the send lock, writes to the printer while toStdout_
 * holds, then writes the spools and records page positions. A failed printer write is final for
 * the channel, while a failed spool write only costs that spool. The page number must be set
 * before a page's blocks arrive, because its parity picks the spool.
 */
#include "output/channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint8_t kZeros[2] = {0x00, 0x00};

}  // namespace

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero bytes taken would leave length unchanged and loop forever, so it counts as a
        // failure.
        if (n == 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

OutputChannel::~OutputChannel() {
    RemoveSpool(SpoolKind::kCopies);
    RemoveSpool(SpoolKind::kOdd);
    RemoveSpool(SpoolKind::kEven);
}

OutputChannel::Spool& OutputChannel::SpoolOf(SpoolKind kind) {
    switch (kind) {
        case SpoolKind::kCopies:
            return copies_;
        case SpoolKind::kOdd:
            return odd_;
        default:
            return even_;
    }
}

int OutputChannel::SpoolFd(SpoolKind kind) const {
    switch (kind) {
        case SpoolKind::kCopies:
            return copies_.fd;
        case SpoolKind::kOdd:
            return odd_.fd;
        default:
            return even_.fd;
    }
}

void OutputChannel::AttachSpool(SpoolKind kind, int fd, const char* path) {
    Spool& spool = SpoolOf(kind);
    spool.fd = fd;
    std::strncpy(spool.path.data(), path ? path : "", spool.path.size() - 1);
    // strncpy adds no terminator when the path fills the array, so the last byte is set here.
    spool.path.back() = '\0';
}

void OutputChannel::RemoveSpool(SpoolKind kind) {
    Spool& spool = SpoolOf(kind);
    if (spool.fd > 0) {
        close(spool.fd);
        unlink(spool.path.data());
    }
    // With fd back at 0, a second call does nothing, SendDataToFile skips this spool, and the
    // destructor cannot close a descriptor number that was reused since.
    spool.fd = 0;
    spool.path[0] = '\0';
}

// Records a page's start offset at its first block only, before the length is added. If page 1
// stores blocks of 100 and 50 bytes, the starts are 0 and then 150 for page 2. lastPage begins at
// -1, so the first page also gets an entry.
void OutputChannel::NotePage(SpoolPages& pages, std::vector<int64_t>& starts, int32_t length) {
    if (pages.lastPage != pageCounter_) {
        starts.push_back(pages.stored);
        pages.lastPage = pageCounter_;
    }
    pages.stored += length;
}

// A spool takes the block only when all of it is stored: a replay of a half-stored page
// would send the printer a corrupted page. A spool that cannot take it is dropped (its pages
// can no longer be replayed), and the first such failure is kept for job control's report.
bool OutputChannel::WriteSpool(SpoolKind kind, const uint8_t* data, int32_t length) {
    Spool& spool = SpoolOf(kind);
    if (WriteAll(spool.fd, data, static_cast<size_t>(length))) return true;
    if (!spoolWriteFailed_) {
        spoolWriteFailed_ = true;
        // The path must be copied before RemoveSpool, which empties it.
        spoolFailure_ = {kind, spool.path, pageCounter_};
    }
    RemoveSpool(kind);
    return false;
}

// Any error but EINTR ends the connection for the job: after a failed write nobody knows how
// much of the block the printer has, so no byte is offered again.
bool OutputChannel::WriteToPrinter(const uint8_t* data, size_t length) {
    if (outputBroken_) return false;
    while (length > 0) {
        ssize_t n = sink_.Write(data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputBroken_ = true;
            // A write that returns 0 sets no errno, so EIO is kept in its place.
            outputErrno_ = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputChannel::SendDataToFile(const uint8_t* data, int32_t length, bool toSpool) {
    // Set before the lock is taken, so a keep-alive thread that is waiting for the lock or gets it
    // first sees the flag and stays silent.
    busySending_ = true;
    if (data == nullptr) {
        ErrorText.Set("SendDataToFile() :: NULL == pData");
        return false;
    }
    if (length <= 0) return false;

    std::lock_guard<std::mutex> lock(sendMutex_);
    const bool toPrinter = toStdout_;
    const bool printerOk = toPrinter && WriteToPrinter(data, static_cast<size_t>(length));
    bool spooled = false;
    bool spoolsOk = true;
    if (toSpool) {
        // The copies spool takes pages of both parities, so one block can go into it and into the
        // odd or even spool as well.
        if (copies_.fd) {
            spooled = true;
            spoolsOk = WriteSpool(SpoolKind::kCopies, data, length) && spoolsOk;
            NotePage(copiesPages_, copiesPageStarts_, length);
        }
        if (odd_.fd && (pageCounter_ % 2) != 0) {
            spooled = true;
            spoolsOk = WriteSpool(SpoolKind::kOdd, data, length) && spoolsOk;
            NotePage(oddPages_, oddPageStarts_, length);
        }
        if (even_.fd && (pageCounter_ % 2) == 0) {
            spooled = true;
            spoolsOk = WriteSpool(SpoolKind::kEven, data, length) && spoolsOk;
            // Page 0 is even too, but would give entry -1. Page 2 maps to entry 0 and page 6 to
            // entry 2; resizing fills the entries of skipped pages with 0.
            if (pageCounter_ >= 2) {
                size_t entry = static_cast<size_t>(pageCounter_ / 2 - 1);
                if (evenPageSizes_.size() <= entry) evenPageSizes_.resize(entry + 1, 0);
                evenPageSizes_[entry] += length;
            }
        }
    }
    // The flag stays set after the block, since more blocks of the same operation may follow; the
    // end of a Busy scope is what makes the channel idle.
    busySending_ = true;
    // While the printer is a destination its result alone counts, so a full disk does not fail the
    // job's stream.
    if (toPrinter) return printerOk;
    return spooled && spoolsOk;
}

bool OutputChannel::Insert00() {
    if (SendDataToFile(kZeros, 2, true)) return true;
    ErrorText.Prepend("Insert00() :: Send 00 00 to file Fail0 ==  \n");
    return false;
}

bool OutputChannel::SendKeepAlive() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (busySending_ || outputBroken_) return false;
    size_t done = 0;
    // Finishes the pair after a short write, because a lone 00 would shift the bytes that follow
    // it.
    while (done < sizeof kZeros) {
        ssize_t n = sink_.Write(kZeros + done, sizeof kZeros - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Takes no lock: the interrupted thread may hold sendMutex_ itself, and waiting for it here would
// never end.
void OutputChannel::SendKeepAliveFromSignal() {
    if (busySending_) return;
    sink_.WriteFromSignal(kZeros, sizeof kZeros);
}
