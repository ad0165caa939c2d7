// The one exit of a job's printer stream: every byte for the printer leaves through
// SendDataToFile, which also copies page data into the spool files of copies and manual
// duplex, and the keep-alive that sends 00 00 while the job is busy computing. One channel
// per job; nothing here is shared between jobs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "output/error_text.h"
#include "output/sink.h"

enum class SpoolKind { kCopies, kOdd, kEven };

class OutputChannel {
  public:
    explicit OutputChannel(OutputSink& sink) : sink_(sink) {}
    OutputChannel(const OutputChannel&) = delete;
    OutputChannel& operator=(const OutputChannel&) = delete;
    ~OutputChannel();

    // Writes a block to the printer (when toStdout is 1) and, for page data (toSpool 1), to
    // every open spool file of the page's parity. Returns 1 when the block reached the
    // printer whole; when the printer is not a destination (an even page in manual duplex),
    // 1 when a spool took it. A spool that fails is closed, removed and recorded; it does not
    // change what the printer received.
    int SendDataToFile(const uint8_t* data, int32_t length, int32_t toSpool);

    // Sends the two-byte filler 00 00 (toSpool 1). Returns 1 on success; on failure puts its
    // message in front of ErrorText and returns 0.
    int Insert00();

    // The keep-alive filler, straight to the printer (never into a spool, whatever toStdout
    // says), only while no stream operation is under way. SendKeepAlive is for a timer
    // thread: it is serialised against the job's sends and returns true when it sent the
    // pair. SendKeepAliveFromSignal is for a signal handler that interrupts the job's own
    // thread: it only reads busySending and calls the sink's signal-safe write.
    bool SendKeepAlive();
    void SendKeepAliveFromSignal();

    // Hands a spool file (open descriptor, its path) to the channel, which writes the pages
    // into it from now on and closes and removes it in RemoveSpool or at the latest when the
    // channel goes.
    void AttachSpool(SpoolKind kind, int fd, const char* path);
    // Closes and removes the spool (nothing when it is not open).
    void RemoveSpool(SpoolKind kind);

    // Blocks reach the printer only while this is 1; manual duplex clears it for even pages.
    int32_t toStdout = 1;
    // 1 while a stream operation is under way; the keep-alive stays silent while it is set.
    std::atomic<int32_t> busySending{1};
    // The page whose blocks are being sent (the first page is 1): its parity routes them.
    int32_t pageCounter = 0;

    // Spool descriptors; 0 means the spool is not open and receives nothing.
    int copiesSpoolFd = 0;
    int oddSpoolFd = 0;
    int evenSpoolFd = 0;

    // Bytes each even page put into the even-page spool: entry k belongs to page 2k + 2.
    // It grows with the job, so no even page of a long manual-duplex job is lost.
    std::vector<int64_t> evenPageSizes;
    // Where each page's blocks begin in the copies and odd-page spools (byte offsets), so
    // that a replay cut short by a cancel can still finish the page it is sending.
    std::vector<int64_t> copiesPageStarts;
    std::vector<int64_t> oddPageStarts;

    // Set when a write to the printer failed (any error but EINTR): the connection is not
    // trusted again and every later block is refused. outputErrno keeps the error.
    bool outputBroken = false;
    int outputErrno = 0;

    // The first spool that failed (disk full): which one, its path and the page; job control
    // reports it after the printer's stream is finished.
    bool spoolWriteFailed = false;
    SpoolKind spoolWriteFailedKind = SpoolKind::kCopies;
    std::array<char, 256> spoolWriteFailedName{};
    int32_t spoolWriteFailedPage = 0;

    // The job's record of failed sends.
    ErrorRecord ErrorText;

  private:
    struct SpoolPages {
        int64_t stored = 0;
        int32_t lastPage = -1;
    };
    struct Spool {
        int* fd;
        std::array<char, 256> path{};
    };
    Spool& SpoolOf(SpoolKind kind);
    void NotePage(SpoolPages& pages, std::vector<int64_t>& starts, int32_t length);
    bool WriteSpool(SpoolKind kind, const uint8_t* data, int32_t length);
    bool WriteToPrinter(const uint8_t* data, size_t length);

    OutputSink& sink_;
    std::mutex sendMutex_;  // one send at a time: the job's blocks or a keep-alive pair
    SpoolPages copiesPages_, oddPages_;
    Spool copies_{&copiesSpoolFd}, odd_{&oddSpoolFd}, even_{&evenSpoolFd};
};

// Writes the whole buffer to a descriptor, carrying on after short writes and EINTR.
// Returns true when every byte was stored.
bool WriteAll(int fd, const uint8_t* data, size_t length);
