// The raster pages of one Printer Application job on their way from the thread that renders
// them (PAPPL's job thread: Ghostscript's pages, a client's raster) to the engine's thread,
// in memory: page headers, and the lines in blocks of 256 KiB handed over whole. The engine
// reads them as it would read CUPS raster from a descriptor: the same headers, the same short
// page when the pages end inside one, the same end of a cancelled job's silent input.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/raster_source.h"

class PageQueue : public RasterSource {
  public:
    // Blocks of lines, and items in all (blocks and page headers), waiting at most: the
    // renderer waits while the engine is this far behind.
    static constexpr size_t kBlockBytes = 256 * 1024;
    static constexpr size_t kMaxItems = 8;

    // isCancelled: the job's cancel flag, looked at while the renderer is silent.
    explicit PageQueue(std::function<bool()> isCancelled);
    ~PageQueue() override;
    PageQueue(const PageQueue&) = delete;
    PageQueue& operator=(const PageQueue&) = delete;
    // False when the queue's wake-up descriptor could not be made; openError() tells why.
    bool Usable() const { return eventFd_ >= 0; }
    int openError() const { return openError_; }

    // The renderer's side. Each call returns false once the engine has closed the queue,
    // without waiting; a call may otherwise wait while the queue is full.
    // Starts the next page. False when libcups would not have written the header, and then
    // the page takes no lines. A page whose lines are not all written ends short there.
    bool StartPage(const cups_page_header2_t& header);
    // Adds one line of the page, cupsBytesPerLine bytes; false once the page has all its
    // lines (or there is no page).
    bool WriteLine(const uint8_t* line);
    // No more pages: the engine reads what is queued and then meets the end. Never waits.
    void End();

    // The engine's side: the engine has returned; the renderer's calls fail from now on and
    // a renderer waiting for room is let go.
    void Close();

    // Reading, as RasterInput reads a descriptor. A page that is not read to its end is
    // dropped by the next ReadHeader; a refused header's lines too.
    bool ReadHeader(cups_page_header2_t* header) override;
    unsigned ReadPixels(uint8_t* buf, unsigned length) override;
    bool AtEnd() const override { return atEnd_; }
    void SetIdleHandler(std::function<void()> onIdle, int wakeFd) override;

  private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;  // bytes of lines in it
    };
    // A page header (with whether a CUPS raster reader would take it) or a block of lines.
    struct Item {
        bool isHeader = false;
        bool headerRead = false;
        cups_page_header2_t header{};
        Block block;
    };

    bool Push(Item item, bool beyondLimit);
    bool FlushLines(bool beyondLimit);
    bool TakeBlock();
    bool Next();
    void Wake();

    std::function<bool()> isCancelled_;
    int eventFd_ = -1;
    int openError_ = 0;

    // Shared by both sides, under mutex_.
    std::mutex mutex_;
    std::condition_variable roomMade_;
    std::deque<Item> items_;
    std::vector<Block> spares_;  // blocks the engine has read, for the renderer to fill again
    bool ended_ = false;
    bool consumerWaiting_ = false;
    bool producerWaiting_ = false;
    std::atomic<bool> closed_{false};

    // The renderer's own: the block being filled and what its page still takes.
    Block filling_;
    uint32_t bytesPerLine_ = 0;
    uint32_t linesLeft_ = 0;

    // The engine's own: the item in hand, how far its block is read, the page's lines left to
    // read as libcups counts them.
    std::function<void()> onIdle_;
    int wakeFd_ = -1;
    Item held_;
    bool holding_ = false;
    size_t readPosition_ = 0;
    uint32_t readBytesPerLine_ = 0;
    uint32_t readLinesLeft_ = 0;
    bool atEnd_ = false;
};
