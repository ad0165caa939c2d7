// velquin-decode: prints what a Velquin printer stream holds, element by element, checks every
// frame, checksum and JBIG image in it, and can write each page as a picture.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/decode/stream_decoder.h"

namespace {

// Goes to stdout when asked for and to stderr after a usage error. The exit statuses named here
// have to stay in step with what main returns.
constexpr const char* kUsage =
    "Usage: velquin-decode [-q] [-o DIR] [--png | --pbm] [FILE | -]\n"
    "Checks and prints a Velquin printer stream (PLATFORM_C, PLATFORM_Z or PLATFORM_M)\n"
    "read from FILE, or from standard input when FILE is - or missing.\n"
    "  -o DIR   write every page into DIR as page-001.png, page-002.png, ...\n"
    "  --png    write PNG pictures (the default for -o; without -o, into the current folder)\n"
    "  --pbm    write PBM pictures (PGM for 2-bit pages) instead\n"
    "  -q       print only the page summaries, warnings and the result\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "Exit status: 0 clean stream, 1 error in the stream, 2 usage or file error.\n";

struct Options {
    std::string input = "-";
    // Empty means that no folder was named; ParseArguments turns that into the current folder once
    // pictures are wanted.
    std::string outDir;
    bool pictures = false;
    vdecode::PictureFormat format = vdecode::PictureFormat::kPng;
    bool quiet = false;
};

// Returns 0 to go on, -1 after --help or --version, 2 after a usage error.
int ParseArguments(int argc, char** argv, Options& opt) {
    bool haveInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (arg == "--version") {
            // The version is joined to the text as adjacent string literals, so the macro has to
            // be a quoted string.
            std::puts("velquin-decode " VELQUIN_VERSION);
            return -1;
        } else if (arg == "-q") {
            opt.quiet = true;
        } else if (arg == "-o") {
            if (i + 1 >= argc) {
                std::fputs("velquin-decode: -o needs a folder\n", stderr);
                return 2;
            }
            // The next argument is taken as the folder whatever it looks like, even if it starts
            // with a dash. The format stays as it is, so --pbm -o out still writes PBM.
            opt.outDir = argv[++i];
            opt.pictures = true;
        } else if (arg == "--png") {
            opt.format = vdecode::PictureFormat::kPng;
            opt.pictures = true;
        } else if (arg == "--pbm") {
            opt.format = vdecode::PictureFormat::kPnm;
            opt.pictures = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "velquin-decode: unknown option %s\n", argv[i]);
            return 2;
        } else if (haveInput) {
            std::fputs("velquin-decode: only one input file\n", stderr);
            return 2;
        } else {
            // A lone "-" also lands here, because the option test above needs more than one
            // character.
            opt.input = argv[i];
            haveInput = true;
        }
    }
    // Done after the loop so that the order of -o and the format options does not matter.
    if (opt.pictures && opt.outDir.empty()) opt.outDir = ".";
    return 0;
}

bool ReadAll(std::FILE* file, std::vector<uint8_t>& bytes) {
    // Reading in chunks needs no size beforehand, so pipes work too. A file of 150000 bytes
    // arrives as 65536, 65536 and 18928.
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end and on failure; only ferror tells them apart. After a
    // failure, bytes still holds what was read before it.
    return !std::ferror(file);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (const int rc = ParseArguments(argc, argv, opt); rc != 0) {
        if (rc == 2) std::fputs(kUsage, stderr);
        // The -1 of --help and --version becomes exit status 0, while a usage error keeps its 2.
        return rc < 0 ? 0 : rc;
    }

    std::vector<uint8_t> bytes;
    const bool fromStdin = opt.input == "-";
    std::FILE* file = fromStdin ? stdin : std::fopen(opt.input.c_str(), "rb");
    // The null test has to come first, since ReadAll would pass the pointer straight to fread.
    if (file == nullptr || !ReadAll(file, bytes)) {
        std::fprintf(stderr, "velquin-decode: cannot read %s: %s\n",
                     fromStdin ? "standard input" : opt.input.c_str(), std::strerror(errno));
        return 2;
    }
    if (!fromStdin) std::fclose(file);

    // Each page's picture is written as soon as the page ends and its pixels are dropped, so
    // that a long job needs the memory of one page. Failures are told after the listing.
    std::vector<std::string> pictureErrors;
    vdecode::DecodeOptions decodeOptions;
    decodeOptions.keepBitmaps = false;
    if (opt.pictures) {
        // The picture folder is made when it is missing (its parent must exist).
        std::error_code ignored;
        std::filesystem::create_directory(opt.outDir, ignored);
        // The callback holds references to opt and pictureErrors, so both must outlive the
        // DecodeStream call below.
        decodeOptions.pageDone = [&](const vdecode::DecodeResult& soFar, size_t p) {
            const vdecode::Page& page = soFar.pages[p];
            char name[64];
            // Index 0 becomes /page-001.png, and numbers above 999 simply grow longer. The slash
            // joins the name to outDir, and the extension depends on the page's bitmap as well as
            // the format.
            std::snprintf(name, sizeof name, "/page-%03zu.%s", p + 1,
                          vdecode::PictureExtension(page.bitmap, opt.format));
            std::string error;
            // A failed picture does not stop the decoding; its message is kept and the next page
            // is still tried.
            if (!vdecode::WritePicture(page.bitmap, opt.format, opt.outDir + name, error)) {
                pictureErrors.push_back(std::move(error));
            }
        };
    }
    const vdecode::DecodeResult result = vdecode::DecodeStream(bytes, decodeOptions);
    std::printf("%s stream, %zu bytes\n", vdecode::DialectName(result.dialect), bytes.size());

    // Elements in stream order, each page's summary right behind its last element.
    std::vector<int> pageEndingAt(result.elements.size(), -1);
    // Maps an element index to the page that ends there, with -1 for none. If page 0 is complete
    // and its lastElement is 7, entry 7 becomes 0. Incomplete pages are left out here and listed
    // after the elements.
    for (size_t p = 0; p < result.pages.size(); ++p) {
        if (result.pages[p].complete)
            pageEndingAt[result.pages[p].lastElement] = static_cast<int>(p);
    }
    for (size_t i = 0; i < result.elements.size(); ++i) {
        if (!opt.quiet) std::printf("%s\n", vdecode::FormatElement(result.elements[i]).c_str());
        // Page 0 is a valid entry, so the test is >= 0. It stands outside the quiet test, which
        // keeps the summaries under -q.
        if (pageEndingAt[i] >= 0) {
            const auto p = static_cast<size_t>(pageEndingAt[i]);
            std::printf("=== %s\n", vdecode::FormatPageSummary(result.pages[p], p).c_str());
        }
    }
    for (size_t p = 0; p < result.pages.size(); ++p) {
        if (!result.pages[p].complete) {
            std::printf("=== %s\n", vdecode::FormatPageSummary(result.pages[p], p).c_str());
        }
    }
    // Warnings are printed even under -q and leave the exit status alone.
    for (const std::string& w : result.warnings) std::printf("warning: %s\n", w.c_str());

    int status = result.ok ? 0 : 1;
    for (const std::string& error : pictureErrors) {
        std::fprintf(stderr, "velquin-decode: %s\n", error.c_str());
        // An error in the stream outranks a picture that could not be written: 1 stays 1, and only
        // 0 becomes 2.
        if (status == 0) status = 2;
    }

    if (result.ok) {
        std::printf("stream OK: %zu pages\n", result.pages.size());
    } else {
        std::printf("error at offset %zu (0x%zX): %s\n", result.errorOffset, result.errorOffset,
                    result.error.c_str());
        // stdout may be buffered while stderr is not; flushing first keeps the listing ahead of
        // the error line when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "velquin-decode: error at offset %zu: %s\n", result.errorOffset,
                     result.error.c_str());
    }
    return status;
}
