// Writes the pages of the Printer Application's byte-for-byte tests twice: as a PWG raster
// document of whole sheets (what an IPP client sends) and as the CUPS raster that the PPD's
// filter chain gives rastertovelquin for the same pages (the imageable area of the PPD's
// paper size, with the header fields that Ghostscript's cups device writes for the PPD).
//
// Usage: app_pages PPD PAGESIZE DPI PAGES COPIES COLLATE SIDES SLOT OUT.pwg OUT.ras [black1]
//   SIDES one|long|short; SLOT the InputSlot position 0, 1 or 2; black1 writes the PWG
//   document as 1-bit black (the app converts it).
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The gray value of a sheet pixel: bars whose places depend on the page number, a gray ramp
// and a frame, so that a lost, moved or reordered page shows.
uint8_t Pixel(unsigned x, unsigned y, unsigned page, unsigned width, unsigned height) {
    if (x < 300 || y < 300 || x >= width - 300 || y >= height - 300) {
        if (x < 260 || y < 260 || x >= width - 260 || y >= height - 260) return 255;
        return 0;  // a frame 40 pixels wide, inside the margins
    }
    unsigned band = (y - 300) / 150;
    if (band % 8 == page % 8 && x < width / 2) return 0;
    if (y > height / 2 && y < height / 2 + 900) return static_cast<uint8_t>((x * 255) / width);
    if ((x + y + page * 37) % 97 < 3) return 0;
    return 255;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 11) {
        std::fprintf(stderr,
                     "usage: %s PPD PAGESIZE DPI PAGES COPIES COLLATE SIDES SLOT OUT.pwg "
                     "OUT.ras [black1]\n",
                     argv[0]);
        return 2;
    }
    ppd_file_t* ppd = ppdOpenFile(argv[1]);
    if (!ppd) return 2;
    ppd_size_t* size = ppdPageSize(ppd, argv[2]);
    if (!size) {
        std::fprintf(stderr, "no page size %s\n", argv[2]);
        return 2;
    }
    const unsigned dpi = static_cast<unsigned>(std::atoi(argv[3]));
    const unsigned pages = static_cast<unsigned>(std::atoi(argv[4]));
    const unsigned copies = static_cast<unsigned>(std::atoi(argv[5]));
    const bool collate = !std::strcmp(argv[6], "true");
    const std::string sides = argv[7];
    const unsigned slot = static_cast<unsigned>(std::atoi(argv[8]));
    const bool black1 = argc > 11 && !std::strcmp(argv[11], "black1");

    // The sheet as the client renders it.
    cups_page_header2_t pwg;
    std::memset(&pwg, 0, sizeof(pwg));
    pwg.PageSize[0] = static_cast<unsigned>(size->width);
    pwg.PageSize[1] = static_cast<unsigned>(size->length);
    pwg.HWResolution[0] = pwg.HWResolution[1] = dpi;
    pwg.cupsWidth = static_cast<unsigned>(size->width * dpi / 72);
    pwg.cupsHeight = static_cast<unsigned>(size->length * dpi / 72);
    pwg.cupsBitsPerColor = pwg.cupsBitsPerPixel = black1 ? 1 : 8;
    pwg.cupsBytesPerLine = black1 ? (pwg.cupsWidth + 7) / 8 : pwg.cupsWidth;
    pwg.cupsColorSpace = black1 ? CUPS_CSPACE_K : CUPS_CSPACE_SW;
    pwg.cupsNumColors = 1;
    pwg.NumCopies = 1;
    pwg.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = pages;
    std::snprintf(pwg.MediaColor, sizeof(pwg.MediaColor), "%s", "");
    std::snprintf(pwg.cupsRenderingIntent, sizeof(pwg.cupsRenderingIntent), "%s", "");

    // The imageable area, as Ghostscript's cups device writes it for the PPD.
    cups_page_header2_t ras;
    std::memset(&ras, 0, sizeof(ras));
    ras.PageSize[0] = pwg.PageSize[0];
    ras.PageSize[1] = pwg.PageSize[1];
    ras.HWResolution[0] = ras.HWResolution[1] = dpi;
    ras.ImagingBoundingBox[0] = static_cast<unsigned>(std::lround(size->left));
    ras.ImagingBoundingBox[1] = static_cast<unsigned>(std::lround(size->bottom));
    ras.ImagingBoundingBox[2] = static_cast<unsigned>(std::lround(size->right));
    ras.ImagingBoundingBox[3] = static_cast<unsigned>(std::lround(size->top));
    ras.Margins[0] = ras.ImagingBoundingBox[0];
    ras.Margins[1] = ras.ImagingBoundingBox[1];
    ras.cupsWidth = static_cast<unsigned>(std::lround((size->right - size->left) * dpi / 72.0));
    ras.cupsHeight = static_cast<unsigned>(std::lround((size->top - size->bottom) * dpi / 72.0));
    ras.cupsBitsPerColor = ras.cupsBitsPerPixel = 8;
    ras.cupsBytesPerLine = ras.cupsWidth;
    ras.cupsColorSpace = CUPS_CSPACE_SW;
    ras.cupsNumColors = 1;
    ras.NumCopies = copies;
    ras.Collate = collate ? CUPS_TRUE : CUPS_FALSE;
    ras.Duplex = sides != "one" ? CUPS_TRUE : CUPS_FALSE;
    ras.Tumble = sides == "short" ? CUPS_TRUE : CUPS_FALSE;
    ras.MediaPosition = slot;
    ras.cupsPageSize[0] = size->width;
    ras.cupsPageSize[1] = size->length;
    ras.cupsImagingBBox[0] = size->left;
    ras.cupsImagingBBox[1] = size->bottom;
    ras.cupsImagingBBox[2] = size->right;
    ras.cupsImagingBBox[3] = size->top;
    ras.cupsBorderlessScalingFactor = 1.0f;
    std::snprintf(ras.cupsPageSizeName, sizeof(ras.cupsPageSizeName), "%s", size->name);
    const unsigned cropX = static_cast<unsigned>(std::lround(size->left * dpi / 72.0));
    const unsigned cropY =
        static_cast<unsigned>(std::lround((size->length - size->top) * dpi / 72.0));

    int pwgFd = open(argv[9], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rasFd = open(argv[10], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* pwgOut = cupsRasterOpen(pwgFd, CUPS_RASTER_WRITE_PWG);
    cups_raster_t* rasOut = cupsRasterOpen(rasFd, CUPS_RASTER_WRITE);
    if (!pwgOut || !rasOut) return 1;
    std::vector<uint8_t> sheet(pwg.cupsWidth), line(pwg.cupsBytesPerLine), area(ras.cupsWidth);
    for (unsigned page = 1; page <= pages; ++page) {
        if (!cupsRasterWriteHeader2(pwgOut, &pwg) || !cupsRasterWriteHeader2(rasOut, &ras))
            return 1;
        for (unsigned y = 0; y < pwg.cupsHeight; ++y) {
            for (unsigned x = 0; x < pwg.cupsWidth; ++x)
                sheet[x] = Pixel(x, y, page, pwg.cupsWidth, pwg.cupsHeight);
            if (black1) {
                // 1-bit black: 1 is a black dot; the app prints it as gray 0 or 255.
                std::fill(line.begin(), line.end(), 0);
                for (unsigned x = 0; x < pwg.cupsWidth; ++x) {
                    if (sheet[x] < 128) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    sheet[x] = sheet[x] < 128 ? 0 : 255;
                }
            } else {
                line = sheet;
            }
            cupsRasterWritePixels(pwgOut, line.data(), pwg.cupsBytesPerLine);
            if (y >= cropY && y - cropY < ras.cupsHeight) {
                for (unsigned x = 0; x < ras.cupsWidth; ++x)
                    area[x] = cropX + x < pwg.cupsWidth ? sheet[cropX + x] : 255;
                cupsRasterWritePixels(rasOut, area.data(), ras.cupsBytesPerLine);
            }
        }
        // A sheet shorter than the imageable area: the rest is white.
        for (unsigned y = pwg.cupsHeight; y < cropY + ras.cupsHeight; ++y) {
            std::fill(area.begin(), area.end(), 255);
            cupsRasterWritePixels(rasOut, area.data(), ras.cupsBytesPerLine);
        }
    }
    cupsRasterClose(pwgOut);
    cupsRasterClose(rasOut);
    close(pwgFd);
    close(rasFd);
    ppdClose(ppd);
    return 0;
}
