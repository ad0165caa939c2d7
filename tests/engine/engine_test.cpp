// The job engine run in-process: jobs of every kind at once on threads of one process give
// each the output and status lines it gives alone, and a front end can keep a slow job's
// printer connection alive from a timer thread.
#include "engine/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/filter_runner.h"
#include "tests/support/raster_writer.h"
#include "tools/decode/stream_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vtest::MakePage;
using vtest::NumberedPages;
using vtest::PageSpec;
using vtest::RasterPage;

constexpr char kOperatorText[] = "Turn the stack over and press the button.";

PrinterDescription Printer(const char* model, bool manualDuplex = false) {
    PrinterDescription printer;
    printer.modelName = model;
    // The RZ90 Plus is not in the model table; its PPD names the dialect.
    if (std::string(model) == "Velquin RZ90 Plus Series") printer.platForm = "PLATFORM_Z";
    if (manualDuplex) {
        printer.supportManualDuplex = "TRUE";
        printer.mDuplex = kOperatorText;
    }
    return printer;
}

struct JobCase {
    const char* name;
    PrinterDescription printer;
    std::string options;
    std::vector<RasterPage> pages;
    size_t sinkRoom = SIZE_MAX;  // the printer connection fails after this many bytes
    // The job is cancelled once this page has started; it runs on its own thread alone, so
    // that the status line the cancel waits for comes at the same point of the raster (with
    // workers it may wait behind the page before).
    int cancelAtPage = 0;
};

struct JobResult {
    Bytes out;
    std::string log;
    int status = -1;
};

// The time in the PLATFORM_Z prologue moves with the clock; everything else must match.
void MaskJobTime(Bytes& out) {
    static const std::string kPrefix = "@PJL JOBTIME=";
    auto at = std::search(out.begin(), out.end(), kPrefix.begin(), kPrefix.end());
    for (at += at == out.end() ? 0 : kPrefix.size(); at != out.end() && *at != '\r'; ++at)
        *at = 'X';
}

JobResult RunCase(const JobCase& c, const std::string& rasterPath) {
    JobResult result;
    const int fd = open(rasterPath.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << rasterPath;
    size_t room = c.sinkRoom;
    CallbackSink sink([&](const uint8_t* data, size_t length) -> ssize_t {
        if (room == 0) {
            errno = EIO;
            return -1;
        }
        const size_t n = std::min(length, room);
        if (c.sinkRoom != SIZE_MAX) room -= n;
        result.out.insert(result.out.end(), data, data + n);
        return static_cast<ssize_t>(n);
    });
    std::atomic<bool> cancelled{false};
    const std::string cancelLine = "PAGE: " + std::to_string(c.cancelAtPage) + " ";
    FrontEnd frontEnd;
    frontEnd.log = [&](const char* text) {
        result.log += text;
        if (c.cancelAtPage > 0 && result.log.find(cancelLine) != std::string::npos)
            cancelled = true;
    };
    frontEnd.isCancelled = [&] { return cancelled.load(); };
    frontEnd.manualDuplexWait = [] {};
    if (c.cancelAtPage > 0) frontEnd.maxThreads = 1;
    JobArguments args{"7", "user", c.name, "1", c.options};
    result.status = RunPrintJob(fd, sink, args, c.printer, frontEnd);
    close(fd);
    MaskJobTime(result.out);
    return result;
}

const PageSpec kA6{.widthPt = 298, .heightPt = 420};

std::vector<JobCase> Cases() {
    PageSpec collated = kA6;
    collated.numCopies = 3;
    collated.collate = true;
    PageSpec duplex = kA6;
    duplex.duplex = true;
    PageSpec fine = kA6;
    fine.xDpi = fine.yDpi = 1200;
    PageSpec a5 = {.widthPt = 420, .heightPt = 595};
    return {
        {"C plain", Printer("Velquin LA31 Series"), "", NumberedPages(kA6, 3)},
        {"Z plain", Printer("Velquin RZ41 Series"), "", NumberedPages(kA6, 3)},
        {"M plain", Printer("Velquin TM10 Series"), "", NumberedPages(kA6, 3)},
        {"C collated copies", Printer("Velquin LA31 Series"), "Collate=true",
         NumberedPages(collated, 2)},
        {"M collated copies", Printer("Velquin TM10 Series"), "Collate=true",
         NumberedPages(collated, 2)},
        {"Z manual duplex", Printer("Velquin RZ41 Series", true), "Duplex=DuplexTumble",
         NumberedPages(duplex, 5)},
        {"C manual duplex collated", Printer("Velquin LA31 Series", true),
         "ManualDuplex=true Collate=true", NumberedPages(collated, 4)},
        {"C automatic duplex", Printer("Velquin LA31 Series"), "Duplex=DuplexNoTumble",
         NumberedPages(duplex, 3)},
        {"Z new halftone, long edge", Printer("Velquin RZ90 Plus Series"), "FeedLongEdge=true",
         NumberedPages(a5, 2)},
        {"M 2-bit", Printer("Velquin TM10 Series"), "DPI1200=true", NumberedPages(fine, 2)},
        {"C cancelled", Printer("Velquin LA31 Series"), "", NumberedPages(kA6, 4), SIZE_MAX, 2},
        {"Z failing printer", Printer("Velquin RZ41 Series"), "", NumberedPages(kA6, 3), 3000},
    };
}

// Writes bytes from offset `from` to the end into fd (a pipe to the job), then closes it.
void WriteRestAndClose(int fd, const std::string& bytes, size_t from) {
    while (from < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + from, bytes.size() - from);
        if (n <= 0) break;
        from += size_t(n);
    }
    close(fd);
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cases_ = Cases();
        for (const JobCase& c : cases_) {
            paths_.push_back(dir_.File(std::to_string(paths_.size()) + ".ras"));
            vtest::WriteRasterFile(paths_.back(), c.pages);
        }
    }
    vtest::TempDir dir_{"velquin-engine"};
    std::vector<JobCase> cases_;
    std::vector<std::string> paths_;
};

TEST_F(EngineTest, JobsAtOnceGiveWhatEachGivesAlone) {
    std::vector<JobResult> alone;
    for (size_t i = 0; i < cases_.size(); ++i) alone.push_back(RunCase(cases_[i], paths_[i]));

    // What each lone job did is what it should do.
    for (size_t i = 0; i < cases_.size(); ++i) {
        const JobCase& c = cases_[i];
        const vdecode::DecodeResult decoded = vdecode::DecodeStream(alone[i].out);
        if (c.sinkRoom != SIZE_MAX) {
            EXPECT_EQ(alone[i].status, 1) << c.name;
            EXPECT_EQ(alone[i].out.size(), c.sinkRoom) << c.name;
            EXPECT_NE(alone[i].log.find("ERROR: Writing to the printer failed"), std::string::npos)
                << alone[i].log;
            continue;
        }
        EXPECT_EQ(alone[i].status, 0) << c.name << "\n" << alone[i].log;
        EXPECT_TRUE(decoded.ok) << c.name;
        EXPECT_NE(alone[i].log.find("INFO: Ready to print.\n"), std::string::npos) << c.name;
        if (c.cancelAtPage) {
            EXPECT_EQ(decoded.pages.size(), size_t(c.cancelAtPage)) << c.name;
        }
    }

    // Twice over, every job on a thread of its own, all at once.
    for (int round = 0; round < 2; ++round) {
        std::vector<JobResult> together(cases_.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < cases_.size(); ++i)
            threads.emplace_back([&, i] { together[i] = RunCase(cases_[i], paths_[i]); });
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < cases_.size(); ++i) {
            EXPECT_EQ(together[i].status, alone[i].status) << cases_[i].name;
            EXPECT_EQ(together[i].log, alone[i].log) << cases_[i].name;
            EXPECT_TRUE(together[i].out == alone[i].out)
                << cases_[i].name << ": the stream differs";
        }
    }
}

// A job whose raster stops coming for a while is kept alive by a timer thread of the front
// end: its filler pairs come between the stream operations, and the stream is the lone job's
// with those pairs added.
TEST_F(EngineTest, TimerThreadKeepsASlowJobAlive) {
    const JobCase& c = cases_[0];  // PLATFORM_C, three pages
    const JobResult reference = RunCase(c, paths_[0]);
    const std::string raster = vtest::ReadFileBytes(paths_[0]);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread sender([&] {
        // Half of the stream, a pause of 1.5 s inside the first page, then the rest.
        const size_t half = raster.size() / 6;
        EXPECT_EQ(write(fds[1], raster.data(), half), ssize_t(half));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        WriteRestAndClose(fds[1], raster, half);
    });

    Bytes out;
    std::mutex outMutex;
    CallbackSink sink([&](const uint8_t* data, size_t length) -> ssize_t {
        std::lock_guard<std::mutex> lock(outMutex);
        out.insert(out.end(), data, data + length);
        return static_cast<ssize_t>(length);
    });
    std::atomic<bool> stop{false};
    std::atomic<int> pairs{0};
    std::thread timer;
    FrontEnd frontEnd;
    std::string log;
    frontEnd.log = [&](const char* text) { log += text; };
    frontEnd.startKeepAlive = [&](OutputChannel& channel) {
        timer = std::thread([&] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (channel.SendKeepAlive()) ++pairs;
            }
        });
    };
    frontEnd.stopKeepAlive = [&] {
        stop = true;
        timer.join();
    };
    JobArguments args{"7", "user", c.name, "1", c.options};
    EXPECT_EQ(RunPrintJob(fds[0], sink, args, c.printer, frontEnd), 0) << log;
    sender.join();
    close(fds[0]);
    MaskJobTime(out);

    EXPECT_GE(pairs.load(), 5);
    EXPECT_EQ(out.size(), reference.out.size() + 2 * size_t(pairs.load()));
    const vdecode::DecodeResult decoded = vdecode::DecodeStream(out);
    const vdecode::DecodeResult expected = vdecode::DecodeStream(reference.out);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.pages.size(), expected.pages.size());
    for (size_t i = 0; i < decoded.pages.size(); ++i)
        EXPECT_EQ(decoded.pages[i].bitmap.data, expected.pages[i].bitmap.data) << "page " << i;
    // Taking the pairs out gives the lone job's stream: no pair landed inside a command.
    size_t extra = 0;
    for (const vdecode::Element& e : decoded.elements)
        if (e.kind == vdecode::ElementKind::kSeparator) ++extra;
    for (const vdecode::Element& e : expected.elements)
        if (e.kind == vdecode::ElementKind::kSeparator) --extra;
    EXPECT_EQ(extra, size_t(pairs.load()));
}

// The raster stops after page 2, with nothing of page 3, until pages 1 and 2 have gone out
// to the printer: a job waiting for its input sends each page as its compression ends,
// without more input to wake it. Then the rest comes, and the job is the lone job's.
TEST_F(EngineTest, PagesReadGoOutWhileTheRasterIsSilent) {
    for (size_t i : {size_t{0}, size_t{1}}) {  // PLATFORM_C and PLATFORM_Z, three pages each
        const JobCase& c = cases_[i];
        const JobResult reference = RunCase(c, paths_[i]);
        const vdecode::DecodeResult decoded = vdecode::DecodeStream(reference.out);
        ASSERT_TRUE(decoded.ok) << c.name;
        size_t twoPagesOut = 0;  // the printer stream up to the end of page 2
        for (const vdecode::Element& e : decoded.elements)
            if (e.page == 1) twoPagesOut = std::max(twoPagesOut, e.offset + e.length);
        ASSERT_GT(twoPagesOut, 0u) << c.name;
        const std::string raster = vtest::ReadFileBytes(paths_[i]);
        const size_t cut = vtest::RasterBytes(std::span(c.pages).first(2)).size();

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::mutex outMutex;
        std::condition_variable wrote;
        Bytes out;
        bool sentBeforeTheRest = false;
        std::thread sender([&] {
            EXPECT_EQ(write(fds[1], raster.data(), cut), ssize_t(cut));
            {
                std::unique_lock<std::mutex> lock(outMutex);
                sentBeforeTheRest = wrote.wait_for(lock, std::chrono::seconds(60),
                                                   [&] { return out.size() >= twoPagesOut; });
            }
            WriteRestAndClose(fds[1], raster, cut);
        });

        CallbackSink sink([&](const uint8_t* data, size_t length) -> ssize_t {
            std::lock_guard<std::mutex> lock(outMutex);
            out.insert(out.end(), data, data + length);
            wrote.notify_all();
            return static_cast<ssize_t>(length);
        });
        FrontEnd frontEnd;
        std::string log;
        frontEnd.log = [&](const char* text) { log += text; };
        JobArguments args{"7", "user", c.name, "1", c.options};
        const int status = RunPrintJob(fds[0], sink, args, c.printer, frontEnd);
        sender.join();
        close(fds[0]);
        MaskJobTime(out);
        EXPECT_EQ(status, 0) << c.name << "\n" << log;
        EXPECT_TRUE(sentBeforeTheRest) << c.name << ": pages 1 and 2 waited for more raster";
        EXPECT_EQ(log, reference.log) << c.name;
        EXPECT_TRUE(out == reference.out) << c.name << ": the stream differs";
    }
}

}  // namespace
