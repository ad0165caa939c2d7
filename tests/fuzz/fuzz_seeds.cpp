// Writes the seed corpora of the fuzz targets from the project's own fixtures, so that no
// binary is kept in the repository:
//   <out>/filter_job/    options text, a 0 byte, a raster stream (the raster writer's pages)
//   <out>/decode_stream/ printer streams the filter writes for those jobs, all three dialects
//   fuzz_seeds <out>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/filter_job.h"
#include "tests/support/ppd_writer.h"
#include "tests/support/raster_writer.h"

namespace {

using vtest::MakePage;
using vtest::PageSpec;
using vtest::RasterPage;

// Small pages keep every run of the fuzzer short: a square inch of paper (not in the media
// tables, so its printable area comes from the margins) with a raster of 64 x 64 pixels.
PageSpec Small(PageSpec page = {}) {
    // The sizes 595 and 842 count as not chosen and become 72 points, one inch; anything else the
    // caller gives stays. Width and height are tested apart, so the A5 job's 421 x 595 keeps both:
    // 595 is replaced only as a width.
    page.widthPt = page.widthPt == 595 ? 72 : page.widthPt;
    page.heightPt = page.heightPt == 842 ? 72 : page.heightPt;
    page.cupsWidth = page.cupsWidth.value_or(64);
    page.cupsHeight = page.cupsHeight.value_or(64);
    return page;
}

// Odd pages get the gradient and even ones the text-like lines, so a count of 3 gives gradient,
// text, gradient.
std::vector<RasterPage> Pages(int count, const PageSpec& page) {
    std::vector<RasterPage> pages;
    for (int n = 1; n <= count; ++n) {
        pages.push_back(MakePage(page, n % 2 ? vtest::GradientLines() : vtest::TextLikeLines()));
    }
    return pages;
}

// The options are kept as plain text because they serve twice: in front of the 0 byte in a filter
// seed, and as an argument of the job that makes a printer stream. An empty raster marks a job
// that yields only a filter seed.
struct Job {
    std::string name;
    std::string options;
    std::string raster;
};

std::vector<Job> Jobs() {
    const std::string one = vtest::RasterBytes(Pages(1, Small()));
    RasterPage oneBit = MakePage(Small(), vtest::BlackLines());
    // Only the header is changed after the page is made. The three fields agree with each other:
    // 64 pixels at 1 bit are 8 bytes a line.
    oneBit.header.cupsBitsPerColor = oneBit.header.cupsBitsPerPixel = 1;
    oneBit.header.cupsBytesPerLine = 8;
    const std::vector<RasterPage> badThenGood = {oneBit, MakePage(Small(), vtest::BlackLines())};
    // This stream must hold at least 1000 bytes: the cut-short job subtracts that from its size,
    // and a smaller size would wrap round and leave the stream whole.
    const std::string two = vtest::RasterBytes(Pages(2, Small()));
    // Names become file names, so each must be unique or a later job overwrites an earlier seed.
    // Options must hold no 0 byte, since the first one ends them in a seed.
    return {
        {"one-page", "", one},
        {"one-page-compressed", "",
         vtest::RasterBytes(Pages(1, Small()), CUPS_RASTER_WRITE_COMPRESSED)},
        {"one-page-pwg", "", vtest::RasterBytes(Pages(1, Small()), CUPS_RASTER_WRITE_PWG)},
        {"collated-copies", "Collate=true",
         vtest::RasterBytes(Pages(2, Small({.numCopies = 2, .collate = true})))},
        {"uncollated-copies", "", vtest::RasterBytes(Pages(2, Small({.numCopies = 3})))},
        {"manual-duplex", "ManualDuplex=true outputorder=true",
         vtest::RasterBytes(Pages(3, Small({.numCopies = 2, .collate = true})))},
        {"duplex", "Duplex=DuplexNoTumble ImageRotation=true NegativePrint=true",
         vtest::RasterBytes(Pages(3, Small({.duplex = true})))},
        {"tumble", "Duplex=DuplexTumble InputSlot=ManualFeed Sides=two-sided-short-edge",
         vtest::RasterBytes(Pages(2, Small({.duplex = true, .tumble = true, .mediaType = 2})))},
        {"1200dpi", "DPI1200=true Density=4 TonerMode=true FineMode=true",
         vtest::RasterBytes(Pages(1, Small({.xDpi = 1200, .yDpi = 1200})))},
        {"a6-media-table", "InputSlot=AutoFeed",
         vtest::RasterBytes(Pages(1, Small({.widthPt = 298, .heightPt = 420})))},
        {"a5-long-edge", "FeedLongEdge=true",
         vtest::RasterBytes(Pages(1, Small({.widthPt = 421, .heightPt = 595})))},
        {"white-gray", "", vtest::RasterBytes(Pages(1, Small({.colorSpace = CUPS_CSPACE_W})))},
        {"bad-header-then-good", "", vtest::RasterBytes(badThenGood)},
        {"cut-short", "", two.substr(0, two.size() - 1000)},
        {"no-raster", "Density=3 Collate=true", ""},
    };
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too, because buffered bytes may fail to reach the disk only
    // then. An empty string passes: 0 bytes written equals its size.
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Runs the job in this process and returns what the printer would receive.
std::string FilterOutput(const std::string& ppd, const Job& job,
                         const std::filesystem::path& work) {
    // Both files are reused by each job; truncating them on opening keeps a longer earlier job
    // from leaving its tail behind.
    const std::filesystem::path raster = work / "job.ras";
    const std::filesystem::path out = work / "job.prn";
    WriteFile(raster, job.raster);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int savedStderr = dup(2);
    FilterJobRequest request;
    // These follow the argument order of a CUPS filter: name, job id, user, title, copies,
    // options, file.
    request.args = {"rastertovelquin", "7", "user", "seed", "1", job.options, raster.string()};
    request.ppdPath = ppd.c_str();
    request.outputFd = outFd;
    dup2(devNull, 2);
    // The status is not looked at: a job that fails part way still gives whatever it wrote, and
    // the caller drops empty streams.
    RunFilterJob(request);
    dup2(savedStderr, 2);
    close(savedStderr);
    close(devNull);
    close(outFd);
    return vtest::ReadFileBytes(out.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <output folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path filterSeeds = root / "filter_job";
    const std::filesystem::path decodeSeeds = root / "decode_stream";
    const std::filesystem::path work = root / "work";
    // Emptying the folders first keeps seeds of renamed or removed jobs from lingering. Anything
    // already in these three folders is lost.
    for (const auto& dir : {filterSeeds, decodeSeeds, work}) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // This must come before the first job runs, so that temporary files made through TMPDIR land
    // in the work folder and go with it at the end.
    setenv("TMPDIR", work.c_str(), 1);

    const std::vector<Job> jobs = Jobs();
    for (const Job& job : jobs) {
        // The 0 byte is built by count because a "\0" literal would append nothing. With empty
        // options the seed starts with the 0 byte; later zeros in the raster do no harm, as the
        // split is at the first.
        WriteFile(filterSeeds / (job.name + ".seed"),
                  job.options + std::string(1, '\0') + job.raster);
    }

    // No manual duplex on PLATFORM_C and PLATFORM_M: the filter waits 10 seconds after it.
    const struct {
        const char* dialect;
        std::string_view model;
        bool manualDuplex;
    } printers[] = {{"z", vtest::kModelRZ41, true},
                    {"c", "Velquin LA31 Series", false},
                    {"m", "Velquin TM10 Series", false}};
    // At most 40: of the 15 jobs one has no raster, which leaves 14 for z, and 13 each for c and m
    // without manual duplex.
    size_t streams = 0;
    for (const auto& printer : printers) {
        const std::string ppd = (work / (std::string(printer.dialect) + ".ppd")).string();
        vtest::WritePpdFile(ppd, {.modelName = std::string(printer.model)});
        for (const Job& job : jobs) {
            if (job.raster.empty()) continue;
            if (!printer.manualDuplex && job.options.find("ManualDuplex") != std::string::npos)
                continue;
            const std::string stream = FilterOutput(ppd, job, work);
            if (stream.empty()) continue;
            // The dialect prefix keeps the same job's streams apart, as in z-one-page.prn and
            // c-one-page.prn.
            WriteFile(decodeSeeds / (std::string(printer.dialect) + "-" + job.name + ".prn"),
                      stream);
            ++streams;
        }
    }
    std::filesystem::remove_all(work);
    std::printf("fuzz_seeds: %zu filter jobs, %zu printer streams in %s\n", jobs.size(), streams,
                root.c_str());
    return 0;
}
