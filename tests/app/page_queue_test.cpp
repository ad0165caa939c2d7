// The page queue between a job's renderer and its engine: what the engine reads from it is
// what it read from CUPS raster through a pipe (libcups writing, RasterInput reading), the
// renderer waits while the queue is full, fails at once once the engine has gone, and a
// cancelled job's silent renderer ends the input.
#include "app/page_queue.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cups_binding.h"
#include "tests/support/raster_writer.h"

namespace {

cups_page_header2_t GrayHeader(uint32_t bytesPerLine, uint32_t lines) {
    vtest::PageSpec page;
    page.cupsWidth = bytesPerLine;
    page.cupsHeight = lines;
    return vtest::MakeGrayHeader(page);
}

// A byte of line y of a page, so that a line out of place or out of order shows.
uint8_t PatternByte(int page, uint32_t y, size_t x) {
    return static_cast<uint8_t>(page * 31 + y * 7 + x);
}

// A page as the renderer sends it: its header and how many lines it writes.
struct RenderedPage {
    cups_page_header2_t header;
    uint32_t linesWritten;
};

// The renderer's calls, on the queue or on libcups writing into a pipe.
struct PageWriter {
    virtual ~PageWriter() = default;
    virtual bool StartPage(const cups_page_header2_t& header) = 0;
    virtual bool WriteLine(const uint8_t* line, unsigned length) = 0;
    virtual void End() = 0;
};

struct QueueWriter : PageWriter {
    explicit QueueWriter(PageQueue& q) : queue(q) {}
    bool StartPage(const cups_page_header2_t& header) override { return queue.StartPage(header); }
    bool WriteLine(const uint8_t* line, unsigned) override { return queue.WriteLine(line); }
    void End() override { queue.End(); }
    PageQueue& queue;
};

struct PipeWriter : PageWriter {
    explicit PipeWriter(int f) : fd(f), raster(cupsRasterOpen(f, CUPS_RASTER_WRITE)) {}
    bool StartPage(const cups_page_header2_t& header) override {
        cups_page_header2_t copy = header;
        return cupsRasterWriteHeader2(raster, &copy) != 0;
    }
    bool WriteLine(const uint8_t* line, unsigned length) override {
        return cupsRasterWritePixels(raster, const_cast<uint8_t*>(line), length) == length;
    }
    void End() override {
        cupsRasterClose(raster);
        close(fd);
    }
    int fd;
    cups_raster_t* raster;
};

// Sends the pages; returns the results of the calls, one letter each.
std::string Render(PageWriter& writer, const std::vector<RenderedPage>& pages) {
    std::string results;
    std::vector<uint8_t> line;
    for (size_t p = 0; p < pages.size(); ++p) {
        const cups_page_header2_t& h = pages[p].header;
        results += writer.StartPage(h) ? 'S' : 's';
        line.resize(h.cupsBytesPerLine);
        for (uint32_t y = 0; y < pages[p].linesWritten; ++y) {
            for (size_t x = 0; x < line.size(); ++x) line[x] = PatternByte(int(p), y, x);
            results += writer.WriteLine(line.data(), h.cupsBytesPerLine) ? 'L' : 'l';
        }
    }
    writer.End();
    return results;
}

// Reads every page as the engine does, in reads of up to `piece` bytes, and writes down what
// each call gave: header bytes, bytes read with their sum, the end.
std::vector<std::string> ReadAll(RasterSource& source, size_t piece) {
    std::vector<std::string> trace;
    std::vector<uint8_t> buf(piece);
    for (int refused = 0; refused < 10;) {
        cups_page_header2_t h;
        if (!source.ReadHeader(&h)) {
            trace.push_back(source.AtEnd() ? "end" : "refused");
            if (source.AtEnd()) break;
            ++refused;
            continue;
        }
        trace.emplace_back(reinterpret_cast<const char*>(&h), sizeof h);
        uint64_t left = uint64_t(h.cupsBytesPerLine) * h.cupsHeight;
        while (left > 0) {
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(left, piece));
            const unsigned got = source.ReadPixels(buf.data(), n);
            uint64_t sum = 0;
            for (unsigned i = 0; i < got; ++i) sum = sum * 131 + buf[i];
            trace.push_back(std::to_string(got) + ":" + std::to_string(sum));
            if (got == 0) break;
            left -= got;
        }
    }
    return trace;
}

struct Passage {
    std::string rendered;
    std::vector<std::string> read;
};

Passage ThroughPipe(const std::vector<RenderedPage>& pages, size_t piece) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Passage out;
    std::thread renderer([&] {
        PipeWriter writer(fds[1]);
        out.rendered = Render(writer, pages);
    });
    {
        RasterInput input(fds[0], {});
        out.read = ReadAll(input, piece);
    }
    close(fds[0]);
    renderer.join();
    return out;
}

Passage ThroughQueue(const std::vector<RenderedPage>& pages, size_t piece) {
    PageQueue queue({});
    EXPECT_TRUE(queue.Usable());
    Passage out;
    std::thread renderer([&] {
        QueueWriter writer(queue);
        out.rendered = Render(writer, pages);
    });
    out.read = ReadAll(queue, piece);
    queue.Close();
    renderer.join();
    return out;
}

cups_page_header2_t With(cups_page_header2_t h, void (*change)(cups_page_header2_t&)) {
    change(h);
    return h;
}

struct PipeCase {
    const char* name;
    std::vector<RenderedPage> pages;
    size_t piece;  // 0: a line
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.name;
}

class PageQueueLikePipe : public testing::TestWithParam<PipeCase> {};

TEST_P(PageQueueLikePipe, GivesWhatThePipeGave) {
    const PipeCase& c = GetParam();
    const size_t piece =
        c.piece ? c.piece : (c.pages.empty() ? 64 : c.pages[0].header.cupsBytesPerLine);
    const Passage pipe = ThroughPipe(c.pages, std::max<size_t>(piece, 1));
    const Passage queue = ThroughQueue(c.pages, std::max<size_t>(piece, 1));
    EXPECT_EQ(queue.rendered, pipe.rendered);
    ASSERT_EQ(queue.read.size(), pipe.read.size());
    for (size_t i = 0; i < pipe.read.size(); ++i) EXPECT_EQ(queue.read[i], pipe.read[i]) << i;
}

const cups_page_header2_t kA4Line = GrayHeader(4960, 200);

INSTANTIATE_TEST_SUITE_P(
    Pages, PageQueueLikePipe,
    testing::Values(
        PipeCase{"OneSmallPage", {{GrayHeader(64, 3), 3}}, 0},
        PipeCase{"PagesAcrossBlocks", {{kA4Line, 200}, {kA4Line, 200}, {kA4Line, 200}}, 0},
        PipeCase{"ReadIn64KiBPieces", {{kA4Line, 200}, {GrayHeader(100, 9), 9}}, 65536},
        PipeCase{"LineWiderThanABlock", {{GrayHeader(300000, 3), 3}}, 0},
        PipeCase{"PageCutShort", {{kA4Line, 200}, {kA4Line, 57}}, 0},
        PipeCase{"PageCutAtItsHeader", {{GrayHeader(64, 10), 0}}, 0}, PipeCase{"NoPages", {}, 0},
        PipeCase{"MoreLinesThanThePage", {{GrayHeader(64, 3), 5}}, 0},
        PipeCase{
            "NumColorsCompleted",
            {{With(GrayHeader(64, 2), [](cups_page_header2_t& h) { h.cupsNumColors = 0; }), 2}},
            0},
        PipeCase{"HeaderWithoutLinesRefused", {{GrayHeader(64, 0), 0}}, 0},
        PipeCase{
            "PixelSizeNotDividingTheLineRefused",
            {{With(GrayHeader(101, 2),
                   [](cups_page_header2_t& h) { h.cupsBitsPerPixel = h.cupsBitsPerColor = 16; }),
              0}},
            0},
        PipeCase{"UnknownColorSpaceNotWritten",
                 {{With(GrayHeader(64, 2),
                        [](cups_page_header2_t& h) {
                            h.cupsNumColors = 0;
                            h.cupsColorSpace = static_cast<cups_cspace_t>(99);
                        }),
                   2}},
                 0}),
    [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

// Reads one line of the page into line; true when the whole line came.
bool ReadLine(PageQueue& queue, std::vector<uint8_t>& line) {
    return queue.ReadPixels(line.data(), static_cast<unsigned>(line.size())) == line.size();
}

bool IsPatternLine(const std::vector<uint8_t>& line, int page, uint32_t y) {
    for (size_t x = 0; x < line.size(); ++x)
        if (line[x] != PatternByte(page, y, x)) return false;
    return true;
}

// A renderer that starts the next page before the last one has all its lines: that page ends
// short, and the next one follows whole.
TEST(PageQueue, UnfinishedPageEndsShortBeforeTheNext) {
    PageQueue queue({});
    const cups_page_header2_t h = GrayHeader(64, 10);
    std::thread renderer([&] {
        std::vector<uint8_t> line(64);
        for (int page = 0; page < 2; ++page) {
            queue.StartPage(h);
            for (uint32_t y = 0; y < (page == 0 ? 4u : 10u); ++y) {
                for (size_t x = 0; x < line.size(); ++x) line[x] = PatternByte(page, y, x);
                queue.WriteLine(line.data());
            }
        }
        queue.End();
    });
    cups_page_header2_t got;
    std::vector<uint8_t> line(64);
    ASSERT_TRUE(queue.ReadHeader(&got));
    for (uint32_t y = 0; y < 4; ++y) {
        ASSERT_TRUE(ReadLine(queue, line));
        EXPECT_TRUE(IsPatternLine(line, 0, y)) << y;
    }
    EXPECT_FALSE(ReadLine(queue, line));
    EXPECT_FALSE(queue.AtEnd());
    ASSERT_TRUE(queue.ReadHeader(&got));
    for (uint32_t y = 0; y < 10; ++y) {
        ASSERT_TRUE(ReadLine(queue, line));
        EXPECT_TRUE(IsPatternLine(line, 1, y)) << y;
    }
    EXPECT_FALSE(queue.ReadHeader(&got));
    EXPECT_TRUE(queue.AtEnd());
    queue.Close();
    renderer.join();
}

// The engine stops reading a page (a skipped page cut short by a cancel): the next header
// read passes over the rest of its lines.
TEST(PageQueue, RestOfAPageNotReadIsDropped) {
    PageQueue queue({});
    std::thread renderer([&] {
        std::vector<uint8_t> line(kA4Line.cupsBytesPerLine, 0);
        for (int page = 0; page < 2; ++page) {
            queue.StartPage(kA4Line);
            for (uint32_t y = 0; y < kA4Line.cupsHeight; ++y) {
                for (size_t x = 0; x < line.size(); ++x) line[x] = PatternByte(page, y, x);
                queue.WriteLine(line.data());
            }
        }
        queue.End();
    });
    cups_page_header2_t got;
    std::vector<uint8_t> line(kA4Line.cupsBytesPerLine);
    ASSERT_TRUE(queue.ReadHeader(&got));
    ASSERT_TRUE(ReadLine(queue, line));
    ASSERT_TRUE(queue.ReadHeader(&got));
    ASSERT_TRUE(ReadLine(queue, line));
    EXPECT_TRUE(IsPatternLine(line, 1, 0));
    queue.Close();
    renderer.join();
}

// Bytes the renderer may be ahead of the engine: the queue's blocks, the one being filled,
// the one the engine reads and a line.
constexpr uint64_t kMostAhead = (PageQueue::kMaxItems + 2) * PageQueue::kBlockBytes + 4960;

// A renderer of a long page, counting the bytes of the lines the queue took.
struct LongPageRenderer {
    explicit LongPageRenderer(PageQueue& queue) : thread([this, &queue] { Run(queue); }) {}
    void Run(PageQueue& queue) {
        const cups_page_header2_t h = GrayHeader(4960, 7000);
        std::vector<uint8_t> line(h.cupsBytesPerLine);
        if (!queue.StartPage(h)) return;
        for (uint32_t y = 0; y < h.cupsHeight; ++y) {
            for (size_t x = 0; x < line.size(); ++x) line[x] = PatternByte(0, y, x);
            if (!queue.WriteLine(line.data())) {
                refused = true;
                return;
            }
            written += line.size();
        }
        queue.End();
    }
    std::atomic<uint64_t> written{0};
    std::atomic<bool> refused{false};
    std::thread thread;
};

template <typename Condition>
bool WaitFor(Condition done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A 35 MB page through a queue of about 2 MB: the renderer waits while the engine does not
// read, and stays within the bound while it reads; every line arrives in order.
TEST(PageQueue, RendererWaitsWhileTheQueueIsFull) {
    PageQueue queue({});
    LongPageRenderer renderer(queue);
    ASSERT_TRUE(WaitFor([&] { return renderer.written >= PageQueue::kMaxItems * 200000; }));
    // Time for a renderer that did not wait to run far beyond the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(renderer.written.load(), kMostAhead);

    cups_page_header2_t got;
    ASSERT_TRUE(queue.ReadHeader(&got));
    std::vector<uint8_t> line(got.cupsBytesPerLine);
    uint64_t read = 0;
    for (uint32_t y = 0; y < got.cupsHeight; ++y) {
        ASSERT_TRUE(ReadLine(queue, line)) << y;
        ASSERT_TRUE(IsPatternLine(line, 0, y)) << y;
        read += line.size();
        ASSERT_LE(renderer.written.load(), read + kMostAhead) << y;
    }
    EXPECT_FALSE(queue.ReadHeader(&got));
    EXPECT_TRUE(queue.AtEnd());
    queue.Close();
    renderer.thread.join();
    EXPECT_FALSE(renderer.refused);
}

// The engine returns while the renderer waits for room: the renderer is let go, and every
// later call fails without waiting.
TEST(PageQueue, RendererFailsOnceTheEngineHasGone) {
    PageQueue queue({});
    LongPageRenderer renderer(queue);
    ASSERT_TRUE(WaitFor([&] { return renderer.written >= PageQueue::kMaxItems * 200000; }));
    queue.Close();
    renderer.thread.join();
    EXPECT_TRUE(renderer.refused);
    std::vector<uint8_t> line(64, 255);
    EXPECT_FALSE(queue.StartPage(GrayHeader(64, 2)));
    EXPECT_FALSE(queue.WriteLine(line.data()));
    queue.End();
}

// A cancelled job whose renderer stays silent mid-page: after a second without lines the
// input counts as ended, the page reads short and no further page comes.
TEST(PageQueue, CancelledJobsSilentRendererEndsTheInput) {
    std::atomic<bool> cancelled{false};
    PageQueue queue([&] { return cancelled.load(); });
    const cups_page_header2_t h = GrayHeader(64, 10);
    std::vector<uint8_t> line(64, 7);
    ASSERT_TRUE(queue.StartPage(h));
    ASSERT_TRUE(queue.WriteLine(line.data()));
    cups_page_header2_t got;
    std::thread engine([&] {
        ASSERT_TRUE(queue.ReadHeader(&got));
        std::vector<uint8_t> in(64);
        EXPECT_FALSE(ReadLine(queue, in));
        EXPECT_TRUE(queue.AtEnd());
        EXPECT_FALSE(queue.ReadHeader(&got));
    });
    cancelled = true;
    engine.join();
    queue.Close();
}

// While the engine waits for lines it runs its idle handler, at once and again each time its
// wake-up descriptor is signalled; lines that come then are read.
TEST(PageQueue, WaitingEngineRunsItsIdleHandler) {
    PageQueue queue({});
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    std::mutex mutex;
    std::condition_variable changed;
    int idleCalls = 0;
    queue.SetIdleHandler(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++idleCalls;
            changed.notify_all();
        },
        wake);
    cups_page_header2_t got;
    bool read = false;
    std::thread engine([&] { read = queue.ReadHeader(&got); });
    auto waitForCalls = [&](int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return idleCalls >= n; });
    };
    ASSERT_TRUE(waitForCalls(1));
    const uint64_t one = 1;
    ASSERT_EQ(write(wake, &one, sizeof one), ssize_t(sizeof one));
    ASSERT_TRUE(waitForCalls(2));
    ASSERT_TRUE(queue.StartPage(GrayHeader(64, 1)));
    engine.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(got.cupsHeight, 1u);
    queue.End();
    queue.Close();
    close(wake);
}

}  // namespace
