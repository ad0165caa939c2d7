// The printers' icons.
#include "app/printer_icons.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// One part of the drawing: a rectangle with rounded corners in the unit square (x to the
// right, y downwards), or a disc when it is square and fully rounded.
struct Shape {
    float left, top, right, bottom, radius;
    Rgba color;
};

// From the back to the front: the sheet in the paper tray, the printer's body with its
// lighter top, the output slot with a printed sheet, the feet and the ready light.
constexpr Shape kShapes[] = {
    {0.26f, 0.06f, 0.74f, 0.40f, 0.01f, {0xD8, 0xDC, 0xE0, 0xFF}},
    {0.28f, 0.08f, 0.72f, 0.40f, 0.00f, {0xFF, 0xFF, 0xFF, 0xFF}},
    {0.06f, 0.30f, 0.94f, 0.82f, 0.07f, {0x3E, 0x48, 0x52, 0xFF}},
    {0.06f, 0.30f, 0.94f, 0.44f, 0.07f, {0x6B, 0x77, 0x85, 0xFF}},
    {0.18f, 0.54f, 0.82f, 0.60f, 0.02f, {0x1C, 0x21, 0x26, 0xFF}},
    {0.24f, 0.57f, 0.76f, 0.72f, 0.00f, {0xFF, 0xFF, 0xFF, 0xFF}},
    {0.30f, 0.62f, 0.66f, 0.64f, 0.00f, {0x80, 0x80, 0x80, 0xFF}},
    {0.30f, 0.66f, 0.58f, 0.68f, 0.00f, {0x80, 0x80, 0x80, 0xFF}},
    {0.12f, 0.82f, 0.24f, 0.88f, 0.01f, {0x23, 0x29, 0x2F, 0xFF}},
    {0.76f, 0.82f, 0.88f, 0.88f, 0.01f, {0x23, 0x29, 0x2F, 0xFF}},
    {0.80f, 0.35f, 0.86f, 0.41f, 0.03f, {0x3C, 0xCF, 0x4E, 0xFF}},
};

bool Inside(const Shape& s, float x, float y) {
    if (x < s.left || x > s.right || y < s.top || y > s.bottom) return false;
    const float cx = std::clamp(x, s.left + s.radius, s.right - s.radius);
    const float cy = std::clamp(y, s.top + s.radius, s.bottom - s.radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= s.radius * s.radius;
}

// The picture, the shapes painted over each other; 4 x 4 samples a pixel smooth the edges of
// the small icons, 2 x 2 are enough for the large one.
std::vector<uint8_t> Draw(unsigned size) {
    const int samples = size > 128 ? 2 : 4;
    std::vector<uint8_t> rgba(size_t{size} * size * 4);
    for (unsigned py = 0; py < size; ++py) {
        for (unsigned px = 0; px < size; ++px) {
            std::array<float, 4> sum{};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const float x = (px + (sx + 0.5f) / samples) / size;
                    const float y = (py + (sy + 0.5f) / samples) / size;
                    const Rgba* color = nullptr;
                    for (const Shape& s : kShapes)
                        if (Inside(s, x, y)) color = &s.color;
                    if (!color) continue;
                    // Premultiplied, so the edges blend into the transparent background.
                    sum[0] += color->r;
                    sum[1] += color->g;
                    sum[2] += color->b;
                    sum[3] += 255.0f;
                }
            }
            uint8_t* out = &rgba[(size_t{py} * size + px) * 4];
            const float alpha = sum[3] / (samples * samples);
            for (int c = 0; c < 3; ++c)
                out[c] =
                    sum[3] > 0 ? static_cast<uint8_t>(std::lround(sum[c] * 255.0f / sum[3])) : 0;
            out[3] = static_cast<uint8_t>(std::lround(alpha));
        }
    }
    return rgba;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

}  // namespace

namespace {

// libpng reports failures by longjmp: only plain data lives in this frame.
bool WritePng(png_bytep* rows, unsigned size, std::vector<uint8_t>* file) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, file, AppendPng, nullptr);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> PrinterIconPng(unsigned size) {
    std::vector<uint8_t> rgba = Draw(size);
    std::vector<png_bytep> rows(size);
    for (unsigned y = 0; y < size; ++y) rows[y] = &rgba[size_t{y} * size * 4];
    std::vector<uint8_t> file;
    if (!WritePng(rows.data(), size, &file)) file.clear();
    return file;
}

void SetPrinterIcons(pappl_pr_driver_data_t* data) {
    // PAPPL's printer-icons: icon-sm, icon-md and icon-lg.
    static const std::array<std::vector<uint8_t>, 3> kIcons = {
        PrinterIconPng(48), PrinterIconPng(128), PrinterIconPng(512)};
    for (size_t i = 0; i < kIcons.size(); ++i) {
        data->icons[i].filename[0] = '\0';
        data->icons[i].data = kIcons[i].data();
        data->icons[i].datalen = kIcons[i].size();
    }
}
