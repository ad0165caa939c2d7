// The page loop when memory runs out in the middle of a page: allocations of the program are
// made to fail from a chosen status line on, and the printer stream must stay whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/engine.h"
#include "tests/support/filter_runner.h"
#include "tests/support/raster_writer.h"
#include "tools/decode/stream_decoder.h"

namespace {

// Allocations of at least this many bytes fail while it is not 0.
std::atomic<size_t> failFrom{0};

void* Allocate(size_t size) {
    const size_t limit = failFrom.load();
    if (limit != 0 && size >= limit) return nullptr;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// An A5 page fed long edge first is turned by a quarter before screening. When neither the
// strip-wise turn nor the whole-page turn can get its memory, the page start has already
// announced the turned page: its sheet goes out blank with the turned size, the stream stays
// whole, the next page prints, and the job reports the lost page and fails.
TEST(EngineOutOfMemory, QuarterTurnWithoutMemoryLeavesTheSheetBlank) {
    vtest::TempDir dir("velquin-alloc");
    const std::string raster = dir.File("job.ras");
    vtest::WriteRasterFile(raster, vtest::NumberedPages({.widthPt = 420, .heightPt = 595}, 2));
    const int fd = open(raster.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    std::vector<uint8_t> out;
    CallbackSink sink([&](const uint8_t* data, size_t length) -> ssize_t {
        out.insert(out.end(), data, data + length);
        return static_cast<ssize_t>(length);
    });
    std::string log;
    FrontEnd frontEnd;
    frontEnd.log = [&](const char* text) {
        log += text;
        // Page 1's gray page is held by now: what the turn asks for fails, until the page
        // has been given up.
        if (log.find("INFO: Printing page 1, 0% complete") != std::string::npos &&
            log.find("ERROR: Page 1") == std::string::npos)
            failFrom = 256 * 1024;
        else
            failFrom = 0;
    };
    PrinterDescription printer;
    printer.modelName = "Velquin RZ41 Series";
    JobArguments args{"3", "user", "a5", "1", "FeedLongEdge=true"};
    const int status = RunPrintJob(fd, sink, args, printer, frontEnd);
    failFrom = 0;
    close(fd);

    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("ERROR: Page 1: not enough memory to turn the page for long-edge feed; "
                       "its sheet is left blank.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("INFO: Ready to print."), std::string::npos);
    const vdecode::DecodeResult decoded = vdecode::DecodeStream(out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pages.size(), 2u);
    // Both sheets have the turned size of A5 on PLATFORM_Z (4736 x 3264); the first is blank.
    for (const vdecode::Page& page : decoded.pages) {
        EXPECT_TRUE(page.complete);
        EXPECT_EQ(page.bitmap.width, 4736u);
        EXPECT_EQ(page.bitmap.height, 3264u);
    }
    EXPECT_EQ(decoded.pages[0].markedDots, 0u);
    EXPECT_EQ(decoded.pages[1].markedDots, vtest::PageNumberMarkedDots(2));
}

}  // namespace
