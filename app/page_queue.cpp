// The in-memory page queue between a job's renderer and its engine.
#include "app/page_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/cups_binding.h"

namespace {

// The lines of a page as libcups counts them: a planar page has a set for each color.
uint32_t PageLines(const cups_page_header2_t& header) {
    return header.cupsColorOrder == CUPS_ORDER_PLANAR ? header.cupsHeight * header.cupsNumColors
                                                      : header.cupsHeight;
}

void DrainEventFd(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

PageQueue::PageQueue(std::function<bool()> isCancelled)
    : isCancelled_(std::move(isCancelled)),
      eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      openError_(eventFd_ < 0 ? errno : 0) {}

PageQueue::~PageQueue() {
    if (eventFd_ >= 0) close(eventFd_);
}

void PageQueue::SetIdleHandler(std::function<void()> onIdle, int wakeFd) {
    onIdle_ = std::move(onIdle);
    wakeFd_ = wakeFd;
}

// Lets the engine know that the queue has something for it.
void PageQueue::Wake() {
    const uint64_t one = 1;
    while (write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Puts an item in line, waiting while the queue is full unless beyondLimit. False once the
// engine has closed the queue.
bool PageQueue::Push(Item item, bool beyondLimit) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closed_ && !beyondLimit && items_.size() >= kMaxItems) {
        producerWaiting_ = true;
        roomMade_.wait(lock);
    }
    if (closed_ || ended_) return false;
    items_.push_back(std::move(item));
    const bool wake = consumerWaiting_;
    consumerWaiting_ = false;
    lock.unlock();
    if (wake) Wake();
    return true;
}

// Hands the lines filled so far over to the engine.
bool PageQueue::FlushLines(bool beyondLimit) {
    if (filling_.size == 0) return true;
    Item item;
    item.block = std::move(filling_);
    filling_ = Block{};
    return Push(std::move(item), beyondLimit);
}

// Gives the renderer an empty block to fill: one the engine has read, else a new one.
bool PageQueue::TakeBlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spares_.empty()) {
            filling_ = std::move(spares_.back());
            spares_.pop_back();
            filling_.size = 0;
            return true;
        }
    }
    try {
        filling_.bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    filling_.size = 0;
    return true;
}

bool PageQueue::StartPage(const cups_page_header2_t& header) {
    if (closed_) return false;
    // The lines of an unfinished page go first; that page ends short where they end.
    if (!FlushLines(false)) return false;
    linesLeft_ = 0;
    const RasterHeaderPassage passage = PassRasterHeader(header);
    if (!passage.written) return false;
    Item item;
    item.isHeader = true;
    item.headerRead = passage.read;
    item.header = passage.header;
    if (!Push(std::move(item), false)) return false;
    bytesPerLine_ = passage.header.cupsBytesPerLine;
    linesLeft_ = PageLines(passage.header);
    return true;
}

bool PageQueue::WriteLine(const uint8_t* line) {
    if (closed_ || linesLeft_ == 0 || bytesPerLine_ == 0) return false;
    --linesLeft_;
    for (size_t done = 0; done < bytesPerLine_;) {
        if (!filling_.bytes && !TakeBlock()) return false;
        const size_t n = std::min<size_t>(bytesPerLine_ - done, kBlockBytes - filling_.size);
        std::memcpy(filling_.bytes.get() + filling_.size, line + done, n);
        filling_.size += n;
        done += n;
        if (filling_.size == kBlockBytes && !FlushLines(false)) return false;
    }
    // A finished page goes to the engine whole, without waiting for the next page's lines.
    return linesLeft_ != 0 || FlushLines(false);
}

void PageQueue::End() {
    if (closed_) return;
    // The last lines may go beyond the limit: the end never waits for the engine.
    FlushLines(true);
    linesLeft_ = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
    const bool wake = consumerWaiting_;
    consumerWaiting_ = false;
    lock.unlock();
    if (wake) Wake();
}

void PageQueue::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    items_.clear();
    spares_.clear();
    roomMade_.notify_all();
}

// Takes the next item in hand, giving the block read before back to the renderer. While the
// queue is empty it waits as every raster source waits (InputWait): a cancelled job whose
// renderer has been silent for a second has reached the end. False at the end.
bool PageQueue::Next() {
    if (atEnd_) return false;
    InputWait wait(onIdle_, wakeFd_, isCancelled_);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (holding_ && held_.block.bytes) spares_.push_back(std::move(held_.block));
            holding_ = false;
            held_.block = Block{};
            if (!items_.empty()) {
                held_ = std::move(items_.front());
                items_.pop_front();
                holding_ = true;
                readPosition_ = 0;
                if (producerWaiting_) {
                    producerWaiting_ = false;
                    roomMade_.notify_one();
                }
                return true;
            }
            if (ended_ || closed_) {
                atEnd_ = true;
                return false;
            }
            consumerWaiting_ = true;
        }
        if (wait.Until(eventFd_) != InputWait::Result::kReady) {
            // A cancelled job's silent renderer, or a wait that failed: nothing more comes.
            atEnd_ = true;
            return false;
        }
        DrainEventFd(eventFd_);
    }
}

bool PageQueue::ReadHeader(cups_page_header2_t* header) {
    readLinesLeft_ = 0;
    for (;;) {
        // Lines of the page before, as far as they were not read, are dropped.
        if (!(holding_ && held_.isHeader) && !Next()) break;
        if (!held_.isHeader) continue;
        holding_ = false;
        if (!held_.headerRead) break;
        *header = held_.header;
        readBytesPerLine_ = header->cupsBytesPerLine;
        readLinesLeft_ = PageLines(*header);
        return true;
    }
    std::memset(header, 0, sizeof *header);
    return false;
}

unsigned PageQueue::ReadPixels(uint8_t* buf, unsigned length) {
    if (readLinesLeft_ == 0 || readBytesPerLine_ == 0) return 0;
    // libcups counts the whole lines of each read, however the reads cut the lines.
    readLinesLeft_ -= std::min(readLinesLeft_, length / readBytesPerLine_);
    for (size_t done = 0; done < length;) {
        // The next page has begun: this one ended short.
        if (holding_ && held_.isHeader) return 0;
        if (!holding_ || readPosition_ == held_.block.size) {
            if (!Next()) return 0;
            continue;
        }
        const size_t n = std::min<size_t>(length - done, held_.block.size - readPosition_);
        std::memcpy(buf + done, held_.block.bytes.get() + readPosition_, n);
        readPosition_ += n;
        done += n;
    }
    return length;
}
