// Writes an 8-bit gray PWG raster (or CUPS raster) document for the shell tests, through
// libcups: whole pages of a paper size, or pages whose header claims a size the printer
// refuses, whose lines do not fit their width, or whose data stops early.
//
// Usage: velquin-write-raster [OPTION...] OUT
//   --cups                 CUPS raster (version 1, as Ghostscript's cups device writes it)
//                          instead of PWG raster
//   --paper WxH            the paper in points (595x842, A4)
//   --dpi N                the resolution (600)
//   --pages N              pages 1 to N, each with a black box whose area tells its number (1)
//   --width N, --height N  the page's cupsWidth and cupsHeight (default: the whole paper)
//   --bytes-per-line N     cupsBytesPerLine (default: the width, one byte per pixel)
//   --cut N                the document ends N bytes into the line data of its last page
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/raster_writer.h"

namespace {

void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--cups] [--paper WxH] [--dpi N] [--pages N] [--width N] "
                 "[--height N] [--bytes-per-line N] [--cut N] OUT\n",
                 program);
}

// A whole decimal number of 32 bits (2^31 lines is one of the sizes the tests claim).
std::optional<uint32_t> ParseNumber(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    vtest::PageSpec layout;
    cups_mode_t mode = CUPS_RASTER_WRITE_PWG;
    uint32_t pages = 1;
    std::optional<uint32_t> cut;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cups") {
            mode = CUPS_RASTER_WRITE;
            continue;
        }
        if (arg.starts_with("--") && i + 1 < argc) {
            const std::string_view text = argv[++i];
            if (arg == "--paper") {
                const size_t x = text.find('x');
                const auto w = ParseNumber(text.substr(0, x));
                const auto h = x == text.npos ? std::nullopt : ParseNumber(text.substr(x + 1));
                if (w && h) {
                    layout.widthPt = *w;
                    layout.heightPt = *h;
                    continue;
                }
            } else if (const auto value = ParseNumber(text)) {
                if (arg == "--dpi") {
                    layout.xDpi = layout.yDpi = *value;
                    continue;
                } else if (arg == "--pages" && *value > 0) {
                    pages = *value;
                    continue;
                } else if (arg == "--width") {
                    layout.cupsWidth = *value;
                    continue;
                } else if (arg == "--height") {
                    layout.cupsHeight = *value;
                    continue;
                } else if (arg == "--bytes-per-line") {
                    layout.cupsBytesPerLine = *value;
                    continue;
                } else if (arg == "--cut") {
                    cut = *value;
                    continue;
                }
            }
            std::fprintf(stderr, "%s: bad option %s %s\n", argv[0], argv[i - 1], argv[i]);
            return 2;
        }
        if (out || arg.starts_with("-")) {
            Usage(argv[0]);
            return 2;
        }
        out = argv[i];
    }
    if (!out) {
        Usage(argv[0]);
        return 2;
    }
    try {
        const std::vector<vtest::RasterPage> document = vtest::NumberedPages(layout, pages);
        if (cut) {
            vtest::WriteCutPageRasterFile(out, document, *cut, mode);
        } else {
            vtest::WriteRasterFile(out, document, mode);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
