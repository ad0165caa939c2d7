// Page pictures: PNG through libpng (1-bit or 2-bit gray), PBM (P4) and PGM (P5, maxval 3).
// The printer marks a 1 bit black, and a 2-bit level of 3 black; in PNG and PGM gray 0 is
// black, so the samples are inverted on the way out. PBM already has 1 = black.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/decode/stream_decoder.h"

namespace vdecode {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes the rows through libpng. libpng reports errors by longjmp back to the setjmp below;
// every object with a destructor is created before it, so the jump skips none.
bool WritePngFile(const Bitmap& bm, std::FILE* file, std::vector<uint8_t>& row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, bm.width, bm.height, bm.bitsPerPixel, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < bm.height; ++y) {
        const uint8_t* src = bm.data.data() + size_t{y} * bm.stride;
        // Inverting every bit turns 1 into 0 (black) and level l into 3 - l.
        for (size_t i = 0; i < bm.stride; ++i) row[i] = static_cast<uint8_t>(~src[i]);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePnmFile(const Bitmap& bm, std::FILE* file) {
    if (bm.bitsPerPixel == 1) {
        std::fprintf(file, "P4\n%u %u\n", bm.width, bm.height);
        return std::fwrite(bm.data.data(), 1, bm.data.size(), file) == bm.data.size();
    }
    std::fprintf(file, "P5\n%u %u\n3\n", bm.width, bm.height);
    std::vector<uint8_t> row(bm.width);
    for (uint32_t y = 0; y < bm.height; ++y) {
        for (uint32_t x = 0; x < bm.width; ++x) {
            row[x] = static_cast<uint8_t>(3 - bm.Pixel(x, y));
        }
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

}  // namespace

const char* PictureExtension(const Bitmap& bitmap, PictureFormat format) {
    if (format == PictureFormat::kPng) return "png";
    return bitmap.bitsPerPixel == 1 ? "pbm" : "pgm";
}

bool WritePicture(const Bitmap& bitmap, PictureFormat format, const std::string& path,
                  std::string& error) {
    if (bitmap.width == 0 || bitmap.height == 0 ||
        (bitmap.bitsPerPixel != 1 && bitmap.bitsPerPixel != 2) ||
        bitmap.data.size() < bitmap.stride * bitmap.height) {
        error = path + ": no picture to write";
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bool good;
    if (format == PictureFormat::kPng) {
        std::vector<uint8_t> row(bitmap.stride);
        good = WritePngFile(bitmap, file.get(), row);
    } else {
        good = WritePnmFile(bitmap, file.get());
    }
    if (std::fflush(file.get()) != 0) good = false;
    if (std::fclose(file.release()) != 0) good = false;
    if (!good) error = path + ": write failed";
    return good;
}

}  // namespace vdecode
