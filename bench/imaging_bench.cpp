// Time of the page imaging steps on an A4 page at 600 dpi (the printable area of the
// RZ family, 4736 x 6780): screening, turning, and JBIG compression per dialect, with the
// plain memory read of the gray page as the floor to compare against; our JBIG encoder beside
// JBIG-KIT's on the same bitmaps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/halftone.h"
#include "imaging/jbig1_encoder.h"
#include "imaging/jbig_encoder.h"
#include "imaging/jbigkit_encoder.h"
#include "imaging/rotate.h"
#include "printer/stream.h"

namespace {

constexpr uint32_t kWidth = 4736;
constexpr uint32_t kHeight = 6780;

enum Content { kText = 0, kPhoto = 1 };

// Text-like: lines of small dark glyph boxes on white. Photo-like: smooth shading with grain.
std::vector<uint8_t> GrayPage(Content content) {
    std::vector<uint8_t> page(size_t(kWidth) * kHeight, 255);
    std::mt19937 rng(1);
    if (content == kText) {
        for (uint32_t y = 300; y + 60 < kHeight - 300; y += 100)
            for (uint32_t x = 300; x + 40 < kWidth - 300; x += 48)
                if (rng() % 6)
                    for (uint32_t dy = 0; dy < 60; ++dy)
                        std::memset(&page[size_t(y + dy) * kWidth + x], (dy % 20 < 6) ? 0 : 40,
                                    (rng() % 3 + 2) * 8);
    } else {
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                page[size_t(y) * kWidth + x] =
                    uint8_t((x * 255 / kWidth + y * 127 / kHeight + rng() % 24) % 256);
    }
    return page;
}

const std::vector<uint8_t>& Page(Content c) {
    static std::vector<uint8_t> pages[2] = {GrayPage(kText), GrayPage(kPhoto)};
    return pages[c];
}

void BM_ReadGrayPage(benchmark::State& state) {
    const auto& page = Page(kPhoto);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < page.size(); i += 8) {
            uint64_t v;
            std::memcpy(&v, &page[i], 8);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

// args: platform, dpi1200, content; model picks the 96-pixel screens for PLATFORM_Z.
void BM_HalftonePage(benchmark::State& state) {
    const int32_t platform = int32_t(state.range(0));
    const int32_t dpi1200 = int32_t(state.range(1));
    const bool screen96 = state.range(3) != 0;
    const auto& page = Page(Content(state.range(2)));
    const bool twoBit = platform == 3 && dpi1200;
    std::vector<uint8_t> mono(size_t(kWidth) * kHeight / (twoBit ? 4 : 8));
    for (auto _ : state) {
        std::fill(mono.begin(), mono.end(), 0);
        uint64_t dots = 0;
        HalftonePage(page.data(), kWidth, kHeight, mono.data(), kWidth, 0, dpi1200, platform,
                     screen96, dots);
        benchmark::DoNotOptimize(mono.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

// The same with the portable dot count, which processors without popcnt use.
void BM_HalftonePagePortableCount(benchmark::State& state) {
    UsePortableDotCount(true);
    BM_HalftonePage(state);
    UsePortableDotCount(false);
}

void BM_Rotate180(benchmark::State& state) {
    std::vector<uint8_t> page = Page(kText);
    for (auto _ : state) Rotate180(page.data(), kWidth, kHeight);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_Rotate90(benchmark::State& state) {
    std::vector<uint8_t> page = Page(kText);
    uint32_t w = kWidth, h = kHeight;
    for (auto _ : state) {
        Rotate90(page.data(), w, h);
        std::swap(w, h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

std::vector<uint8_t> Bitmap(Content c) {
    std::vector<uint8_t> mono(size_t(kWidth) * kHeight / 8);
    uint64_t dots = 0;
    HalftonePage(Page(c).data(), kWidth, kHeight, mono.data(), kWidth, 0, 0, 2, false, dots);
    return mono;
}

// args: platform, content, threads. The whole page data stage: JBIG compression and framing.
void BM_EncodePageBands(benchmark::State& state) {
    const int32_t platform = int32_t(state.range(0));
    // The stream is only where the encoder keeps its settings and checksum; nothing is sent.
    FdSink sink(-1);
    OutputChannel channel(sink);
    PrinterStream stream(channel);
    stream.bandEncoderThreads = int(state.range(2));
    static std::vector<uint8_t> bitmaps[2] = {Bitmap(kText), Bitmap(kPhoto)};
    const auto& mono = bitmaps[state.range(1)];
    PageData data;
    data.lineBits = kWidth;
    data.lineCount = kHeight;
    data.stripeLines = 768;
    data.pBitmap = mono.data();
    JbigParams p;
    p.p = 1;
    p.xd = kWidth;
    p.yd = kHeight;
    p.l0 = platform == 1 ? 768 : 256;
    p.mx = platform == 1 ? 8 : 0;
    p.order = platform == 1 ? 0 : 3;
    p.options = platform == 1 ? 0x08 : platform == 2 ? 0x58 : 0x5C;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        JbigParams params = p;
        benchmark::DoNotOptimize(EncodePageBands(stream, data, params, out, platform));
    }
    state.counters["compressed"] = double(out.size());
}

// args: encoder (0 ours with the pext kernel, 1 ours with the portable kernel, 2 JBIG-KIT),
// platform, content. One page's images with the dialect's header (PLATFORM_Z: its bands),
// the encoders alone. The rate is of bitmap pixels.
void BM_JbigEncoder(benchmark::State& state) {
    const int encoder = int(state.range(0));
    const int32_t platform = int32_t(state.range(1));
    if (encoder == 0 && !FastPextKernel()) {
        state.SkipWithError("no fast pext on this processor");
        return;
    }
    static std::vector<uint8_t> bitmaps[2] = {Bitmap(kText), Bitmap(kPhoto)};
    const auto& mono = bitmaps[state.range(2)];
    JbigParams p;
    p.xd = kWidth;
    p.l0 = platform == 1 ? 768 : 256;
    p.mx = platform == 1 ? 8 : 0;
    p.order = platform == 1 ? 0 : 3;
    p.options = platform == 1 ? 0x08 : platform == 2 ? 0x58 : 0x5C;
    const uint32_t unitLines = platform == 2 ? 256 : kHeight;
    UsePortableJbigKernel(encoder == 1);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        for (uint32_t y = 0; y < kHeight; y += unitLines) {
            JbigParams unit = p;
            unit.yd = std::min(unitLines, kHeight - y);
            if (platform == 2) unit.l0 = unit.yd;
            const uint8_t* start = mono.data() + size_t(y) * kWidth / 8;
            if (encoder == 2)
                EncodeJbigKit(start, unit, out);
            else
                EncodeJbig1(start, unit, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    UsePortableJbigKernel(false);
    state.counters["compressed"] = double(out.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_ReadGrayPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalftonePage)
    ->ArgNames({"platform", "dpi1200", "photo", "screen96"})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 0, 0})
    ->Args({2, 0, 0, 0})
    ->Args({2, 1, 0, 0})
    ->Args({2, 0, 0, 1})
    ->Args({2, 1, 0, 1})
    ->Args({3, 0, 1, 0})
    ->Args({3, 1, 1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalftonePagePortableCount)
    ->ArgNames({"platform", "dpi1200", "photo", "screen96"})
    ->Args({1, 0, 0, 0})
    ->Args({2, 0, 0, 0})
    ->Args({2, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate180)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePageBands)
    ->ArgNames({"platform", "photo", "threads"})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Args({2, 0, 0})
    ->Args({2, 1, 0})
    ->Args({3, 0, 1})
    ->Args({3, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_JbigEncoder)
    ->ArgNames({"encoder", "platform", "photo"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
