// Where a job's pages come from: page headers and the lines of each page, in the order a CUPS
// raster stream carries them. The CUPS filter reads a descriptor (RasterInput); the Printer
// Application hands its pages over in memory from the thread that renders them.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>

class RasterSource {
  public:
    virtual ~RasterSource() = default;
    // True when a page header was read into header; false at the end of the pages or when the
    // header was refused (header is cleared then, as libcups clears it).
    virtual bool ReadHeader(cups_page_header2_t* header) = 0;
    // Bytes of the current page read into buf: length, or 0 when they cannot be had (the
    // page's lines are all read, or the pages ended inside it).
    virtual unsigned ReadPixels(uint8_t* buf, unsigned length) = 0;
    // True once the pages have ended. A header that cannot be read before that was refused.
    virtual bool AtEnd() const = 0;
    // onIdle is called whenever there is nothing to read and the job would wait for it, and
    // again each time wakeFd (an eventfd, or -1 for none) becomes readable while it waits:
    // the job sends what it has ready meanwhile and goes on waiting.
    virtual void SetIdleHandler(std::function<void()> onIdle, int wakeFd) = 0;
};

// How a job waits for its pages while their sender is silent, whatever the source: the idle
// handler runs when the wait begins and again each time wakeFd is signalled (the job sends
// what it has ready meanwhile), and once the job is cancelled, input that has stayed silent
// for a second counts as ended, so a cancelled job never waits for a sender that stopped.
// One object for one wait (a read, or the next item of a queue), however many polls it takes.
class InputWait {
  public:
    enum class Result { kReady, kEnded, kFailed };
    // The three are the source's own and outlive the wait.
    InputWait(const std::function<void()>& onIdle, int wakeFd,
              const std::function<bool()>& isCancelled)
        : onIdle_(onIdle), wakeFd_(wakeFd), isCancelled_(isCancelled) {}
    // Waits until dataFd can be read (kReady); kEnded for the cancelled job's silent input,
    // kFailed when the wait itself fails.
    Result Until(int dataFd);

  private:
    const std::function<void()>& onIdle_;
    int wakeFd_;
    const std::function<bool()>& isCancelled_;
    bool idle_ = false;  // the idle handler has run
    int silentMs_ = 0;   // silence seen since the job was cancelled
};
