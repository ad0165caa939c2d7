// Jobs cancelled with SIGTERM as CUPS cancels them: while a page is read, while it is being
// imaged, while the filter waits for the next page, during the copies replay and during the
// manual-duplex phase. The raster comes through a pipe that is held at a page boundary until
// the signal has been sent, so that the filter is at a known place when it arrives. Every job
// ends by itself with its status, leaves no spool file, and its printer stream reads back
// up to where the cancel cut it.
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "tests/e2e/e2e_job.h"

namespace vtest::e2e {
namespace {

using vdecode::Dialect;
using Order = std::vector<std::string>;

const std::string kHeaderRead = "DEBUG: cupsRasterReadHeader2 return OK.\n";

RunOptions PipedJob(const std::string& ppd, const std::vector<RasterPage>& pages,
                    const std::string& optionsText = "") {
    RunOptions options;
    options.ppd = ppd;
    options.args.options = optionsText;
    options.stdinData = RasterBytes(pages);
    return options;
}

// A cancelled job that printed pages still ends ready, with status 0.
void ExpectReadyAfterCancel(const RunResult& result) {
    EXPECT_TRUE(result.sigtermSent) << result.Describe();
    EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
    EXPECT_FALSE(result.ErrLines().empty());
    if (!result.ErrLines().empty()) {
        EXPECT_EQ(result.ErrLines().back(), kReady);
    }
}

struct DialectCase {
    const char* name;
    Dialect dialect;
};

void PrintTo(const DialectCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelWhileReadingTest : public JobTest, public ::testing::WithParamInterface<DialectCase> {};

// SIGTERM comes when page 2 has been opened and its lines are still held back: the filter
// reads no line of it, or the first one, and stops reading. Every dialect still sends that
// page with the lines read and ends the document, so that no printer is left inside a page.
TEST_P(CancelWhileReadingTest, PageInReadingIsTheLast) {
    const Dialect dialect = GetParam().dialect;
    const std::vector<RasterPage> pages = NumberedPages(A6(), 3);
    RunOptions options = PipedJob(WritePpd({.modelName = std::string(ModelOf(dialect))}), pages);
    options.stdinHoldAt = PixelsOffset(pages, 1);
    options.sigtermOnStderr = "PAGE: 2 1\n";
    const RunResult result = RunJob(options);

    ExpectReadyAfterCancel(result);
    EXPECT_EQ(LinesStartingWith(result, "PAGE:"), (Order{"PAGE: 1 1\n", "PAGE: 2 1\n"}));
    const vdecode::DecodeResult decoded = Decode(result);
    ASSERT_EQ(decoded.pages.size(), 2u) << DecodeSummary(decoded);
    EXPECT_EQ(PageLabel(decoded.pages[0]), "1");
    EXPECT_TRUE(decoded.ok) << DecodeSummary(decoded);
    EXPECT_TRUE(EndsWith(result.out, DocumentEnd(dialect)));
    const vdecode::Page& page2 = decoded.pages[1];
    EXPECT_TRUE(page2.complete);
    if (dialect != Dialect::kPlatformM) {
        EXPECT_EQ(page2.pageNumber, 2);
    }
    // Nothing read, or the first line with its 64 black pixels of the box.
    EXPECT_TRUE(page2.markedDots == 0 || page2.markedDots == kPageNumberBoxWidth)
        << page2.markedDots << " marked dots";
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelWhileReadingTest,
                         ::testing::Values(DialectCase{"PlatformC", Dialect::kPlatformC},
                                           DialectCase{"PlatformZ", Dialect::kPlatformZ},
                                           DialectCase{"PlatformM", Dialect::kPlatformM}),
                         [](const auto& info) { return std::string(info.param.name); });

// The previous filter stops sending in the middle of page 2 and keeps its end of the pipe
// open. SIGTERM then ends the job within a second of silence: page 2 is finished with the
// lines read, the document is ended, and the filter does not wait for input that never
// comes (the stall of a minute is far beyond the runner's 20-second safety net).
TEST_P(CancelWhileReadingTest, SilentInputEndsOnCancel) {
    const Dialect dialect = GetParam().dialect;
    const std::vector<RasterPage> pages = NumberedPages(A6(), 3);
    RunOptions options = PipedJob(WritePpd({.modelName = std::string(ModelOf(dialect))}), pages);
    options.stdinStallAt = PixelsOffset(pages, 1) + 10 * pages[1].header.cupsBytesPerLine;
    options.stdinStall = std::chrono::seconds(60);
    // By then the filter has long been waiting in the middle of page 2.
    options.sigtermAfter = std::chrono::seconds(2);
    options.timeout = std::chrono::seconds(20);
    const RunResult result = RunJob(options);

    EXPECT_FALSE(result.timedOut) << "the cancelled filter waited for the silent input";
    ExpectReadyAfterCancel(result);
    const vdecode::DecodeResult decoded = Decode(result);
    EXPECT_TRUE(decoded.ok) << DecodeSummary(decoded);
    ASSERT_EQ(decoded.pages.size(), 2u) << DecodeSummary(decoded);
    EXPECT_TRUE(decoded.pages[1].complete);
    EXPECT_TRUE(EndsWith(result.out, DocumentEnd(dialect)));
}

// SIGTERM comes while page 1, a full A4 page, is being imaged (the halftoner's line comes
// when the page is screened, before it is compressed): the page is finished, the blank back
// side that duplex needs after an odd page is added, the collated copy is not made and the
// document is ended. The rest of the raster is held back until the signal has gone, so the
// filter cannot have moved on to page 2. Page 1 is gray noise, which takes the JBIG encoder
// long enough to compress that the signal always lands inside it, also on a loaded machine.
TEST_F(JobTest, CancelWhileImagingEndsAfterThatPage) {
    const LineFiller noise = [](uint32_t y, std::span<uint8_t> line) {
        uint32_t v = 2654435761u * (y + 1);
        for (uint8_t& b : line) {
            v ^= v << 13, v ^= v >> 17, v ^= v << 5;
            b = static_cast<uint8_t>(v);
        }
    };
    std::vector<RasterPage> pages = {MakePage({.numCopies = 2, .collate = true}, noise)};
    for (const RasterPage& page : NumberedPages(A6(2, true), 2)) pages.push_back(page);
    RunOptions options =
        PipedJob(WritePpd({.modelName = std::string(kModelZ)}), pages, "Duplex=DuplexNoTumble");
    options.stdinHoldAt = HeaderOffset(pages, 1);
    options.sigtermOnStderr = kOldHalftoneLine;
    const RunResult result = RunJob(options);

    ExpectReadyAfterCancel(result);
    EXPECT_EQ(LinesStartingWith(result, "PAGE:"), Order{"PAGE: 1 2\n"});
    const vdecode::DecodeResult decoded = Decode(result);
    EXPECT_TRUE(decoded.ok) << DecodeSummary(decoded);
    EXPECT_TRUE(EndsWith(result.out, DocumentEnd(Dialect::kPlatformZ)));
    ASSERT_EQ(decoded.pages.size(), 2u) << DecodeSummary(decoded);
    EXPECT_EQ(decoded.pages[0].pageNumber, 1);
    EXPECT_GT(decoded.pages[0].markedDots, 0u);
    // The blank page has page 1's size: A4 on PLATFORM_Z.
    EXPECT_EQ(PageLabel(decoded.pages[1]), "2 blank");
    EXPECT_EQ(decoded.pages[1].bitmap.width, 4736u);
    EXPECT_EQ(decoded.pages[1].bitmap.height, 6780u);
}

// SIGTERM comes while the filter waits for the header of page 2 (the raster is held back
// there, and page 1 is done long before the signal). The header is read once it arrives,
// the page is not started, and the job ends without copies and without a document end.
TEST_F(JobTest, CancelBetweenPagesEndsWithoutDocumentEnd) {
    const std::vector<RasterPage> pages = NumberedPages(A6(2, true), 2);
    RunOptions options = PipedJob(WritePpd({.modelName = std::string(kModelZ)}), pages);
    options.stdinHoldAt = HeaderOffset(pages, 1);
    options.sigtermAfter = std::chrono::milliseconds(2000);
    const RunResult result = RunJob(options);

    ExpectReadyAfterCancel(result);
    EXPECT_EQ(CountLines(result, kHeaderRead), 2u);
    EXPECT_EQ(LinesStartingWith(result, "PAGE:"), Order{"PAGE: 1 2\n"});
    const vdecode::DecodeResult decoded = Decode(result);
    EXPECT_EQ(PageOrder(decoded), Order{"1"});
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.errorOffset, result.out.size()) << DecodeSummary(decoded);
    // The stream stops with page 1's separator and formFeedCmd.
    EXPECT_TRUE(EndsWith(result.out, Hex("00 00 0B 04 18 D9")));
}

// SIGTERM comes as the last header has been looked for, when the copies replay begins. The
// replay looks at the flag after reading each block of 32768 bytes from the copies spool and
// before sending it, and before starting each copy; the document end follows. So what comes
// between the first pass and the document end is the first pass again, byte for byte, cut
// after whole copies plus whole blocks (the cut may fall inside a page: the stream then reads
// back only up to it).
TEST_F(JobTest, CancelDuringTheCopiesReplay) {
    std::vector<RasterPage> pages;
    for (int i = 0; i < 2; ++i) {
        pages.push_back(MakePage({.numCopies = 3, .collate = true}, TextLikeLines()));
    }
    RunOptions options = PipedJob(WritePpd({.modelName = std::string(kModelZ)}), pages);
    options.sigtermOnStderr = kNoMoreHeaders;
    const RunResult result = RunJob(options);

    ExpectReadyAfterCancel(result);
    EXPECT_EQ(LinesStartingWith(result, "PAGE:"), (Order{"PAGE: 1 3\n", "PAGE: 2 3\n"}));
    const Bytes documentEnd = DocumentEnd(Dialect::kPlatformZ);
    ASSERT_TRUE(EndsWith(result.out, documentEnd)) << "no document end at the end";
    const vdecode::DecodeResult decoded = Decode(result);
    ASSERT_GE(decoded.pages.size(), 2u) << DecodeSummary(decoded);
    ASSERT_TRUE(decoded.pages[0].complete && decoded.pages[1].complete) << DecodeSummary(decoded);
    EXPECT_EQ(decoded.pages[0].pageNumber, 1);
    EXPECT_EQ(decoded.pages[1].pageNumber, 2);

    // The spool holds the page data from the separator before page 1's cmdPageSpec to the
    // end of page 2.
    const size_t passStart = decoded.pages[0].offset - 2;
    const vdecode::Element& lastOfPass = decoded.elements[decoded.pages[1].lastElement];
    const size_t passEnd = lastOfPass.offset + lastOfPass.length;
    const std::string pass = result.out.substr(passStart, passEnd - passStart);
    const size_t replayed = result.out.size() - documentEnd.size() - passEnd;
    size_t same = 0;
    while (same < replayed && result.out[passEnd + same] == pass[same % pass.size()]) ++same;
    EXPECT_EQ(same, replayed) << "the replay differs from the first pass at byte " << same;
    const size_t copies = replayed / pass.size();
    const size_t rest = replayed % pass.size();
    EXPECT_LE(copies, 2u);
    EXPECT_EQ(rest % 32768, 0u) << copies << " copies and " << rest << " bytes replayed";
    EXPECT_TRUE(copies < 2 || rest == 0);
    // The pages the stream reads back are the pass and its copies in order.
    for (size_t i = 2; i < decoded.pages.size(); ++i) {
        if (decoded.pages[i].complete) {
            EXPECT_EQ(decoded.pages[i].pageNumber, static_cast<int>(i % 2 + 1));
        }
    }
    if (!decoded.ok) {
        EXPECT_NE(rest, 0u) << DecodeSummary(decoded);
    }
}

// SIGTERM comes with the operator text, as the manual-duplex phase begins. With one copy
// there is no odd-page replay to stop, and the even pages are sent whatever happens: the
// job comes out whole.
TEST_F(JobTest, CancelDuringTheManualDuplexPhaseStillSendsTheEvenPages) {
    RunOptions options =
        PipedJob(WritePpd({.modelName = std::string(kModelZ), .mDuplex = kOperatorText}),
                 NumberedPages(A6(), 5), "ManualDuplex=true");
    options.sigtermOnStderr = "INFO:" + kOperatorText + "\n";
    const RunResult result = RunJob(options);

    EXPECT_TRUE(result.sigtermSent) << result.Describe();
    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformZ);
    EXPECT_EQ(PageOrder(decoded),
              (Order{"1", "3", "5", "manualDuplexCmd", "6 blank", "4 turned", "2 turned"}));
}

}  // namespace
}  // namespace vtest::e2e
