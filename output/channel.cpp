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

void OutputChannel::AttachSpool(SpoolKind kind, int fd, const char* path) {
    Spool& spool = SpoolOf(kind);
    *spool.fd = fd;
    std::strncpy(spool.path.data(), path ? path : "", spool.path.size() - 1);
    spool.path.back() = '\0';
}

void OutputChannel::RemoveSpool(SpoolKind kind) {
    Spool& spool = SpoolOf(kind);
    if (*spool.fd > 0) {
        close(*spool.fd);
        unlink(spool.path.data());
    }
    *spool.fd = 0;
    spool.path[0] = '\0';
}

void OutputChannel::NotePage(SpoolPages& pages, std::vector<int64_t>& starts, int32_t length) {
    if (pages.lastPage != pageCounter) {
        starts.push_back(pages.stored);
        pages.lastPage = pageCounter;
    }
    pages.stored += length;
}

// A spool takes the block only when all of it is stored: a replay of a half-stored page
// would send the printer a corrupted page. A spool that cannot take it is dropped (its pages
// can no longer be replayed), and the first such failure is kept for job control's report.
bool OutputChannel::WriteSpool(SpoolKind kind, const uint8_t* data, int32_t length) {
    Spool& spool = SpoolOf(kind);
    if (WriteAll(*spool.fd, data, static_cast<size_t>(length))) return true;
    if (!spoolWriteFailed) {
        spoolWriteFailed = true;
        spoolWriteFailedKind = kind;
        spoolWriteFailedName = spool.path;
        spoolWriteFailedPage = pageCounter;
    }
    RemoveSpool(kind);
    return false;
}

// Any error but EINTR ends the connection for the job: after a failed write nobody knows how
// much of the block the printer has, so no byte is offered again.
bool OutputChannel::WriteToPrinter(const uint8_t* data, size_t length) {
    if (outputBroken) return false;
    while (length > 0) {
        ssize_t n = sink_.Write(data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputBroken = true;
            outputErrno = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int OutputChannel::SendDataToFile(const uint8_t* data, int32_t length, int32_t toSpool) {
    busySending = 1;
    if (data == nullptr) {
        ErrorText.Set("SendDataToFile() :: NULL == pData");
        return 0;
    }
    if (length <= 0) return 0;

    std::lock_guard<std::mutex> lock(sendMutex_);
    const bool toPrinter = toStdout == 1;
    const bool printerOk = toPrinter && WriteToPrinter(data, static_cast<size_t>(length));
    bool spooled = false;
    bool spoolsOk = true;
    if (toSpool == 1) {
        if (copiesSpoolFd) {
            spooled = true;
            spoolsOk = WriteSpool(SpoolKind::kCopies, data, length) && spoolsOk;
            NotePage(copiesPages_, copiesPageStarts, length);
        }
        if (oddSpoolFd && (pageCounter % 2) != 0) {
            spooled = true;
            spoolsOk = WriteSpool(SpoolKind::kOdd, data, length) && spoolsOk;
            NotePage(oddPages_, oddPageStarts, length);
        }
        if (evenSpoolFd && (pageCounter % 2) == 0) {
            spooled = true;
            spoolsOk = WriteSpool(SpoolKind::kEven, data, length) && spoolsOk;
            if (pageCounter >= 2) {
                size_t entry = static_cast<size_t>(pageCounter / 2 - 1);
                if (evenPageSizes.size() <= entry) evenPageSizes.resize(entry + 1, 0);
                evenPageSizes[entry] += length;
            }
        }
    }
    busySending = 1;
    if (toPrinter) return printerOk ? 1 : 0;
    return spooled && spoolsOk ? 1 : 0;
}

int OutputChannel::Insert00() {
    if (SendDataToFile(kZeros, 2, 1)) return 1;
    ErrorText.Prepend("Insert00() :: Send 00 00 to file Fail0 ==  \n");
    return 0;
}

bool OutputChannel::SendKeepAlive() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (busySending != 0 || outputBroken) return false;
    size_t done = 0;
    while (done < sizeof kZeros) {
        ssize_t n = sink_.Write(kZeros + done, sizeof kZeros - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void OutputChannel::SendKeepAliveFromSignal() {
    if (busySending != 0) return;
    sink_.WriteFromSignal(kZeros, sizeof kZeros);
}
