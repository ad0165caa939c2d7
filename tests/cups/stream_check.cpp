// velquin-stream-check: decodes a printer stream with the project's decoder and compares it
// with what a CUPS test expects: the dialect, the order of the pages (with the blank back
// page and the manual-duplex pause) and page settings that every page must carry.
//
// Usage: velquin-stream-check FILE DIALECT PAGES [FIELD=VALUE ...]
//   DIALECT  C, Z or M
//   PAGES    the page records in stream order: a page number (matched against the page
//            field of PLATFORM_C and PLATFORM_Z, which PLATFORM_M does not carry), "p" for
//            any printed page, "b" for a blank page, "/" where the stream pauses for the
//            operator to turn the stack; for example "1 3 / b 2". "any" accepts whatever
//            pages a well-formed stream holds (a cancelled job).
//   FIELD    copies, paperSize, inputTray, density, hResolution, vResolution, bits, width,
//            height: settings every page record must carry (density: PLATFORM_C and
//            PLATFORM_Z send it once, in cmdDensity of the document start); duplexFlag: 1 when the
//            job flags of cmdJobSpec (C, Z) ask the printer to print two-sided (0x20), else 0;
//            frame: every page's marks reach each of its four edges within VALUE dots (a
//            frame printed on the edges of the printable area)
// Exit status 0 when everything matches; otherwise 1, with each difference on stderr.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/decode/stream_decoder.h"

namespace {

int failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "stream check: %s\n", what.c_str());
    ++failures;
}

// The page records as the stream holds them, in the notation of PAGES.
std::string Describe(const vdecode::DecodeResult& result) {
    std::string s;
    size_t pause = 0;
    for (size_t i = 0; i <= result.pages.size(); ++i) {
        while (pause < result.manualDuplexAfter.size() && result.manualDuplexAfter[pause] == i) {
            s += s.empty() ? "/" : " /";
            ++pause;
        }
        if (i == result.pages.size()) break;
        const vdecode::Page& page = result.pages[i];
        std::string token = page.markedDots == 0
                                ? "b"
                                : (page.pageNumber >= 0 ? std::to_string(page.pageNumber) : "p");
        if (!page.complete) token += "(incomplete)";
        s += (s.empty() ? "" : " ") + token;
    }
    return s;
}

// Whether the decoded pages match the expected tokens.
bool PagesMatch(const vdecode::DecodeResult& result, const std::vector<std::string>& expected) {
    size_t page = 0;
    size_t pause = 0;
    for (const std::string& token : expected) {
        if (token == "/") {
            if (pause >= result.manualDuplexAfter.size() || result.manualDuplexAfter[pause] != page)
                return false;
            ++pause;
            continue;
        }
        if (page >= result.pages.size()) return false;
        const vdecode::Page& p = result.pages[page++];
        if (!p.complete) return false;
        if (token == "b") {
            if (p.markedDots != 0) return false;
        } else if (p.markedDots == 0) {
            return false;
        } else if (token != "p" && p.pageNumber >= 0 && std::to_string(p.pageNumber) != token) {
            return false;
        }
    }
    return page == result.pages.size() && pause == result.manualDuplexAfter.size();
}

// How far the page's marks stay from its farthest edge: 0 when marks touch all four edges;
// the page's larger side when it has no marks.
int FrameGap(const vdecode::Page& page) {
    const vdecode::Bitmap& b = page.bitmap;
    uint32_t minX = b.width, maxX = 0, minY = b.height, maxY = 0;
    bool any = false;
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            if (b.Pixel(x, y)) {
                any = true;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (!any) return static_cast<int>(std::max(b.width, b.height));
    return static_cast<int>(std::max({minX, b.width - 1 - maxX, minY, b.height - 1 - maxY}));
}

int Field(const vdecode::Page& page, const std::string& name, bool& known) {
    known = true;
    if (name == "copies") return page.copies;
    if (name == "paperSize") return page.paperSize;
    if (name == "inputTray") return page.inputTray;
    if (name == "density") return page.density;
    if (name == "hResolution") return page.hResolution;
    if (name == "vResolution") return page.vResolution;
    if (name == "bits") return page.bitmap.bitsPerPixel;
    if (name == "width") return static_cast<int>(page.bitmap.width);
    if (name == "height") return static_cast<int>(page.bitmap.height);
    known = false;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("Usage: velquin-stream-check FILE DIALECT PAGES [FIELD=VALUE ...]\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "stream check: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    const vdecode::DecodeResult result = vdecode::DecodeStream(bytes);

    const std::map<std::string, vdecode::Dialect> dialects = {{"C", vdecode::Dialect::kPlatformC},
                                                              {"Z", vdecode::Dialect::kPlatformZ},
                                                              {"M", vdecode::Dialect::kPlatformM}};
    const auto dialect = dialects.find(argv[2]);
    if (dialect == dialects.end()) {
        std::fprintf(stderr, "stream check: unknown dialect %s\n", argv[2]);
        return 2;
    }
    if (result.dialect != dialect->second)
        Fail(std::string("dialect ") + vdecode::DialectName(result.dialect) + ", expected " +
             vdecode::DialectName(dialect->second));
    if (!result.ok)
        Fail("stream error at offset " + std::to_string(result.errorOffset) + ": " + result.error);

    std::vector<std::string> expected;
    std::istringstream words(argv[3]);
    for (std::string w; words >> w;) expected.push_back(w);
    if (expected != std::vector<std::string>{"any"} && !PagesMatch(result, expected))
        Fail("pages \"" + Describe(result) + "\", expected \"" + argv[3] + "\"");

    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "stream check: %s is not FIELD=VALUE\n", argv[i]);
            return 2;
        }
        const std::string name = arg.substr(0, eq);
        const int want = std::stoi(arg.substr(eq + 1));
        if (name == "duplexFlag") {
            const vdecode::Element* jobSpec = nullptr;
            for (const vdecode::Element& e : result.elements)
                if (e.kind == vdecode::ElementKind::kCommand && e.name == "cmdJobSpec") {
                    jobSpec = &e;
                    break;
                }
            if (jobSpec == nullptr || !jobSpec->Value("flags")) {
                Fail("no cmdJobSpec with job flags");
                continue;
            }
            const int got = (*jobSpec->Value("flags") & 0x20) != 0 ? 1 : 0;
            if (got != want)
                Fail("cmdJobSpec: duplex flag " + std::to_string(got) + ", expected " +
                     std::to_string(want));
            continue;
        }
        if (name == "frame") {
            for (size_t p = 0; p < result.pages.size(); ++p) {
                const int gap = FrameGap(result.pages[p]);
                if (gap > want)
                    Fail("page record " + std::to_string(p + 1) + ": its marks stay " +
                         std::to_string(gap) + " dots from an edge, at most " +
                         std::to_string(want) + " expected");
            }
            continue;
        }
        if (name == "density" && result.dialect != vdecode::Dialect::kPlatformM) {
            std::optional<int64_t> got;
            for (const vdecode::Element& e : result.elements)
                if (e.kind == vdecode::ElementKind::kCommand && e.name == "cmdDensity") {
                    got = e.Value("density");
                    break;
                }
            if (!got)
                Fail("no cmdDensity with a density");
            else if (*got != want)
                Fail("cmdDensity: density " + std::to_string(*got) + ", expected " +
                     std::to_string(want));
            continue;
        }
        for (size_t p = 0; p < result.pages.size(); ++p) {
            bool known = false;
            const int got = Field(result.pages[p], name, known);
            if (!known) {
                std::fprintf(stderr, "stream check: unknown field %s\n", name.c_str());
                return 2;
            }
            if (got != want)
                Fail("page record " + std::to_string(p + 1) + ": " + name + " " +
                     std::to_string(got) + ", expected " + std::to_string(want));
        }
    }
    for (const std::string& w : result.warnings)
        std::fprintf(stderr, "stream check: decoder warning: %s\n", w.c_str());
    if (failures == 0)
        std::printf("%s, %zu page records: %s\n", vdecode::DialectName(result.dialect),
                    result.pages.size(), Describe(result).c_str());
    return failures == 0 ? 0 : 1;
}
