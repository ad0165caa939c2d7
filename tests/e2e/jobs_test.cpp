// Whole jobs across pages: collated copies replayed from the copies spool, copies made by the
// printer, manual duplex (odd pages, the operator pause, even pages backwards, the blank page
// that evens the count), automatic duplex turned into manual duplex on PLATFORM_Z, and
// automatic duplex with its blank page and machine duplex commands. Every page shows its
// number in a box (PageNumberLines), so the order of the pages is read off the pictures.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_job.h"

namespace vtest::e2e {
namespace {

using vdecode::Dialect;
using Order = std::vector<std::string>;

// Watches a folder while a job runs and keeps the name of every file made in it. The kernel
// queues the creations (inotify), so a spool that lives only a moment is seen however late
// the test gets to look.
class FolderWatch {
  public:
    explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << "inotify_init1";
        if (fd_ < 0) return;
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0) << folder;
    }
    ~FolderWatch() {
        if (fd_ >= 0) close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The names created since the watch began.
    std::set<std::string> Stop() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = fd_ >= 0 ? read(fd_, buffer, sizeof buffer) : -1;
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) seen_.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen_;
    }

  private:
    int fd_;
    std::set<std::string> seen_;
};

// The job flags of cmdJobSpec (PLATFORM_C and PLATFORM_Z), or -1.
int64_t JobFlags(const vdecode::DecodeResult& decoded) {
    for (const vdecode::Element& e : decoded.elements) {
        if (e.name == "cmdJobSpec") return e.Value("flags").value_or(-1);
    }
    return -1;
}

std::vector<int> CopiesOfPages(const vdecode::DecodeResult& decoded) {
    std::vector<int> copies;
    for (const vdecode::Page& page : decoded.pages) copies.push_back(page.copies);
    return copies;
}

// The stripe height of every page's cmdRasterImage (PLATFORM_C).
std::vector<int64_t> StripeLines(const vdecode::DecodeResult& decoded) {
    std::vector<int64_t> stripes;
    for (const vdecode::Element& e : decoded.elements) {
        if (e.name == "cmdRasterImage") stripes.push_back(e.Value("stripeLines").value_or(-1));
    }
    return stripes;
}

// The name of the element right before the first one called `name`, or "".
std::string NameBefore(const vdecode::DecodeResult& decoded, const std::string& name) {
    for (size_t i = 1; i < decoded.elements.size(); ++i) {
        if (decoded.elements[i].name == name) return decoded.elements[i - 1].name;
    }
    return "";
}

// The operator text comes once, after the last page was read and before the final line.
void ExpectOperatorLine(const RunResult& result) {
    const std::string line = "INFO:" + kOperatorText + "\n";
    const std::vector<std::string> lines = result.ErrLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << result.err;
    const auto info = std::find(lines.begin(), lines.end(), line);
    const auto lastPage = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
                              return l.starts_with("PAGE:");
                          }).base();
    EXPECT_TRUE(lastPage <= info && info != lines.end() && info + 1 < lines.end())
        << "the operator text is not between the last page and the final line";
}

// ---- copies --------------------------------------------------------------------------------

struct CopiesCase {
    const char* name;
    Dialect dialect;
    bool collate;
};

void PrintTo(const CopiesCase& c, std::ostream* os) {
    *os << c.name;
}

class CopiesTest : public JobTest, public ::testing::WithParamInterface<CopiesCase> {};

// Two pages, 3 copies in the raster header. Collated, the printer is told 1 copy and the
// pages come three times from the copies spool; uncollated, each page start asks for 3
// copies and nothing is spooled at all (a watch on TMPDIR sees no file while the job runs).
// The copies argument plays no part.
TEST_P(CopiesTest, CollatedFromTheSpoolElseByThePrinter) {
    const CopiesCase& c = GetParam();
    TempDir spoolDir("velquin-spool");
    RunOptions options = Job(WritePpd({.modelName = std::string(ModelOf(c.dialect))}),
                             WriteRaster(NumberedPages(A6(3, c.collate), 2)));
    options.args.copies = "7";
    options.tmpDir = spoolDir.path();
    FolderWatch watch(spoolDir.path());
    const RunResult result = RunJob(options);
    const std::set<std::string> spooled = watch.Stop();

    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, c.dialect);
    EXPECT_EQ(LinesStartingWith(result, "PAGE:"), (Order{"PAGE: 1 3\n", "PAGE: 2 3\n"}));
    if (c.collate) {
        EXPECT_EQ(PageOrder(decoded), (Order{"1", "2", "1", "2", "1", "2"}));
        EXPECT_EQ(CopiesOfPages(decoded), std::vector<int>(6, 1));
        EXPECT_EQ(spooled.size(), 1u) << "the copies spool was not seen while the job ran";
    } else {
        EXPECT_EQ(PageOrder(decoded), (Order{"1", "2"}));
        EXPECT_EQ(CopiesOfPages(decoded), (std::vector<int>{3, 3}));
        EXPECT_EQ(spooled, std::set<std::string>{}) << "a spool file was made";
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, CopiesTest,
                         ::testing::Values(CopiesCase{"CollatedC", Dialect::kPlatformC, true},
                                           CopiesCase{"UncollatedC", Dialect::kPlatformC, false},
                                           CopiesCase{"CollatedZ", Dialect::kPlatformZ, true},
                                           CopiesCase{"UncollatedZ", Dialect::kPlatformZ, false},
                                           CopiesCase{"CollatedM", Dialect::kPlatformM, true},
                                           CopiesCase{"UncollatedM", Dialect::kPlatformM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The raster filters of cups-filters drop the raster's Collate flag when the printer is to
// make the copies; the job's Collate option then asks for collated copies, which the filter
// makes from its copies spool.
TEST_F(JobTest, CollateOptionCollatesWhenTheRasterLostTheFlag) {
    const RunResult result =
        RunJob(Job(WritePpd({.modelName = std::string(kModelZ)}),
                   WriteRaster(NumberedPages(A6(3, false), 2)), "Collate=true"));
    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformZ);
    EXPECT_EQ(PageOrder(decoded), (Order{"1", "2", "1", "2", "1", "2"}));
    EXPECT_EQ(CopiesOfPages(decoded), (std::vector<int>(6, 1)));
}

// ---- manual duplex on PLATFORM_Z -----------------------------------------------------------

struct ManualDuplexCase {
    const char* name;
    uint32_t pages;
    uint32_t copies;          // collated when 2 or more
    const char* outputOrder;  // the option's text: only "true" sets it
    Order order;
    size_t spools;  // spool files made: the even pages', and for collated copies the odd
                    // pages' and the copies'
};

void PrintTo(const ManualDuplexCase& c, std::ostream* os) {
    *os << c.name;
}

class ManualDuplexTest : public JobTest, public ::testing::WithParamInterface<ManualDuplexCase> {};

// The odd pages go out while the job is read, the even pages wait in their spool and follow
// the pause command last first. PLATFORM_Z prints the back sides turned (even pages by half
// a turn), and an odd count gets a blank page 6 before or after the even pages as outputorder
// says. Collated copies repeat the odd pages before the pause and the even pages after it.
TEST_P(ManualDuplexTest, OddPagesThenPauseThenEvenPagesBackwards) {
    const ManualDuplexCase& c = GetParam();
    TempDir spoolDir("velquin-spool");
    RunOptions options =
        Job(WritePpd({.modelName = std::string(kModelZ), .mDuplex = kOperatorText}),
            WriteRaster(NumberedPages(A6(c.copies, c.copies > 1), c.pages)),
            std::string("ManualDuplex=true outputorder=") + c.outputOrder);
    options.tmpDir = spoolDir.path();
    FolderWatch watch(spoolDir.path());
    const RunResult result = RunJob(options);
    // The odd pages are kept only when collated copies send them again.
    EXPECT_EQ(watch.Stop().size(), c.spools);

    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformZ);
    EXPECT_EQ(PageOrder(decoded), c.order);
    EXPECT_EQ(CopiesOfPages(decoded), std::vector<int>(c.order.size() - 1, 1));
    // Job flags: duplex 0x20 and the dialect's 0x10.
    EXPECT_EQ(JobFlags(decoded), 0x30);
    ExpectOperatorLine(result);
    // The pause command stands alone, right behind the last odd page.
    EXPECT_EQ(NameBefore(decoded, "manualDuplexCmd"), "formFeedCmd");
    // All pages, the blank one too, have the printable area of A6.
    for (const vdecode::Page& page : decoded.pages) {
        EXPECT_EQ(page.bitmap.width, 2272u);
        EXPECT_EQ(page.bitmap.height, 3260u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ManualDuplexTest,
    ::testing::Values(
        ManualDuplexCase{"FivePagesBlankFirst",
                         5,
                         1,
                         "false",
                         {"1", "3", "5", "manualDuplexCmd", "6 blank", "4 turned", "2 turned"},
                         1},
        ManualDuplexCase{"FivePagesBlankLast",
                         5,
                         1,
                         "true",
                         {"1", "3", "5", "manualDuplexCmd", "4 turned", "2 turned", "6 blank"},
                         1},
        ManualDuplexCase{
            "FourPagesTwoCollatedCopies",
            4,
            2,
            "false",
            {"1", "3", "1", "3", "manualDuplexCmd", "4 turned", "2 turned", "4 turned", "2 turned"},
            3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- automatic duplex turned into manual duplex --------------------------------------------

// A long options text (230 options of 250 escaped quotes, as any user can submit through
// CUPS) is parsed once for the job, and every page still gets what the text gives it: the
// Duplex entry that manual duplex clears comes back on every page, true flags stay true.
TEST_F(JobTest, LongOptionsTextGivesEveryPageItsValues) {
    std::string filler;
    for (int i = 0; i < 230; ++i) {
        filler += " filler" + std::to_string(i) + "=";
        for (int q = 0; q < 250; ++q) filler += "\\\"";
    }
    const std::string options = "Duplex=DuplexTumble NegativePrint=true";
    const std::string ppd = WritePpd({.modelName = std::string(kModelZ),
                                      .supportManualDuplex = "TRUE",
                                      .mDuplex = kOperatorText});
    const std::string raster = WriteRaster(NumberedPages(A6(), 3));
    // Both streams are compared byte for byte: on a busy machine a run can outlast the
    // keep-alive's 10 seconds, and its filler pairs must not be taken for a difference.
    RunOptions plainJob = Job(ppd, raster, options);
    RunOptions longJob = Job(ppd, raster, options + filler);
    plainJob.holdKeepAliveTimer = longJob.holdKeepAliveTimer = true;
    const RunResult plain = RunJob(plainJob);
    const RunResult longText = RunJob(longJob);

    ExpectCompleteJob(longText, Dialect::kPlatformZ);
    EXPECT_EQ(CountLines(longText, "DEBUG: ##platform = 2, ##autoduplex = 2\n"), 3u);
    EXPECT_EQ(CountLines(longText, "DEBUG: ##ManualDuplex = 1, type is 1\n"), 3u);
    EXPECT_EQ(longText.err, plain.err);
    EXPECT_EQ(MaskedHostLines(longText.out), MaskedHostLines(plain.out));
}

struct ConversionCase {
    const char* duplex;
    int autoduplex;  // the Duplex option as parsed
    int type;        // 1 for short-edge duplex
    Order order;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.duplex;
}

class ConversionTest : public JobTest, public ::testing::WithParamInterface<ConversionCase> {};

// A PLATFORM_Z printer that supports manual duplex prints Duplex jobs in manual duplex; it
// says so on every page. Short-edge duplex is not turned on the back sides, long-edge duplex
// is. The job flags carry no duplex bit then: the printer itself does no duplex.
TEST_P(ConversionTest, PlatformZRunsDuplexAsManualDuplex) {
    const ConversionCase& c = GetParam();
    const RunResult result =
        RunJob(Job(WritePpd({.modelName = std::string(kModelZ),
                             .supportManualDuplex = "TRUE",
                             .mDuplex = kOperatorText}),
                   WriteRaster(NumberedPages(A6(), 3)), std::string("Duplex=") + c.duplex));

    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformZ);
    EXPECT_EQ(PageOrder(decoded), c.order);
    EXPECT_EQ(JobFlags(decoded), 0x10);
    EXPECT_EQ(CountLines(result, "-------SupportManualDuplex is 1\n"), 3u) << result.err;
    EXPECT_EQ(CountLines(result, "DEBUG: ##platform = 2, ##autoduplex = " +
                                     std::to_string(c.autoduplex) + "\n"),
              3u)
        << result.err;
    EXPECT_EQ(
        CountLines(result, "DEBUG: ##ManualDuplex = 1, type is " + std::to_string(c.type) + "\n"),
        3u)
        << result.err;
    ExpectOperatorLine(result);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ConversionTest,
    ::testing::Values(
        ConversionCase{"DuplexTumble", 2, 1, {"1", "3", "manualDuplexCmd", "4 blank", "2"}},
        ConversionCase{
            "DuplexNoTumble", 1, 0, {"1", "3", "manualDuplexCmd", "4 blank", "2 turned"}}),
    [](const auto& info) { return std::string(info.param.duplex); });

// ---- automatic duplex ----------------------------------------------------------------------

struct AutoDuplexCase {
    const char* name;
    Dialect dialect;
    Order order;
};

void PrintTo(const AutoDuplexCase& c, std::ostream* os) {
    *os << c.name;
}

class AutomaticDuplexTest : public JobTest, public ::testing::WithParamInterface<AutoDuplexCase> {};

// Three pages, two collated copies, long-edge duplex by the printer: even pages are turned,
// the blank page 4 follows page 3 and is spooled with it, so the copy repeats it. PLATFORM_C
// asks for the duplex turn after every odd page, and once more at the end of an odd job.
TEST_P(AutomaticDuplexTest, BlankPageAfterAnOddCountAndInTheCopy) {
    const AutoDuplexCase& c = GetParam();
    const RunResult result =
        RunJob(Job(WritePpd({.modelName = std::string(ModelOf(c.dialect))}),
                   WriteRaster(NumberedPages(A6(2, true), 3)), "Duplex=DuplexNoTumble"));

    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, c.dialect);
    EXPECT_EQ(PageOrder(decoded), c.order);
    if (c.dialect != Dialect::kPlatformM) {
        EXPECT_EQ(JobFlags(decoded), 0x30);
    }
    if (c.dialect == Dialect::kPlatformC) {
        // The blank page has the stripe height of the pages at 600 dpi, like all others.
        EXPECT_EQ(StripeLines(decoded), std::vector<int64_t>(8, 768));
        // The document end starts with the duplex turn after the odd last page.
        EXPECT_TRUE(EndsWith(result.out,
                             Cat({Hex("00 00 0B 04 40 B1"), DocumentEnd(Dialect::kPlatformC)})));
        // Each machine duplex command follows a separator.
        for (size_t i = 0; i < decoded.elements.size(); ++i) {
            if (decoded.elements[i].name != "machineDuplexCmd") continue;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(decoded.elements[i - 1].kind, vdecode::ElementKind::kSeparator);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, AutomaticDuplexTest,
    ::testing::Values(
        AutoDuplexCase{"PlatformC",
                       Dialect::kPlatformC,
                       {"1", "machineDuplexCmd", "2 turned", "3", "machineDuplexCmd", "4 blank",
                        "1", "machineDuplexCmd", "2 turned", "3", "machineDuplexCmd", "4 blank",
                        "machineDuplexCmd"}},
        AutoDuplexCase{"PlatformZ",
                       Dialect::kPlatformZ,
                       {"1", "2 turned", "3", "4 blank", "1", "2 turned", "3", "4 blank"}},
        AutoDuplexCase{"PlatformM",
                       Dialect::kPlatformM,
                       {"1", "2 turned", "3", "page blank", "1", "2 turned", "3", "page blank"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- manual duplex with the operator pause -------------------------------------------------

// PLATFORM_C and PLATFORM_M give the operator 10 seconds after the job before the filter ends
// (PLATFORM_Z does not wait). These jobs run that long on purpose, so there are two of them,
// each a test of its own so that they run side by side. Neither turns its back sides.
std::chrono::milliseconds RunTimed(const RunOptions& options, RunResult& result) {
    const auto start = std::chrono::steady_clock::now();
    result = RunJob(options);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST_F(JobTest, ManualDuplexOnPlatformMWaitsForTheOperator) {
    RunResult result;
    const std::chrono::milliseconds took =
        RunTimed(Job(WritePpd({.modelName = std::string(kModelM), .mDuplex = kOperatorText}),
                     WriteRaster(NumberedPages(A6(), 5)), "ManualDuplex=true"),
                 result);
    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformM);
    EXPECT_EQ(PageOrder(decoded),
              (Order{"1", "3", "5", "MANUAL_DUPLEX_CMD", "page blank", "4", "2"}));
    EXPECT_EQ(NameBefore(decoded, "MANUAL_DUPLEX_CMD"), "END_PAGE_CMD");
    ExpectOperatorLine(result);
    EXPECT_GE(took, std::chrono::milliseconds(10000)) << "the filter did not wait 10 seconds";
}

// A cancel while the filter waits for the operator ends the wait: the document is whole
// and the job ends long before the 10 seconds.
TEST_F(JobTest, CancelEndsTheManualDuplexWait) {
    RunOptions options =
        Job(WritePpd({.modelName = std::string(kModelM), .mDuplex = kOperatorText}),
            WriteRaster(NumberedPages(A6(), 3)), "ManualDuplex=true");
    options.sigtermOnStderr = std::string("INFO:") + kOperatorText;
    RunResult result;
    const std::chrono::milliseconds took = RunTimed(options, result);
    EXPECT_TRUE(result.sigtermSent);
    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformM);
    EXPECT_EQ(PageOrder(decoded), (Order{"1", "3", "MANUAL_DUPLEX_CMD", "page blank", "2"}));
    EXPECT_LT(took, std::chrono::milliseconds(8000)) << "the cancel did not end the wait";
}

// Five pages, two collated copies, the blank page after the even pages.
TEST_F(JobTest, ManualDuplexOnPlatformCWaitsForTheOperator) {
    RunResult result;
    const std::chrono::milliseconds took = RunTimed(
        Job(WritePpd({.modelName = std::string(kModelC), .mDuplex = kOperatorText}),
            WriteRaster(NumberedPages(A6(2, true), 5)), "ManualDuplex=true outputorder=true"),
        result);
    const vdecode::DecodeResult decoded = ExpectCompleteJob(result, Dialect::kPlatformC);
    EXPECT_EQ(PageOrder(decoded), (Order{"1", "3", "5", "1", "3", "5", "manualDuplexCmd", "4", "2",
                                         "6 blank", "4", "2", "6 blank"}));
    EXPECT_EQ(JobFlags(decoded), 0x30);
    EXPECT_EQ(StripeLines(decoded), std::vector<int64_t>(12, 768));
    EXPECT_EQ(NameBefore(decoded, "manualDuplexCmd"), "formFeedCmd");
    ExpectOperatorLine(result);
    EXPECT_GE(took, std::chrono::milliseconds(10000)) << "the filter did not wait 10 seconds";
}

}  // namespace
}  // namespace vtest::e2e
