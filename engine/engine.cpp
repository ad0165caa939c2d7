// The page loop: from the first raster page header to the document end, for one job.
#include "engine/engine.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "engine/copies_duplex.h"
#include "engine/cups_binding.h"
#include "engine/job.h"
#include "engine/job_outcome.h"
#include "engine/page_params.h"
#include "engine/page_workers.h"
#include "imaging/halftone.h"
#include "imaging/rotate.h"
#include "printer/band_workers.h"
#include "printer/stream.h"

namespace {

// Page headers in a row that libcups may refuse before the raster counts as unreadable.
constexpr int kMaxRefusedHeaders = 8;

// Raster bytes that do not fit the page are read and dropped in pieces of this size.
constexpr size_t kDropPiece = 65536;

// Pages read ahead of the printer at most, when there are workers (without them, one): their
// bitmaps wait in memory, and the reading stays ahead of the compression.
constexpr size_t kMaxPagesAhead = 4;

// A page's bitmap. It is not cleared when it is made or taken over from an earlier page:
// screening line by line writes every byte of it, and the other ways of screening clear it
// first.
struct PageBitmap {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    void Allocate(size_t n) {
        bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
        size = n;
    }
    void TakeOver(PageBitmap& other) {
        bytes = std::move(other.bytes);
        size = other.size;
        other.size = 0;
    }
    void Clear() { std::memset(bytes.get(), 0, size); }
    uint8_t* data() { return bytes.get(); }
    void Release() {
        bytes.reset();
        size = 0;
    }
};

// A page read and screened, on its way to the printer: its bitmap, the records of its stream
// operations, and its data compressed by the workers.
struct PageInFlight {
    int32_t number = 0;
    // Manual duplex: whether its blocks go to the printer (odd pages) or to the spool only.
    std::optional<bool> toStdout;
    PageBitmap bitmap;
    uint64_t dots = 0;
    PageData data;
    PageEndParams end;
    std::unique_ptr<PageEncoder> encoder;
    uint32_t unitsGiven = 0;           // units of the encoder handed to the workers so far
    std::atomic<bool> encoded{false};  // the page's data is compressed
};

unsigned PageWorkerThreads(const FrontEnd& frontEnd) {
    const unsigned cpus = frontEnd.maxThreads > 0 ? unsigned(frontEnd.maxThreads) : UsableCpus();
    // The job's own thread reads and screens; the others compress.
    return cpus > 1 ? cpus - 1 : 0;
}

void DumpRasterHeader(Job& job, const cups_page_header2_t& h) {
    auto d = [](unsigned v) { return static_cast<int>(v); };
    job.Logf("DEBUG: Duplex = %d\n", d(RawField(h.Duplex)));
    job.Logf("DEBUG: HWResolution = [ %d %d ]\n", d(h.HWResolution[0]), d(h.HWResolution[1]));
    job.Logf("DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", d(h.ImagingBoundingBox[0]),
             d(h.ImagingBoundingBox[1]), d(h.ImagingBoundingBox[2]), d(h.ImagingBoundingBox[3]));
    job.Logf("DEBUG: Margins = [ %d %d ]\n", d(h.Margins[0]), d(h.Margins[1]));
    job.Logf("DEBUG: ManualFeed = %d\n", d(RawField(h.ManualFeed)));
    job.Logf("DEBUG: MediaPosition = %d\n", d(h.MediaPosition));
    job.Logf("DEBUG: NumCopies = %d\n", d(h.NumCopies));
    job.Logf("DEBUG: Orientation = %d\n", d(RawField(h.Orientation)));
    job.Logf("DEBUG: PageSize = [ %d %d ]\n", d(h.PageSize[0]), d(h.PageSize[1]));
    job.Logf("DEBUG: cupsWidth = %d\n", d(h.cupsWidth));
    job.Logf("DEBUG: cupsHeight = %d\n", d(h.cupsHeight));
    job.Logf("DEBUG: cupsMediaType = %d\n", d(h.cupsMediaType));
    job.Logf("DEBUG: cupsBitsPerColor = %d\n", d(h.cupsBitsPerColor));
    job.Logf("DEBUG: cupsBitsPerPixel = %d\n", d(h.cupsBitsPerPixel));
    job.Logf("DEBUG: cupsBytesPerLine = %d\n", d(h.cupsBytesPerLine));
    job.Logf("DEBUG: cupsColorOrder = %d\n", d(RawField(h.cupsColorOrder)));
    job.Logf("DEBUG: cupsColorSpace = %d\n", d(RawField(h.cupsColorSpace)));
    job.Logf("DEBUG: cupsCompression = %d\n", d(h.cupsCompression));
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
    } else if (h.cupsWidth == 0 || h.cupsHeight == 0) {
        std::snprintf(text, sizeof text,
                      "ERROR: Page %d: cupsWidth %u x cupsHeight %u has no pixels. The page is "
                      "skipped.\n",
                      page, h.cupsWidth, h.cupsHeight);
    }
    return text;
}

class PageLoop {
  public:
    PageLoop(RasterSource& raster, OutputSink& sink, const JobArguments& args,
             const PrinterDescription& printer, const FrontEnd& frontEnd)
        : args_(args),
          printer_(printer),
          job_(sink, frontEnd),
          raster_(raster),
          options_(args.options.c_str()),
          workers_(PageWorkerThreads(frontEnd)),
          maxPagesAhead_(workers_.threads() > 0 ? kMaxPagesAhead : 1) {
        ApplyQueueDefaults(options_, printer.optionDefaults);
    }
    int Run();

  private:
    enum class PageCheck { kUsable, kSkip, kUnsupported };
    // What follows a page: the next page, the end of the job, or straight the closing steps.
    enum class AfterPage { kNextPage, kEndOfJob, kClosing };
    // How far the pending output is sent: what is due now, up to the next page, or all.
    enum class Drain { kDue, kOnePage, kAll };

    void ResolvePlatform(JobContext& ctx) const;
    PageCheck CheckPage(std::string& message);
    void DrainPage();
    bool DropBytes(std::vector<uint8_t>& scratch, uint64_t length);
    AfterPage PrintPage();
    AfterPage NoMemoryForPage();
    AfterPage AfterStop() const;
    void TakeBitmap(PageBitmap& mono, size_t size);
    void KeepBitmap(PageBitmap& mono);
    uint8_t* GrayPage(size_t size);
    void QueuePage(std::shared_ptr<PageInFlight> page);
    void MakeEncoder(PageInFlight& page);
    void GiveUnits(const std::shared_ptr<PageInFlight>& page, uint32_t units);
    void WritePage(PageInFlight& page);
    void RouteTo(int32_t number, std::optional<bool> toStdout);
    void SendPending(Drain mode);
    void StopOutput();
    void ReadPageLines(std::vector<uint8_t>& line, const PageGeometry& geometry,
                       const std::function<uint8_t*(uint32_t)>& rowAt,
                       const std::function<void(uint32_t)>& rowDone);
    bool ScreenWhileReading(std::vector<uint8_t>& line, PageBitmap& mono, uint64_t& dots,
                            const PageGeometry& geometry, bool rotate180,
                            const std::function<void(uint32_t)>& screened);
    bool StartDocument();
    bool PrinterBroken();
    void ReportSpoolFailure();
    void EndOfJob(std::optional<OutputChannel::Busy>& busy);
    void FinishDocument();
    void Closing(std::optional<OutputChannel::Busy>& busy);
    JobOutcome Outcome() const;
    void WaitAfterManualDuplex();
    bool ReadHeader();
    int32_t Option(JobOptionIndex i) const { return job_.ctx.options[i].value; }
    bool Cancelled() const { return job_.Cancelled(); }

    const JobArguments& args_;
    const PrinterDescription& printer_;
    Job job_;
    RasterSource& raster_;
    // The options text is parsed once, over the queue's defaults; every page applies it
    // again, so the entries that manual duplex changes come back as the text gives them and
    // true flags stay true.
    ParsedOptions options_;
    cups_page_header2_t header_{};
    cups_page_header2_t lastPageHeader_{};
    JobSpools spools_;
    PageParams pageParams_;
    // What happened that decides how the job ends (the printer's and the spools' failures
    // are the channel's).
    JobEvents events_;
    bool printerFailureReported_ = false;
    bool keepAliveStarted_ = false;
    int32_t rasterPage_ = 0;  // pages of the raster so far, skipped ones included
    bool endOfJob_ = false;   // the pages are read; blank page, replays and document end
    // Buffers of pages that have been sent, kept for the pages to come: a fresh bitmap or gray
    // page costs a page fault for every 4 KB the screening first touches. The spare bitmaps
    // are at most as many as were in flight at once, so the job's peak does not grow.
    std::vector<PageBitmap> spareBitmaps_;
    std::unique_ptr<uint8_t[]> grayPage_;  // the whole gray page of a quarter-turned page
    size_t grayPageSize_ = 0;
    PageDoneEvent pageDone_;  // a page's data is compressed: it may be due
    // Last: the workers are joined before anything their tasks point to goes.
    PageWorkers workers_;
    size_t maxPagesAhead_;
};

void PageLoop::ResolvePlatform(JobContext& ctx) const {
    ctx.mediaTable = LookupModel(job_.modelName.data(), ctx.platform);
    if (printer_.platForm && ctx.platform == 0)
        ctx.mediaTable = PlatformFromText(printer_.platForm->c_str(), ctx.platform);
}

// Looks at the page before it is counted: a printer the driver does not know ends the job;
// a page the printer cannot take is skipped with its reason.
PageLoop::PageCheck PageLoop::CheckPage(std::string& message) {
    JobContext trial = job_.ctx;
    ResolvePlatform(trial);
    if (trial.platform == 0) {
        message = std::string("ERROR: The printer model \"") + job_.modelName.data() +
                  "\" is not supported by this driver.\n";
        return PageCheck::kUnsupported;
    }
    // Messages name the page by its place in the document, skipped pages counted.
    message = CheckRasterHeader(header_, rasterPage_);
    if (!message.empty()) return PageCheck::kSkip;
    ParseJobOptions(trial.options, options_);
    PageGeometry geometry;
    PageParams params;
    return DerivePage(header_, trial, rasterPage_, geometry, params, message) ? PageCheck::kUsable
                                                                              : PageCheck::kSkip;
}

// Reads and drops the lines of a skipped page, in pieces, without sizing anything from
// its header.
void PageLoop::DrainPage() {
    std::vector<uint8_t> buf(kDropPiece);
    uint64_t remaining = uint64_t(header_.cupsBytesPerLine) * header_.cupsHeight;
    while (remaining > 0 && !Cancelled()) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(remaining, buf.size()));
        unsigned got = raster_.ReadPixels(buf.data(), n);
        if (got == 0) break;
        remaining -= got;
    }
}

// Reads the next page header. libcups refuses a header without bytes per line, without
// lines or with a pixel size that does not divide the line, and its read then fails as at
// the end of the stream; such a page is reported and skipped, and the reading goes on as
// long as the input has not ended.
bool PageLoop::ReadHeader() {
    for (int refused = 0;; ++refused) {
        if (raster_.ReadHeader(&header_)) return true;
        // Input that never gave a page is no raster at all, not a page to skip.
        if (raster_.AtEnd() || rasterPage_ == 0 || refused == kMaxRefusedHeaders) break;
        ++rasterPage_;
        job_.Logf(
            "ERROR: Page %d: the raster page header has no bytes per line, no lines or a pixel "
            "size that does not fit the line. The page is skipped.\n",
            rasterPage_);
    }
    job_.Log("DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n");
    // Input left behind the headers that could not be read is lost: the job must not end as
    // a success. (Input that is no raster at all ends with "No pages found!" alone.)
    if (!raster_.AtEnd() && rasterPage_ > 0) {
        job_.Logf(
            "ERROR: The raster cannot be read after page %d; the rest of the job is not "
            "printed.\n",
            rasterPage_);
        events_.rasterBroken = true;
    }
    return false;
}

// A printer connection that failed ends the job: nothing more can reach the printer.
bool PageLoop::PrinterBroken() {
    const OutputChannel& ch = job_.channel;
    if (!ch.outputBroken()) return false;
    if (!printerFailureReported_) {
        printerFailureReported_ = true;
        const int error = ch.outputErrno();
        // A closed connection is the usual case (the printer or the back end went away);
        // any other error is named.
        std::string what = "The connection to the printer was closed";
        if (error != EPIPE && error != EBADF)
            what = std::string("Writing to the printer failed (") + std::strerror(error) + ")";
        if (endOfJob_)
            job_.Logf(
                "ERROR: %s while the end of the job (copies, second sides, document end) was "
                "being sent; the job is stopped.\n",
                what.c_str());
        else
            job_.Logf("ERROR: %s while page %d was being sent; the job is stopped.\n", what.c_str(),
                      ch.pageCounter());
    }
    return true;
}

// A spool that could not be written has lost pages of the copies or of the second sides:
// the job cannot print what was asked. Reported once the printer's stream is finished.
void PageLoop::ReportSpoolFailure() {
    const SpoolFailure& failure = *job_.channel.spoolWriteFailed();
    const char* kind = failure.kind == SpoolKind::kCopies ? "copies"
                       : failure.kind == SpoolKind::kOdd  ? "odd-page"
                                                          : "even-page";
    job_.Logf(
        "ERROR: Unable to write the %s spool file %s at page %d (is TMPDIR full?); the job is "
        "stopped.\n",
        kind, failure.name.data(), failure.page);
}

// Reads `length` raster bytes and drops them, in pieces; false when the raster ends first.
bool PageLoop::DropBytes(std::vector<uint8_t>& scratch, uint64_t length) {
    while (length > 0) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(length, scratch.size()));
        if (raster_.ReadPixels(scratch.data(), n) == 0) return false;
        length -= n;
    }
    return true;
}

// Reads the page's lines. Row i of the page is read into rowAt(i) and handed on with
// rowDone(i); what the raster does not cover is made white, so no page needs a white fill
// beforehand. A line longer than the printable width and the lines below the printable
// height are read and dropped in pieces: a raster larger than its sheet prints cropped.
void PageLoop::ReadPageLines(std::vector<uint8_t>& scratch, const PageGeometry& geometry,
                             const std::function<uint8_t*(uint32_t)>& rowAt,
                             const std::function<void(uint32_t)>& rowDone) {
    const uint32_t lines = header_.cupsHeight;
    const uint32_t bytes = header_.cupsBytesPerLine;
    const size_t width = geometry.width;
    const size_t copy = std::min<size_t>(bytes, width);
    uint32_t filled = 0;  // rows of the page holding raster data
    if (lines != 0 && !Cancelled()) {
        for (uint32_t i = 0;; ++i) {
            if (i % 128 == 0) {
                job_.Logf("INFO: Printing page %d, %d%% complete...\n", job_.pageCounter,
                          static_cast<int>((i * 100u) / lines));
                SendPending(Drain::kDue);
                if (job_.Stopped()) break;
            }
            if (i < geometry.height) {
                uint8_t* row = rowAt(i);
                if (bytes <= width) {
                    if (raster_.ReadPixels(row, bytes) == 0) break;
                } else if (bytes <= scratch.size()) {
                    // A line wider than the page: read whole, its first width bytes kept.
                    if (raster_.ReadPixels(scratch.data(), bytes) == 0) break;
                    std::memcpy(row, scratch.data(), copy);
                } else {
                    if (raster_.ReadPixels(row, static_cast<unsigned>(copy)) == 0) break;
                    if (!DropBytes(scratch, bytes - copy)) break;
                }
                std::memset(row + copy, 255, width - copy);
                rowDone(i);
                filled = i + 1;
            } else if (!DropBytes(scratch, bytes)) {
                break;
            }
            if (i + 1 >= lines || Cancelled() || job_.Stopped()) break;
        }
    }
    for (uint32_t i = filled; i < geometry.height; ++i) {
        std::memset(rowAt(i), 255, width);
        rowDone(i);
    }
}

// Reads the page and screens each line as it arrives, turning the lines by half a turn on
// the way where the page needs it. False, with nothing read, when the page cannot be
// screened line by line. Without a half turn, screened(n) is told after each line that the
// first n lines of the bitmap are screened.
bool PageLoop::ScreenWhileReading(std::vector<uint8_t>& line, PageBitmap& mono, uint64_t& dots,
                                  const PageGeometry& geometry, bool rotate180,
                                  const std::function<void(uint32_t)>& screened) {
    LineHalftoner halftoner;
    std::vector<uint8_t> row;
    try {
        row.resize(geometry.width);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!halftoner.Begin(geometry.width, geometry.height, mono.data(), Option(kOptNegativePrint),
                         Option(kOptDpi1200), job_.ctx.platform, job_.newHalftone))
        return false;
    const uint32_t last = geometry.height - 1;
    ReadPageLines(
        line, geometry, [&](uint32_t) { return row.data(); },
        [&](uint32_t i) {
            if (rotate180) std::reverse(row.begin(), row.end());
            halftoner.Line(rotate180 ? last - i : i, row.data());
            if (!rotate180 && screened) screened(i + 1);
        });
    halftoner.End(dots);
    job_.Log(ScreenFamilyLine(job_.newHalftone));
    return true;
}

// The page's buffers cannot be had: no further page is read; the job ends with the pages
// done so far.
PageLoop::AfterPage PageLoop::NoMemoryForPage() {
    job_.Defer([this] {
        job_.channel.ErrorText.Set(
            "main() :: Malloc pGrayImgLineBuf or pMonoImgLineBuf or pMonoImgBuf Fail ! \n");
        job_.Log(job_.channel.ErrorText.Text());
    });
    return AfterPage::kEndOfJob;
}

// The printer connection failed, or a spool did, or the job was cancelled while a page was
// being sent: nothing more of the pages is sent.
PageLoop::AfterPage PageLoop::AfterStop() const {
    return job_.channel.outputBroken() ? AfterPage::kClosing : AfterPage::kEndOfJob;
}

// The channel routes a page's blocks by the page's parity; in manual duplex the even pages go
// to their spool only.
void PageLoop::RouteTo(int32_t number, std::optional<bool> toStdout) {
    job_.channel.SetPageCounter(number);
    if (toStdout) job_.channel.SetToStdout(*toStdout);
}

// Makes the encoder of the page's data and bitmap. Without memory for it the page goes
// without one, and is compressed when it is sent.
void PageLoop::MakeEncoder(PageInFlight& page) {
    page.data.pBitmap = page.bitmap.data();
    try {
        page.encoder = std::make_unique<PageEncoder>(page.data, job_.ctx.platform);
    } catch (const std::bad_alloc&) {
        page.encoder.reset();
    }
}

// Hands the encoder's units below `units` that the workers do not have yet to them (each a
// task; without workers the job's thread compresses them at once, as it would while waiting
// for the page). The task that finishes the page's data tells the job's thread.
void PageLoop::GiveUnits(const std::shared_ptr<PageInFlight>& page, uint32_t units) {
    for (; page->unitsGiven < units; ++page->unitsGiven) {
        auto task = [this, page, unit = page->unitsGiven] {
            if (page->encoder->EncodeUnit(unit)) {
                page->encoded = true;
                pageDone_.Notify();
            }
        };
        if (workers_.threads() == 0)
            task();
        else
            workers_.Submit(std::move(task));
    }
}

// Hands what is left of the page's data to the workers and puts the page in line behind what
// is pending.
void PageLoop::QueuePage(std::shared_ptr<PageInFlight> page) {
    page->data.pBitmap = page->bitmap.data();
    if (!page->encoder) MakeEncoder(*page);
    if (page->encoder)
        GiveUnits(page, page->encoder->Units());
    else
        page->encoded = true;
    PageInFlight* raw = page.get();
    job_.pending.push_back(
        {[this, page] { WritePage(*page); }, [raw] { return raw->encoded.load(); }});
    ++job_.pendingPages;
}

// The page's data and page end, once its data is compressed.
void PageLoop::WritePage(PageInFlight& page) {
    JobContext& ctx = job_.ctx;
    RouteTo(page.number, page.toStdout);
    job_.stream.DotCount = page.dots;
    {
        OutputChannel::Busy busy(job_.channel);
        bool sent = false;
        if (page.encoder) {
            page.encoder->Finish();
            sent = SendEncodedPage(job_.stream, page.data, *page.encoder, ctx.platform);
        } else {
            sent = Prnt_SendPage(job_.stream, page.data, ctx.platform);
        }
        if (!sent) job_.ReportFailure("main() :: Send page Fail!\n");
        if (!Prnt_EndPage(job_.stream, page.end, ctx.platform))
            job_.ReportFailure("main() :: End page Fail ! \n");
    }
    page.encoder.reset();
    KeepBitmap(page.bitmap);
}

// Gives mono a bitmap of size bytes: a spare one of that size, else a new one (in place of a
// spare of another size, whose memory goes first). Throws std::bad_alloc.
void PageLoop::TakeBitmap(PageBitmap& mono, size_t size) {
    for (PageBitmap& spare : spareBitmaps_) {
        if (spare.size != size) continue;
        mono.TakeOver(spare);
        std::swap(spare, spareBitmaps_.back());
        spareBitmaps_.pop_back();
        return;
    }
    if (!spareBitmaps_.empty()) spareBitmaps_.pop_back();
    mono.Allocate(size);
}

// Keeps the bitmap of a page that has been sent for a later page, or frees it.
void PageLoop::KeepBitmap(PageBitmap& mono) {
    if (spareBitmaps_.size() < spareBitmaps_.capacity()) {
        spareBitmaps_.emplace_back();
        spareBitmaps_.back().TakeOver(mono);
    }
    mono.Release();
}

// The gray page of size bytes, kept from page to page and made larger when a page needs it.
// Throws std::bad_alloc.
uint8_t* PageLoop::GrayPage(size_t size) {
    if (grayPageSize_ < size) {
        grayPage_.reset();
        grayPageSize_ = 0;
        grayPage_ = std::make_unique_for_overwrite<uint8_t[]>(size);
        grayPageSize_ = size;
    }
    return grayPage_.get();
}

// Sends the pending output in job order. A page is sent once its data is compressed; with
// kOnePage or kAll the job's thread waits for it (and compresses with the workers).
void PageLoop::SendPending(Drain mode) {
    if (job_.draining) return;
    OutputChannel& ch = job_.channel;
    while (!job_.pending.empty() && !job_.Stopped()) {
        Job::OutputItem& head = job_.pending.front();
        if (head.ready && !head.ready()) {
            if (mode == Drain::kDue) return;
            workers_.HelpUntil(head.ready);
        }
        Job::OutputItem item = std::move(head);
        job_.pending.pop_front();
        const bool isPage = static_cast<bool>(item.ready);
        if (isPage) --job_.pendingPages;
        job_.draining = true;
        item.run();
        job_.draining = false;
        // A job sent page by page ends after the page that was being sent when the printer
        // or a spool failed, or when the job was cancelled.
        if (ch.outputBroken() || (isPage && (ch.spoolWriteFailed() || Cancelled()))) StopOutput();
        if (isPage && mode == Drain::kOnePage) return;
    }
}

// The printer or a spool failed, or the job was cancelled, while a page was being sent: what
// the job read beyond it is not sent and not reported, as if the job had stopped reading
// there.
void PageLoop::StopOutput() {
    job_.output = Job::Output::kMuted;
    job_.pending.clear();
    job_.pendingPages = 0;
}

// One page from its header to its page end: the page start is sent (or put in line behind
// the pages before it), the lines are read and screened, and the bitmap goes to the workers;
// the page's data and page end follow in page order.
PageLoop::AfterPage PageLoop::PrintPage() {
    JobContext& ctx = job_.ctx;
    OutputChannel& ch = job_.channel;
    PageGeometry geometry;
    std::string error;
    DerivePage(header_, ctx, job_.pageCounter, geometry, pageParams_, error);

    auto page = std::make_shared<PageInFlight>();
    page->number = job_.pageCounter;
    if (Option(kOptManualDuplex) == 1) page->toStdout = job_.pageCounter % 2 != 0;
    job_.Defer([this, number = page->number, route = page->toStdout, params = pageParams_] {
        RouteTo(number, route);
        OutputChannel::Busy busy(job_.channel);
        if (!Prnt_StartPage(job_.stream, params, job_.ctx.platform))
            job_.ReportFailure("main() :: Start page Fail ! \n");
    });
    if (ch.outputBroken()) StopOutput();
    if (job_.Stopped()) return AfterStop();

    std::vector<uint8_t> line;
    PageBitmap& mono = page->bitmap;
    try {
        line.resize(std::min<size_t>(header_.cupsBytesPerLine, kDropPiece));
        const size_t lineBits = ctx.twoBitMode ? size_t(geometry.width) << 1 : geometry.width;
        TakeBitmap(mono, lineBits * geometry.height / 8);
    } catch (const std::bad_alloc&) {
        return NoMemoryForPage();
    }
    const bool rotate180 = NeedsRotate180(ctx, job_.pageCounter, geometry.feedFlag);
    uint32_t width = geometry.width, height = geometry.height;

    // A page that is not turned by a quarter is screened line by line as it is read; only a
    // quarter-turned page is held whole. A page cut short by a cancel is finished with the
    // lines read, on every dialect, so that the printer is never left inside a page.
    // A page screened in line order is compressed a piece at a time as its lines are screened:
    // once its last line is in, only the last piece is left.
    std::function<void(uint32_t)> screened;
    if (geometry.feedFlag != 0x40 && !rotate180) {
        page->data = MakePageData(width, height, ctx.twoBitMode, header_, ctx.platform);
        MakeEncoder(*page);
        if (page->encoder)
            screened = [this, &page](uint32_t lines) {
                GiveUnits(page, page->encoder->UnitsWithin(lines));
            };
    }
    if (geometry.feedFlag == 0x40 ||
        !ScreenWhileReading(line, mono, page->dots, geometry, rotate180, screened)) {
        // Nothing was read; the encoder made for the lines as they came is not needed.
        page->encoder.reset();
        uint8_t* gray = nullptr;
        try {
            gray = GrayPage(size_t(width) * height);
        } catch (const std::bad_alloc&) {
            return NoMemoryForPage();
        }
        mono.Clear();
        ReadPageLines(
            line, geometry, [&](uint32_t i) { return gray + size_t(i) * width; }, [](uint32_t) {});
        if (job_.Stopped()) return AfterStop();

        if (rotate180 && !Rotate180(gray, width, height))
            job_.ReportFailure("main() :: Rotate 180 Fail. \n");
        // A page fed long edge first is screened as turned by a quarter turn; the turn is made
        // on the fly where it can be, so no second page is needed.
        bool screened = false, turned = false;
        if (geometry.feedFlag == 0x40) {
            if (HalftonePageTurned(gray, width, height, mono.data(), header_.cupsHeight,
                                   Option(kOptNegativePrint), Option(kOptDpi1200), ctx.platform,
                                   job_.newHalftone, page->dots) == 1) {
                job_.Log(ScreenFamilyLine(job_.newHalftone));
                std::swap(width, height);
                screened = turned = true;
            } else if (Rotate90(gray, width, height)) {
                std::swap(width, height);
                turned = true;
            } else {
                // The page start has announced the turned page; an unturned image would not
                // match it. The sheet goes out blank in its place, so the stream stays whole
                // and two-sided pairs stay in order, and the job reports the lost page.
                job_.ReportFailure("main() :: Rotate 90 Fail. \n");
                job_.Logf(
                    "ERROR: Page %d: not enough memory to turn the page for long-edge feed; "
                    "its sheet is left blank.\n",
                    job_.pageCounter);
                mono.Clear();
                std::swap(width, height);
                screened = turned = true;
                events_.pageLost = true;
            }
        }
        if (!screened) {
            HalftonePage(gray, width, height, mono.data(),
                         turned ? header_.cupsHeight : header_.cupsBytesPerLine,
                         Option(kOptNegativePrint), Option(kOptDpi1200), ctx.platform,
                         job_.newHalftone, page->dots);
            job_.Log(ScreenFamilyLine(job_.newHalftone));
        }
    }
    if (job_.Stopped()) return AfterStop();

    page->data = MakePageData(width, height, ctx.twoBitMode, header_, ctx.platform);
    page->end = MakePageEndParams(header_, ctx, job_.pageCounter);
    lastPageHeader_ = header_;
    QueuePage(std::move(page));
    SendPending(Drain::kDue);
    while (!job_.Stopped() && job_.pendingPages >= maxPagesAhead_) SendPending(Drain::kOnePage);
    if (job_.Stopped()) return AfterStop();
    return Cancelled() ? AfterPage::kEndOfJob : AfterPage::kNextPage;
}

// The first page opens the document: the spools are made first, so that a spool that cannot
// be made stops the job before the printer has received anything.
bool PageLoop::StartDocument() {
    JobContext& ctx = job_.ctx;
    OutputChannel& ch = job_.channel;
    ch.SetPageCounter(job_.pageCounter);
    job_.jobCopies = static_cast<int32_t>(header_.NumCopies);
    job_.jobCollate = RawField(header_.Collate) != 0 ? 1 : 0;
    if (!CreateSpools(job_, header_, spools_)) {
        events_.spoolsNotCreated = true;
        return false;
    }
    if ((ctx.platform == PLATFORM_C || ctx.platform == PLATFORM_Z) &&
        job_.frontEnd.startKeepAlive) {
        job_.frontEnd.startKeepAlive(ch);
        keepAliveStarted_ = true;
    }
    DocParams doc = MakeDocParams(args_.jobId.c_str(), args_.title.c_str(), ctx);
    {
        OutputChannel::Busy busy(ch);
        if (!Prnt_StartDoc(job_.stream, doc, ctx.platform))
            job_.ReportFailure("main() :: Start doc Fail ! \n");
    }
    AttachSpools(job_, spools_);
    return true;
}

// The document end; a manual-duplex job may have stopped on an even page, which goes to the
// spool only, but the document end must reach the printer.
void PageLoop::FinishDocument() {
    job_.channel.SetToStdout(true);
    DocEndParams end = MakeDocEndParams(job_.ctx, job_.pageCounter);
    if (!Prnt_EndDoc(job_.stream, end, job_.ctx.platform))
        job_.ReportFailure("main() :: End doc Fail ! \n");
}

// The end of the job: the channel stays busy from the first of its sends to the job's last
// line (busy, which Run holds).
void PageLoop::EndOfJob(std::optional<OutputChannel::Busy>& busy) {
    endOfJob_ = true;
    OutputChannel& ch = job_.channel;
    ch.SetPageCounter(job_.pageCounter);
    if (ch.spoolWriteFailed()) {
        // Pages of the copies or second sides are lost: the page is finished, and so is the
        // document, before the failure is reported.
        busy.emplace(ch);
        FinishDocument();
        if (!PrinterBroken()) ReportSpoolFailure();
        return;
    }
    if (Cancelled()) ch.SetToStdout(true);
    if (Option(kOptDuplex) != 0 && job_.pageCounter % 2 != 0)
        InsertBlankPage(job_, pageParams_, lastPageHeader_);
    busy.emplace(ch);
    if (!Cancelled() && !PrinterBroken() && !ch.spoolWriteFailed()) {
        if (Option(kOptManualDuplex) != 1 && job_.jobCopies >= 2 && job_.jobCollate == 1)
            ReplayCopies(job_);
        if (Option(kOptManualDuplex) == 1) RunManualDuplexPhase(job_, pageParams_, lastPageHeader_);
    }
    if (PrinterBroken()) return;
    FinishDocument();
    if (PrinterBroken()) return;
    if (ch.spoolWriteFailed()) ReportSpoolFailure();
}

void PageLoop::Closing(std::optional<OutputChannel::Busy>& busy) {
    if (!busy) busy.emplace(job_.channel);
    DiscardSpools(spools_);
    job_.channel.RemoveSpool(SpoolKind::kCopies);
    job_.channel.RemoveSpool(SpoolKind::kOdd);
    job_.channel.RemoveSpool(SpoolKind::kEven);
}

// The operator needs time to turn the stack before the printer's next job. A cancel ends the
// wait.
void PageLoop::WaitAfterManualDuplex() {
    if (job_.frontEnd.manualDuplexWait) {
        job_.frontEnd.manualDuplexWait();
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!Cancelled() && Clock::now() < until)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(100), until - Clock::now()));
}

int PageLoop::Run() {
    JobContext& ctx = job_.ctx;
    OutputChannel& ch = job_.channel;
    // While the sender of the raster is slow, the pages read go out to the printer, each as
    // soon as its data is compressed and the pages before it are out; the job never stops
    // reading to wait for a compression. Without the wake-up, it waits for all of them.
    const Drain whileIdle = pageDone_.fd() >= 0 ? Drain::kDue : Drain::kAll;
    try {
        spareBitmaps_.reserve(maxPagesAhead_);
    } catch (const std::bad_alloc&) {
        // No spares: every page gets a bitmap of its own.
    }
    raster_.SetIdleHandler([this, whileIdle] { SendPending(whileIdle); }, pageDone_.fd());
    const size_t nameLength = std::min(printer_.modelName.size(), job_.modelName.size() - 1);
    std::memcpy(job_.modelName.data(), printer_.modelName.data(), nameLength);
    job_.modelName[nameLength] = '\0';
    job_.stream.modelName = job_.modelName.data();
    ctx.margins = printer_.margins;

    job_.pageCounter = 0;
    AfterPage after = AfterPage::kEndOfJob;
    bool more = ReadHeader();
    while (more) {
        job_.Log("DEBUG: cupsRasterReadHeader2 return OK.\n");
        DumpRasterHeader(job_, header_);
        ++rasterPage_;
        if (Cancelled()) {
            after = AfterPage::kClosing;
            break;
        }
        std::string message;
        PageCheck check = CheckPage(message);
        if (check == PageCheck::kUnsupported) {
            job_.Log(message.c_str());
            events_.modelUnsupported = true;
            after = AfterPage::kClosing;
            break;
        }
        if (check == PageCheck::kSkip) {
            job_.Log(message.c_str());
            DrainPage();
            more = ReadHeader();
            continue;
        }

        ++job_.pageCounter;
        job_.Logf("PAGE: %d %d\n", job_.pageCounter, static_cast<int>(header_.NumCopies));

        ResolvePlatform(ctx);
        job_.newHalftone = UsesNewHalftone(job_.modelName.data(), ctx.platform);
        if (ctx.supportManualDuplex == 0 && printer_.supportManualDuplex &&
            !printer_.duplexUnitInstalled)
            ctx.supportManualDuplex =
                strcasecmp(printer_.supportManualDuplex->c_str(), "TRUE") == 0 ? 1 : 0;
        job_.Logf("-------SupportManualDuplex is %d\n", ctx.supportManualDuplex);
        ParseJobOptions(ctx.options, options_);
        // cups-filters' raster filters drop the raster's Collate flag when pdftopdf leaves
        // the copies to the printer; the job's Collate option then says what was asked.
        if (Option(kOptCollate) == 1 && RawField(header_.Collate) == 0) header_.Collate = CUPS_TRUE;
        ApplyManualDuplexConversion(ctx, [this](const char* text) { job_.Log(text); });
        if (Option(kOptManualDuplex) == 1) {
            job_.operatorText[0] = '\0';
            if (printer_.mDuplex) {
                const size_t n = std::min(printer_.mDuplex->size(), job_.operatorText.size() - 1);
                std::memcpy(job_.operatorText.data(), printer_.mDuplex->data(), n);
                job_.operatorText[n] = '\0';
            }
        }

        if (job_.pageCounter == 1 && !StartDocument()) {
            after = AfterPage::kClosing;
            break;
        }
        if (ch.outputBroken() || job_.Stopped()) {
            after = AfterPage::kClosing;
            break;
        }

        after = PrintPage();
        if (after != AfterPage::kNextPage) break;
        more = ReadHeader();
        after = AfterPage::kEndOfJob;
    }
    // The pages read are sent before the job ends, a cancelled job's too; a printer or spool
    // that fails on the way ends the job where a job sent page by page would have stopped.
    SendPending(Drain::kAll);
    if (job_.Stopped()) {
        job_.output = Job::Output::kStopped;
        after = AfterStop();
    }
    if (after == AfterPage::kClosing && ch.outputBroken()) PrinterBroken();
    if (job_.pageCounter == 0) {
        job_.jobCopies = 1;
        job_.jobCollate = 0;
    }

    std::optional<OutputChannel::Busy> busy;
    if (after == AfterPage::kEndOfJob) EndOfJob(busy);
    Closing(busy);
    // Everything that decides the outcome has happened: the printer's stream is finished.
    const JobOutcome outcome = Outcome();
    if (outcome != JobOutcome::kFailed && Option(kOptManualDuplex) == 1 &&
        ctx.platform != PLATFORM_Z)
        WaitAfterManualDuplex();
    // The filler may speak once more while the last line is written, as it always could just
    // before the filter ended.
    busy.reset();
    if (keepAliveStarted_ && job_.frontEnd.stopKeepAlive) job_.frontEnd.stopKeepAlive();
    if (const char* line = FinalLine(outcome)) job_.Log(line);
    return ExitStatus(outcome);
}

JobOutcome PageLoop::Outcome() const {
    JobEvents events = events_;
    events.pages = job_.pageCounter;
    events.printerFailed = job_.channel.outputBroken();
    events.spoolFailed = job_.channel.spoolWriteFailed() != nullptr;
    return DecideOutcome(events);
}

}  // namespace

int RunPrintJob(RasterSource& source, OutputSink& sink, const JobArguments& args,
                const PrinterDescription& printer, const FrontEnd& frontEnd) {
    PageLoop loop(source, sink, args, printer, frontEnd);
    return loop.Run();
}

int RunPrintJob(int rasterFd, OutputSink& sink, const JobArguments& args,
                const PrinterDescription& printer, const FrontEnd& frontEnd) {
    RasterInput input(rasterFd, frontEnd.isCancelled);
    return RunPrintJob(input, sink, args, printer, frontEnd);
}
