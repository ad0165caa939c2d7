// Job control: the filter's start-up, the page loop and the end of the job.
#include "filter/filter_job.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "filter/copies_duplex.h"
#include "filter/cups_binding.h"
#include "filter/page_params.h"
#include "imaging/halftone.h"
#include "imaging/rotate.h"
#include "output/channel.h"
#include "output/error_text.h"
#include "output/job_state.h"
#include "printer/stream.h"

volatile sig_atomic_t cancelRequested = 0;

void OnCancelSignal(int) {
    cancelRequested = 1;
}

namespace {

// Page headers in a row that libcups may refuse before the raster counts as unreadable.
constexpr int kMaxRefusedHeaders = 8;

// Raster pages wider or longer than this many inches are not pages of these printers.
constexpr uint32_t kMaxRasterInches = 17;

void DumpRasterHeader(const cups_page_header2_t& h) {
    auto d = [](unsigned v) { return static_cast<int>(v); };
    std::fprintf(stderr, "DEBUG: Duplex = %d\n", d(RawField(h.Duplex)));
    std::fprintf(stderr, "DEBUG: HWResolution = [ %d %d ]\n", d(h.HWResolution[0]),
                 d(h.HWResolution[1]));
    std::fprintf(stderr, "DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n",
                 d(h.ImagingBoundingBox[0]), d(h.ImagingBoundingBox[1]), d(h.ImagingBoundingBox[2]),
                 d(h.ImagingBoundingBox[3]));
    std::fprintf(stderr, "DEBUG: Margins = [ %d %d ]\n", d(h.Margins[0]), d(h.Margins[1]));
    std::fprintf(stderr, "DEBUG: ManualFeed = %d\n", d(RawField(h.ManualFeed)));
    std::fprintf(stderr, "DEBUG: MediaPosition = %d\n", d(h.MediaPosition));
    std::fprintf(stderr, "DEBUG: NumCopies = %d\n", d(h.NumCopies));
    std::fprintf(stderr, "DEBUG: Orientation = %d\n", d(RawField(h.Orientation)));
    std::fprintf(stderr, "DEBUG: PageSize = [ %d %d ]\n", d(h.PageSize[0]), d(h.PageSize[1]));
    std::fprintf(stderr, "DEBUG: cupsWidth = %d\n", d(h.cupsWidth));
    std::fprintf(stderr, "DEBUG: cupsHeight = %d\n", d(h.cupsHeight));
    std::fprintf(stderr, "DEBUG: cupsMediaType = %d\n", d(h.cupsMediaType));
    std::fprintf(stderr, "DEBUG: cupsBitsPerColor = %d\n", d(h.cupsBitsPerColor));
    std::fprintf(stderr, "DEBUG: cupsBitsPerPixel = %d\n", d(h.cupsBitsPerPixel));
    std::fprintf(stderr, "DEBUG: cupsBytesPerLine = %d\n", d(h.cupsBytesPerLine));
    std::fprintf(stderr, "DEBUG: cupsColorOrder = %d\n", d(RawField(h.cupsColorOrder)));
    std::fprintf(stderr, "DEBUG: cupsColorSpace = %d\n", d(RawField(h.cupsColorSpace)));
    std::fprintf(stderr, "DEBUG: cupsCompression = %d\n", d(h.cupsCompression));
}

// What the filter relies on in a page header, checked before anything is sized from it.
// Returns an empty text for a usable header, else the ERROR line for the page.
std::string CheckRasterHeader(const cups_page_header2_t& h, int32_t page) {
    char text[320];
    text[0] = '\0';
    const unsigned xdpi = h.HWResolution[0], ydpi = h.HWResolution[1];
    if (h.cupsBitsPerColor != 8 || h.cupsBitsPerPixel != 8) {
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: cupsBitsPerColor %u and cupsBitsPerPixel %u; this driver "
                      "prints 8-bit gray only. The page is skipped.\n",
                      page, h.cupsBitsPerColor, h.cupsBitsPerPixel);
    } else if (RawField(h.cupsColorSpace) != CUPS_CSPACE_W &&
               RawField(h.cupsColorSpace) != CUPS_CSPACE_SW) {
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: cupsColorSpace %u is not gray with white as 255. The "
                      "page is skipped.\n",
                      page, RawField(h.cupsColorSpace));
    } else if (h.cupsBytesPerLine != h.cupsWidth) {
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: cupsBytesPerLine %u does not match cupsWidth %u for "
                      "8-bit gray. The page is skipped.\n",
                      page, h.cupsBytesPerLine, h.cupsWidth);
    } else if ((xdpi != 600 && xdpi != 1200) || (ydpi != 600 && ydpi != 1200)) {
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: HWResolution %u x %u dpi is not supported (600 or 1200). "
                      "The page is skipped.\n",
                      page, xdpi, ydpi);
    } else if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsWidth > kMaxRasterInches * xdpi ||
               h.cupsHeight > kMaxRasterInches * ydpi) {
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: cupsWidth %u x cupsHeight %u is not a page size this "
                      "printer can take at %u x %u dpi. The page is skipped.\n",
                      page, h.cupsWidth, h.cupsHeight, xdpi, ydpi);
    }
    return text;
}

class FilterJob {
  public:
    explicit FilterJob(const FilterJobRequest& request) : req_(request) {}
    int Run();

  private:
    enum class PageCheck { kUsable, kSkip, kUnsupported };
    // What follows a page: the next page, the end of the job, or straight the closing steps.
    enum class AfterPage { kNextPage, kEndOfJob, kClosing };

    bool StartUp(int& status);
    void ResolvePlatform(JobContext& ctx);
    PageCheck CheckPage(std::string& message);
    void DrainPage();
    AfterPage PrintPage();
    AfterPage NoMemoryForPage();
    void ReadPageLines(std::vector<uint8_t>& line, const PageGeometry& geometry,
                       const std::function<uint8_t*(uint32_t)>& rowAt,
                       const std::function<void(uint32_t)>& rowDone);
    bool ScreenWhileReading(std::vector<uint8_t>& line, std::vector<uint8_t>& mono,
                            const PageGeometry& geometry, bool rotate180);
    bool StreamBroken();
    void EndOfJob();
    void Closing();
    void WaitAfterManualDuplex();
    bool ReadHeader();
    int32_t Option(JobOptionIndex i) const { return ctx_.options[i].value; }

    const FilterJobRequest& req_;
    int rasterFd_ = 0;
    cups_raster_t* raster_ = nullptr;
    PpdHandle ppd_ = nullptr;
    cups_page_header2_t header_{};
    cups_page_header2_t lastPageHeader_{};
    JobContext ctx_;
    int32_t jobCopies_ = 1;
    int32_t jobCollate_ = 0;
    std::array<char, 1024> platformText_{};
    std::array<char, 1024> supportText_{};
    std::array<char, 1024> operatorText_{};
    JobSpools spools_;
    PageParams pageParams_;
    bool failed_ = false;        // the job cannot print what was asked; it ends with status 1
    int32_t rasterPage_ = 0;     // pages of the raster so far, skipped ones included
    bool rasterBroken_ = false;  // the raster stopped at a page header libcups refused
    bool endOfJob_ = false;      // the pages are read; blank page, replays and document end
};

bool FilterJob::StartUp(int& status) {
    status = 1;
    const auto& args = req_.args;
    if (args.size() != 6 && args.size() != 7) {
        std::fputs("ERROR: job-id user title copies options [file]\n", stderr);
        return false;
    }
    if (args.size() == 7) {
        rasterFd_ = open(args[6].c_str(), O_RDONLY);
        if (rasterFd_ < 0) {
            rasterFd_ = 0;
            std::perror("ERROR: Unable to open raster file - ");
            sleep(1);
            return false;
        }
    }
    raster_ = OpenRasterStream(rasterFd_);

    cancelRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);

    // Without the PPD the filter knows neither the model nor its dialect.
    std::string reason;
    if (req_.ppdPath == nullptr || req_.ppdPath[0] == '\0') {
        std::fputs(
            "ERROR: The PPD environment variable is not set; the printer's PPD file is "
            "needed to print.\n",
            stderr);
    } else if ((ppd_ = OpenPpd(req_.ppdPath, reason)) == nullptr) {
        std::fprintf(stderr, "ERROR: Unable to open the PPD file \"%s\".\n", req_.ppdPath);
        std::fprintf(stderr, "DEBUG: ppdOpenFile: %s\n", reason.c_str());
    }
    if (ppd_ == nullptr) {
        Closing();
        return false;
    }
    SetModelName(PpdModelName(ppd_));
    ctx_.margins = PpdHardwareMargins(ppd_);
    return true;
}

void FilterJob::ResolvePlatform(JobContext& ctx) {
    ctx.mediaTable = LookupModel(modelName.data(), ctx.platform);
    if (ReadPpdReason(ppd_, "PlatForm", platformText_.data(), platformText_.size()) &&
        ctx.platform == 0)
        ctx.mediaTable = PlatformFromText(platformText_.data(), ctx.platform);
}

// Looks at the page before it is counted: a printer the driver does not know ends the job;
// a page the printer cannot take is skipped with its reason.
FilterJob::PageCheck FilterJob::CheckPage(std::string& message) {
    JobContext trial = ctx_;
    ResolvePlatform(trial);
    if (trial.platform == 0) {
        message = std::string("ERROR: The printer model \"") + modelName.data() +
                  "\" is not supported by this driver.\n";
        return PageCheck::kUnsupported;
    }
    // Messages name the page by its place in the document, skipped pages counted.
    message = CheckRasterHeader(header_, rasterPage_);
    if (!message.empty()) return PageCheck::kSkip;
    ParsedOptions parsed(req_.args[5].c_str());
    ParseJobOptions(trial.options, parsed);
    PageGeometry geometry;
    PageParams params;
    return DerivePage(header_, trial, rasterPage_, geometry, params, message) ? PageCheck::kUsable
                                                                              : PageCheck::kSkip;
}

// Reads and drops the lines of a skipped page, in pieces, without sizing anything from
// its header.
void FilterJob::DrainPage() {
    std::vector<uint8_t> buf(65536);
    uint64_t remaining = uint64_t(header_.cupsBytesPerLine) * header_.cupsHeight;
    while (remaining > 0 && !cancelRequested) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(remaining, buf.size()));
        unsigned got = ReadRasterPixels(raster_, buf.data(), n);
        if (got == 0) break;
        remaining -= got;
    }
}

// Reads the next page header. libcups refuses a header without bytes per line, without
// lines or with a pixel size that does not divide the line, and its read then fails as at
// the end of the stream; such a page is reported and skipped, and the reading goes on as
// long as the input has not ended.
bool FilterJob::ReadHeader() {
    for (int refused = 0;; ++refused) {
        if (ReadRasterHeader(raster_, &header_)) return true;
        // Input that never gave a page is no raster at all, not a page to skip.
        if (RasterInputAtEnd() || rasterPage_ == 0 || refused == kMaxRefusedHeaders) break;
        ++rasterPage_;
        std::fprintf(stderr,
                     "ERROR: Page %d: the raster page header has no bytes per line, no lines "
                     "or a pixel size that does not fit the line. The page is skipped.\n",
                     rasterPage_);
    }
    std::fputs("DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n", stderr);
    // Input left behind the headers that could not be read is lost: the job must not end as
    // a success. (Input that is no raster at all ends with "No pages found!" alone.)
    if (!RasterInputAtEnd() && rasterPage_ > 0) {
        std::fprintf(stderr,
                     "ERROR: The raster cannot be read after page %d; the rest of the job is "
                     "not printed.\n",
                     rasterPage_);
        rasterBroken_ = true;
    }
    return false;
}

// A broken printer connection or a spool that cannot be written ends the job: it can no
// longer print what was asked.
bool FilterJob::StreamBroken() {
    if (failed_) return true;
    if (outputBroken) {
        if (endOfJob_)
            std::fputs(
                "ERROR: The connection to the printer was closed while the end of the job "
                "(copies, second sides, document end) was being sent; the job is "
                "stopped.\n",
                stderr);
        else
            std::fprintf(stderr,
                         "ERROR: The connection to the printer was closed while page %d was "
                         "being sent; the job is stopped.\n",
                         pageCounter);
        failed_ = true;
    } else if (spoolWriteFailed) {
        const bool copies = spoolWriteFailedFd == copiesSpoolFd;
        const bool odd = !copies && spoolWriteFailedFd == oddSpoolFd;
        const char* kind = copies ? "copies" : odd ? "odd-page" : "even-page";
        const char* name = (copies ? spools_.copiesName
                            : odd  ? spools_.oddName
                                   : spools_.evenName)
                               .data();
        std::fprintf(stderr,
                     "ERROR: Unable to write the %s spool file %s at page %d (is TMPDIR full?); "
                     "the job is stopped.\n",
                     kind, name, pageCounter);
        failed_ = true;
    }
    return failed_;
}

// Reads the page's lines. Row i of the page is read into rowAt(i) (straight, when the raster
// line fits the printable width) and handed on with rowDone(i); what the raster does not
// cover is made white, so no page needs a white fill beforehand.
void FilterJob::ReadPageLines(std::vector<uint8_t>& line, const PageGeometry& geometry,
                              const std::function<uint8_t*(uint32_t)>& rowAt,
                              const std::function<void(uint32_t)>& rowDone) {
    const uint32_t lines = header_.cupsHeight;
    const uint32_t bytes = header_.cupsBytesPerLine;
    const size_t width = geometry.width;
    const size_t copy = std::min<size_t>(bytes, width);
    uint32_t filled = 0;  // rows of the page holding raster data
    if (lines != 0 && !cancelRequested) {
        for (uint32_t i = 0;; ++i) {
            if (i % 128 == 0)
                std::fprintf(stderr, "INFO: Printing page %d, %d%% complete...\n", pageCounter,
                             static_cast<int>((i * 100u) / lines));
            uint8_t* row = i < geometry.height ? rowAt(i) : nullptr;
            uint8_t* target = row && bytes <= width ? row : line.data();
            if (ReadRasterPixels(raster_, target, bytes) == 0) break;
            if (row) {
                if (target != row) std::memcpy(row, line.data(), copy);
                std::memset(row + copy, 255, width - copy);
                rowDone(i);
                filled = i + 1;
            }
            if (i + 1 >= lines || cancelRequested) break;
        }
    }
    for (uint32_t i = filled; i < geometry.height; ++i) {
        std::memset(rowAt(i), 255, width);
        rowDone(i);
    }
}

// Reads the page and screens each line as it arrives, turning the lines by half a turn on
// the way where the page needs it. False, with nothing read, when the page cannot be
// screened line by line.
bool FilterJob::ScreenWhileReading(std::vector<uint8_t>& line, std::vector<uint8_t>& mono,
                                   const PageGeometry& geometry, bool rotate180) {
    LineHalftoner halftoner;
    std::vector<uint8_t> row;
    try {
        row.resize(geometry.width);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!halftoner.Begin(geometry.width, geometry.height, mono.data(), Option(kOptNegativePrint),
                         Option(kOptDpi1200), ctx_.platform))
        return false;
    const uint32_t last = geometry.height - 1;
    ReadPageLines(
        line, geometry, [&](uint32_t) { return row.data(); },
        [&](uint32_t i) {
            if (rotate180) std::reverse(row.begin(), row.end());
            halftoner.Line(rotate180 ? last - i : i, row.data());
        });
    if (!(cancelRequested && ctx_.platform == PLATFORM_M)) halftoner.End();
    return true;
}

// The page's buffers cannot be had: no further page is read; the job ends with the pages
// done so far.
FilterJob::AfterPage FilterJob::NoMemoryForPage() {
    SetErrorText("main() :: Malloc pGrayImgLineBuf or pMonoImgLineBuf or pMonoImgBuf Fail ! \n");
    std::fputs(ErrorText(), stderr);
    return AfterPage::kEndOfJob;
}

// One page from its header to its page end.
FilterJob::AfterPage FilterJob::PrintPage() {
    PageGeometry geometry;
    std::string error;
    DerivePage(header_, ctx_, pageCounter, geometry, pageParams_, error);

    busySending = 1;
    if (!Prnt_StartPage(pageParams_, ctx_.platform))
        ReportFailure("main() :: Start page Fail ! \n");
    busySending = 0;
    if (StreamBroken()) return AfterPage::kClosing;

    std::vector<uint8_t> line, mono;
    try {
        line.resize(std::max<size_t>(geometry.width, header_.cupsBytesPerLine));
        mono.assign(
            ((ctx_.twoBitMode ? size_t(geometry.width) << 1 : geometry.width) * geometry.height) /
                8,
            0);
    } catch (const std::bad_alloc&) {
        return NoMemoryForPage();
    }
    const bool rotate180 = NeedsRotate180(ctx_, pageCounter, geometry.feedFlag);
    uint32_t width = geometry.width, height = geometry.height;

    // A page that is not turned by a quarter is screened line by line as it is read; only a
    // quarter-turned page is held whole.
    if (geometry.feedFlag == 0x40 || !ScreenWhileReading(line, mono, geometry, rotate180)) {
        std::unique_ptr<uint8_t[]> grayPage;
        try {
            grayPage = std::make_unique_for_overwrite<uint8_t[]>(size_t(width) * height);
        } catch (const std::bad_alloc&) {
            return NoMemoryForPage();
        }
        uint8_t* gray = grayPage.get();
        ReadPageLines(
            line, geometry, [&](uint32_t i) { return gray + size_t(i) * width; }, [](uint32_t) {});
        // A PLATFORM_M page cut short by a cancel is not sent at all.
        if (cancelRequested && ctx_.platform == PLATFORM_M) return AfterPage::kClosing;

        if (rotate180 && !Rotate180(gray, width, height))
            ReportFailure("main() :: Rotate 180 Fail. \n");
        // A page fed long edge first is screened as turned by a quarter turn; the turn is made
        // on the fly where it can be, so no second page is needed.
        bool screened = false, turned = false;
        if (geometry.feedFlag == 0x40) {
            if (HalftonePageTurned(gray, width, height, mono.data(), header_.cupsHeight,
                                   Option(kOptNegativePrint), Option(kOptDpi1200),
                                   ctx_.platform) == 1) {
                std::swap(width, height);
                screened = turned = true;
            } else if (Rotate90(gray, width, height)) {
                std::swap(width, height);
                turned = true;
            } else {
                ReportFailure("main() :: Rotate 90 Fail. \n");
            }
        }
        if (!screened)
            HalftonePage(gray, width, height, mono.data(),
                         turned ? header_.cupsHeight : header_.cupsBytesPerLine,
                         Option(kOptNegativePrint), Option(kOptDpi1200), ctx_.platform);
    } else if (cancelRequested && ctx_.platform == PLATFORM_M) {
        return AfterPage::kClosing;
    }

    PageData data = MakePageData(width, height, ctx_.twoBitMode, header_, ctx_.platform);
    data.pBitmap = mono.data();
    busySending = 1;
    if (!Prnt_SendPage(data, ctx_.platform)) ReportFailure("main() :: Send page Fail!\n");
    PageEndParams end = MakePageEndParams(header_, ctx_, pageCounter);
    if (!Prnt_EndPage(end, ctx_.platform)) ReportFailure("main() :: End page Fail ! \n");
    busySending = 0;
    lastPageHeader_ = header_;
    if (StreamBroken()) return AfterPage::kClosing;
    return cancelRequested ? AfterPage::kEndOfJob : AfterPage::kNextPage;
}

void FilterJob::EndOfJob() {
    endOfJob_ = true;
    // A cancelled manual-duplex job may have stopped on an even page, which goes to the spool
    // only; the document end must still reach the printer.
    if (cancelRequested) toStdout = 1;
    if (Option(kOptDuplex) != 0 && pageCounter % 2 != 0 && !failed_)
        InsertBlankPage(pageParams_, ctx_.platform, lastPageHeader_);
    busySending = 1;
    if (!cancelRequested && !StreamBroken()) {
        if (Option(kOptManualDuplex) != 1 && jobCopies_ >= 2 && jobCollate_ == 1)
            ReplayCopies(jobCopies_, spools_);
        if (Option(kOptManualDuplex) == 1)
            RunManualDuplexPhase(operatorText_.data(), jobCopies_, jobCollate_, ctx_, pageParams_,
                                 lastPageHeader_, spools_);
    }
    if (StreamBroken()) return;
    DocEndParams end = MakeDocEndParams(ctx_, pageCounter);
    if (!Prnt_EndDoc(end, ctx_.platform)) ReportFailure("main() :: End doc Fail ! \n");
    StreamBroken();
}

void FilterJob::Closing() {
    busySending = 1;
    RemoveSpools(spools_);
    ClosePpd(ppd_);
    ppd_ = nullptr;
    CloseRasterStream(raster_);
    raster_ = nullptr;
    if (rasterFd_ > 0) close(rasterFd_);
    rasterFd_ = 0;
}

// The operator needs time to turn the stack before the printer's next job; the keep-alive's
// signal cuts a plain sleep short, so the remaining time is waited again.
void FilterJob::WaitAfterManualDuplex() {
    struct timespec remaining = {10, 0};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

int FilterJob::Run() {
    int status = 1;
    if (!StartUp(status)) return status;

    pageCounter = 0;
    bool unsupported = false;
    AfterPage after = AfterPage::kEndOfJob;
    bool more = ReadHeader();
    if (!more) {
        jobCopies_ = 1;
        jobCollate_ = 0;
    }
    while (more) {
        std::fputs("DEBUG: cupsRasterReadHeader2 return OK.\n", stderr);
        DumpRasterHeader(header_);
        ++rasterPage_;
        if (cancelRequested) {
            after = AfterPage::kClosing;
            break;
        }
        std::string message;
        PageCheck check = CheckPage(message);
        if (check == PageCheck::kUnsupported) {
            std::fputs(message.c_str(), stderr);
            unsupported = true;
            after = AfterPage::kClosing;
            break;
        }
        if (check == PageCheck::kSkip) {
            std::fputs(message.c_str(), stderr);
            DrainPage();
            more = ReadHeader();
            continue;
        }

        ++pageCounter;
        std::fprintf(stderr, "PAGE: %d %d\n", pageCounter, static_cast<int>(header_.NumCopies));

        ResolvePlatform(ctx_);
        if (ctx_.supportManualDuplex == 0 &&
            ReadPpdReason(ppd_, "SupportManualDuplex", supportText_.data(), supportText_.size()))
            ctx_.supportManualDuplex = strcasecmp(supportText_.data(), "TRUE") == 0 ? 1 : 0;
        std::fprintf(stderr, "-------SupportManualDuplex is %d\n", ctx_.supportManualDuplex);
        {
            ParsedOptions parsed(req_.args[5].c_str());
            ParseJobOptions(ctx_.options, parsed);
        }
        // cups-filters' raster filters drop the raster's Collate flag when pdftopdf leaves
        // the copies to the printer; the job's Collate option then says what was asked.
        if (Option(kOptCollate) == 1 && RawField(header_.Collate) == 0) header_.Collate = CUPS_TRUE;
        ApplyManualDuplexConversion(ctx_);
        if (Option(kOptManualDuplex) == 1 &&
            !ReadPpdReason(ppd_, "MDuplex", operatorText_.data(), operatorText_.size()))
            operatorText_[0] = '\0';

        if (pageCounter == 1) {
            jobCopies_ = static_cast<int32_t>(header_.NumCopies);
            jobCollate_ = RawField(header_.Collate) != 0 ? 1 : 0;
            if (ctx_.platform == PLATFORM_C || ctx_.platform == PLATFORM_Z) ArmKeepAlive();
            DocParams doc = MakeDocParams(req_.args[1].c_str(), req_.args[3].c_str(), ctx_);
            busySending = 1;
            if (!Prnt_StartDoc(doc, ctx_.platform)) ReportFailure("main() :: Start doc Fail ! \n");
            busySending = 0;
            if (StreamBroken()) {
                after = AfterPage::kClosing;
                break;
            }
            if (!CreateSpools(header_, ctx_, spools_)) {
                Closing();
                return 1;
            }
        }
        if (Option(kOptManualDuplex) == 1) toStdout = pageCounter % 2 != 0 ? 1 : 0;

        after = PrintPage();
        if (after != AfterPage::kNextPage) break;
        more = ReadHeader();
        after = AfterPage::kEndOfJob;
    }

    if (after == AfterPage::kEndOfJob) EndOfJob();
    Closing();
    if (!unsupported && !failed_ && Option(kOptManualDuplex) == 1 && ctx_.platform != PLATFORM_Z)
        WaitAfterManualDuplex();
    busySending = 0;
    if (unsupported || failed_) return 1;
    if (pageCounter != 0 && rasterBroken_) return 1;
    if (pageCounter != 0) {
        std::fputs("INFO: Ready to print.\n", stderr);
        return 0;
    }
    std::fputs("ERROR: No pages found!\n", stderr);
    return 1;
}

}  // namespace

int RunFilterJob(const FilterJobRequest& request) {
    ResetChannel();
    ResetErrorText();
    ResetJobState();
    DotCount = 0;
    imageDataChecksum = 0;
    SetOutputFd(request.outputFd);
    setbuf(stderr, nullptr);
    FilterJob job(request);
    return job.Run();
}
