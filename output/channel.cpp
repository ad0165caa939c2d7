#include "output/channel.h"

#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include "output/error_text.h"
#include "output/job_state.h"

volatile sig_atomic_t toStdout = 1;
volatile sig_atomic_t busySending = 1;
int copiesSpoolFd = 0;
int oddSpoolFd = 0;
int evenSpoolFd = 0;
std::vector<int64_t> evenPageSizes;
std::vector<int64_t> copiesPageStarts;
std::vector<int64_t> oddPageStarts;
volatile sig_atomic_t outputBroken = 0;
int spoolWriteFailed = 0;
int spoolWriteFailedFd = 0;

namespace {

volatile sig_atomic_t outputFd = 1;

// Bytes stored in the copies and odd-page spools, and the page of their last block.
struct SpoolPages {
    int64_t stored = 0;
    int32_t lastPage = -1;
};
SpoolPages copiesPages, oddPages;

void NotePage(SpoolPages& pages, std::vector<int64_t>& starts, int32_t length) {
    if (pages.lastPage != pageCounter) {
        starts.push_back(pages.stored);
        pages.lastPage = pageCounter;
    }
    pages.stored += length;
}

// A spool takes the block only when all of it is stored: a replay of a half-stored page
// would send the printer a corrupted page.
bool WriteSpool(int fd, const uint8_t* data, int32_t length) {
    if (WriteAll(fd, data, static_cast<size_t>(length))) return true;
    if (!spoolWriteFailed) {
        spoolWriteFailed = 1;
        spoolWriteFailedFd = fd;
    }
    return false;
}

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

int SendDataToFile(const uint8_t* data, int32_t length, int32_t toSpool) {
    busySending = 1;
    if (data == nullptr) {
        SetErrorText("SendDataToFile() :: NULL == pData");
        return 0;
    }
    if (length <= 0) return 0;

    bool written = false;
    bool accepted = true;
    if (toStdout == 1) {
        written = true;
        if (outputBroken) {
            accepted = false;
        } else if (!WriteAll(outputFd, data, static_cast<size_t>(length))) {
            // The printer connection is gone: every later block would fail the same way.
            if (errno == EPIPE || errno == EBADF) outputBroken = 1;
            accepted = false;
        }
    }
    if (toSpool == 1) {
        if (copiesSpoolFd) {
            written = true;
            accepted = WriteSpool(copiesSpoolFd, data, length) && accepted;
            NotePage(copiesPages, copiesPageStarts, length);
        }
        if (oddSpoolFd && (pageCounter % 2) != 0) {
            written = true;
            accepted = WriteSpool(oddSpoolFd, data, length) && accepted;
            NotePage(oddPages, oddPageStarts, length);
        }
        if (evenSpoolFd && (pageCounter % 2) == 0) {
            written = true;
            accepted = WriteSpool(evenSpoolFd, data, length) && accepted;
            if (pageCounter >= 2) {
                size_t entry = static_cast<size_t>(pageCounter / 2 - 1);
                if (evenPageSizes.size() <= entry) evenPageSizes.resize(entry + 1, 0);
                evenPageSizes[entry] += length;
            }
        }
    }
    busySending = 1;
    return written && accepted ? 1 : 0;
}

int Insert00() {
    static const uint8_t kZeros[2] = {0x00, 0x00};
    if (SendDataToFile(kZeros, 2, 1)) return 1;
    PrependErrorText("Insert00() :: Send 00 00 to file Fail0 ==  \n");
    return 0;
}

void OnKeepAliveTimer(int) {
    if (busySending != 0) return;
    int saved = errno;
    static const char kZeros[2] = {0x00, 0x00};
    ssize_t ignored = write(outputFd, kZeros, 2);
    (void)ignored;
    errno = saved;
}

void ArmKeepAlive() {
    struct sigaction action {};
    action.sa_handler = OnKeepAliveTimer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);

    struct itimerval timer {};
    timer.it_value.tv_sec = 10;
    timer.it_interval.tv_sec = 10;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void SetOutputFd(int fd) {
    outputFd = fd;
}
int OutputFd() {
    return outputFd;
}

void ResetChannel() {
    toStdout = 1;
    busySending = 1;
    copiesSpoolFd = 0;
    oddSpoolFd = 0;
    evenSpoolFd = 0;
    evenPageSizes.clear();
    copiesPageStarts.clear();
    oddPageStarts.clear();
    copiesPages = {};
    oddPages = {};
    outputBroken = 0;
    spoolWriteFailed = 0;
    spoolWriteFailedFd = 0;
}
