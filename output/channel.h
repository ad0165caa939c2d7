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

// The first spool that failed (disk full): which one, its path and the page. Job control
// reports it after the printer's stream is finished.
struct SpoolFailure {
    SpoolKind kind = SpoolKind::kCopies;
    std::array<char, 256> name{};
    int32_t page = 0;
};

class OutputChannel {
  public:
    explicit OutputChannel(OutputSink& sink) : sink_(sink) {}
    OutputChannel(const OutputChannel&) = delete;
    OutputChannel& operator=(const OutputChannel&) = delete;
    ~OutputChannel();

    // Writes a block to the printer (while toStdout() is true) and, for page data (toSpool),
    // to every open spool file of the page's parity. Returns true when the block reached the
    // printer whole; when the printer is not a destination (an even page in manual duplex),
    // true when a spool took it. A spool that fails is closed, removed and recorded; it does
    // not change what the printer received.
    bool SendDataToFile(const uint8_t* data, int32_t length, bool toSpool);

    // Sends the two-byte filler 00 00 (into the spools too). Returns true on success; on
    // failure puts its message in front of ErrorText and returns false.
    bool Insert00();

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
    // The spool's descriptor; 0 while the spool is not open (it then receives nothing).
    int SpoolFd(SpoolKind kind) const;

    // Blocks reach the printer only while this is true; manual duplex clears it for even
    // pages.
    bool toStdout() const { return toStdout_; }
    void SetToStdout(bool toPrinter) { toStdout_ = toPrinter; }
    // The page whose blocks are being sent (the first page is 1): its parity routes them.
    int32_t pageCounter() const { return pageCounter_; }
    void SetPageCounter(int32_t page) { pageCounter_ = page; }

    // True while a stream operation is under way; the keep-alive stays silent while it is.
    // A channel starts busy: nothing is idle before the document start has been sent.
    bool busySending() const { return busySending_.load(); }
    // Marks the channel busy for its lifetime, and idle when it ends.
    class Busy {
      public:
        explicit Busy(OutputChannel& channel) : channel_(channel) { channel_.busySending_ = true; }
        ~Busy() { channel_.busySending_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        OutputChannel& channel_;
    };

    // Bytes each even page put into the even-page spool: entry k belongs to page 2k + 2.
    // It grows with the job, so no even page of a long manual-duplex job is lost.
    const std::vector<int64_t>& evenPageSizes() const { return evenPageSizes_; }
    // Where each page's blocks begin in the copies and odd-page spools (byte offsets), so
    // that a replay cut short by a cancel can still finish the page it is sending.
    const std::vector<int64_t>& copiesPageStarts() const { return copiesPageStarts_; }
    const std::vector<int64_t>& oddPageStarts() const { return oddPageStarts_; }

    // True once a write to the printer failed (any error but EINTR): the connection is not
    // trusted again and every later block is refused. outputErrno() keeps the error.
    bool outputBroken() const { return outputBroken_; }
    int outputErrno() const { return outputErrno_; }

    // The first spool that failed, or null while none has.
    const SpoolFailure* spoolWriteFailed() const {
        return spoolWriteFailed_ ? &spoolFailure_ : nullptr;
    }

    // The job's record of failed sends (the name the stream operations and their texts use).
    ErrorRecord ErrorText;

  private:
    struct SpoolPages {
        int64_t stored = 0;
        int32_t lastPage = -1;
    };
    struct Spool {
        int fd = 0;
        std::array<char, 256> path{};
    };
    Spool& SpoolOf(SpoolKind kind);
    void NotePage(SpoolPages& pages, std::vector<int64_t>& starts, int32_t length);
    bool WriteSpool(SpoolKind kind, const uint8_t* data, int32_t length);
    bool WriteToPrinter(const uint8_t* data, size_t length);

    OutputSink& sink_;
    std::mutex sendMutex_;  // one send at a time: the job's blocks or a keep-alive pair
    bool toStdout_ = true;
    std::atomic<bool> busySending_{true};
    int32_t pageCounter_ = 0;
    Spool copies_, odd_, even_;
    SpoolPages copiesPages_, oddPages_;
    std::vector<int64_t> evenPageSizes_;
    std::vector<int64_t> copiesPageStarts_;
    std::vector<int64_t> oddPageStarts_;
    bool outputBroken_ = false;
    int outputErrno_ = 0;
    bool spoolWriteFailed_ = false;
    SpoolFailure spoolFailure_;
};

// Writes the whole buffer to a descriptor, carrying on after short writes and EINTR.
// Returns true when every byte was stored.
bool WriteAll(int fd, const uint8_t* data, size_t length);
