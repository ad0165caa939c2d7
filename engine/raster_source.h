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
