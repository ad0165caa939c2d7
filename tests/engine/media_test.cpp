/*
 * Checks the paper tables, the lookups that choose among them and the fallback for sizes they
 * lack. The expected areas are kept as text; Column parses one family's column of it, and each
 * parsed cell is sent as a 600 dpi page header through LookupModel and DerivePage, so table,
 * lookup and page geometry are tested together. The later tests call the lookups directly to pin
 * down exact matching, the values left in their output arguments and the result when nothing
 * matches.
 */
#include "engine/media.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/page_params.h"

namespace {

// The printable areas as the printer maker lists them: paper size in points, then per
// table: printable width x height at 600 dpi, paper code, and the two offsets where set.
const char* kPrinted =
    R"(420 x 595 | 3328 x 4736, 6 | 3312 x 4720, 6 | 3264 x 4736, 11 | 3264 x 4736, 11
612 x 792 | 4928 x 6364, 0 | 4912 x 6364, 0 | 4864 x 6364, 2 | 4864 x 6368, 1
595 x 842 | 4800 x 6780, 1 | 4776 x 6782, 1 | 4736 x 6780, 1 | 4736 x 6784, 9
298 x 420 | 2304 x 3260, 24 | 2296 x 3260, 24 | 2272 x 3260, 19 | 2272 x 3264, 70
516 x 729 | 4128 x 5835, 3 | 4112 x 5835, 3 | 4064 x 5835, 5 | 4064 x 5856, 13
499 x 709 | 3968 x 5670, 25 | 3968 x 5669, 25 | 3936 x 5670, 20 | 3936 x 5696, 34
354 x 499 | 2784 x 3922, 31 | 2760 x 3921, 31 | 2720 x 3922, 28 | 2720 x 3936, 271
522 x 756 | 4192 x 6064, 10 | 4168 x 6064, 10 | 4128 x 6064, 21 | 4128 x 6080, 7
396 x 612 | 3136 x 4864, 12 | 3112 x 4864, 12 | 3072 x 4864, 24 | 3072 x 4864, 6
612 x 936 | 4928 x 7560, 26 | 4912 x 7564, 26 | 4864 x 7560, 22 | 4864 x 7584, 14
612 x 972 | 4928 x 7866, 27 | 4920 x 7866, 27 | 4864 x 7866, 23 | 4864 x 7872, 269
283 x 420 | 2176 x 3260, 8 | 1896 x 3024, 8, 240/120 | 2144 x 3260, 12 | 2144 x 3264, 43
279 x 540 | 2144 x 4264, 11 | 1856 x 4028, 11, 240/120 | 2112 x 4264, 6 | 2112 x 4288, 37
312 x 624 | 2432 x 4961, 14 | 2128 x 4724, 14, 240/120 | 2368 x 4961, 7 | 2368 x 4992, 27
459 x 649 | 3648 x 5174, 15 | 3360 x 4937, 15, 240/120 | 3616 x 5174, 8 | 3616 x 5184, 28
297 x 684 | 2304 x 5464, 16 | 2008 x 5228, 16, 240/120 | 2240 x 5464, 9 | 2240 x 5472, 20
323 x 459 | 2528 x 3591, 28 | 2224 x 3354, 28, 240/120 | 2464 x 3591, 25 | 2464 x 3616, 31
340 x 652 | 2656 x 5197, 29 | 2648 x 5197, 29 | 2624 x 5197, 26 | 2624 x 5216, 270
612 x 1008 | 4928 x 8164, 2 | 4912 x 8164, 2 | 4864 x 8164, 4 | 4864 x 8192, 5
383 x 553 | 3008 x 4371, 23 | 3000 x 4370, 23 | 2976 x 4371, 17 | 2976 x 4384, 260
553 x 765 | 4448 x 6142, 21 | 4424 x 6142, 21 | 4384 x 6142, 15 | 4384 x 6144, 264
369 x 524 | 2912 x 4134, 22 | 2888 x 4134, 22 | 2848 x 4134, 16 | 2848 x 4160, 266
524 x 737 | 4192 x 5906, 20 | 4184 x 5906, 20 | 4160 x 5906, 14 | 4160 x 5920, 263)";

struct PrintedCell {
    uint32_t widthPt, heightPt;
    int64_t widthPx, heightPx;
    int code, offX, offY;
};

// Splits each row at '|': part 0 is the paper size shared by the families, so family column n is
// found in part n + 1. A column number above 3 would index past the end of the parts, as the rows
// have four family cells.
std::vector<PrintedCell> Column(int column) {
    std::vector<PrintedCell> cells;
    std::istringstream lines(kPrinted);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> parts;
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '|')) parts.push_back(part);
        // Zeroed because most cells list no offsets: sscanf then stops after the paper code and
        // leaves offX and offY at 0, which is the value expected of the page.
        PrintedCell cell{};
        std::sscanf(parts[0].c_str(), "%u x %u", &cell.widthPt, &cell.heightPt);
        // %lld needs a long long, which int64_t is not on every platform, hence the two
        // temporaries.
        long long w = 0, h = 0;
        // "1896 x 3024, 8, 240/120" fills all five values, while "2176 x 3260, 8" fills three and
        // ends there.
        std::sscanf(parts[column + 1].c_str(), "%lld x %lld, %d, %d/%d", &w, &h, &cell.code,
                    &cell.offX, &cell.offY);
        cell.widthPx = w;
        cell.heightPx = h;
        cells.push_back(cell);
    }
    return cells;
}

TEST(MediaTables, EveryRowOfEveryTableThroughThePageGeometry) {
    struct Family {
        const char* model;
        int column;
        int32_t platform;
    };
    const Family families[] = {{"Velquin LA31 Series", 0, 1},
                               {"Velquin LB44 Series", 1, 1},
                               {"Velquin RZ82 Series", 2, 2},
                               {"Velquin TP30 Series", 3, 3}};
    for (const Family& f : families) {
        std::vector<PrintedCell> cells = Column(f.column);
        // Guards the loop below: a list that lost rows, or parsed to none, would otherwise pass
        // with fewer checks.
        ASSERT_EQ(cells.size(), 23u);
        JobContext job;
        // LookupModel returns the table and writes the platform number through its second
        // argument, so the job gets a table and a platform that belong together.
        job.mediaTable = LookupModel(f.model, job.platform);
        ASSERT_EQ(job.platform, f.platform);
        for (const PrintedCell& cell : cells) {
            cups_page_header2_t header{};
            header.PageSize[0] = cell.widthPt;
            header.PageSize[1] = cell.heightPt;
            // The list is in dots at 600 dpi, so at this resolution the geometry can be compared
            // with it unscaled.
            header.HWResolution[0] = header.HWResolution[1] = 600;
            PageGeometry g;
            PageParams p;
            std::string error;
            ASSERT_TRUE(DerivePage(header, job, 1, g, p, error)) << error;
            SCOPED_TRACE(std::string(f.model) + " " + std::to_string(cell.widthPt) + "x" +
                         std::to_string(cell.heightPt));
            EXPECT_EQ(g.width, cell.widthPx);
            EXPECT_EQ(g.height, cell.heightPx);
            EXPECT_EQ(p.paperSize, cell.code);
            EXPECT_EQ(p.paperOffsetX, cell.offX);
            EXPECT_EQ(p.paperOffsetY, cell.offY);
        }
    }
}

TEST(ModelTable, NamesAreExactAndCaseSensitive) {
    int32_t platform = -1;
    EXPECT_EQ(LookupModel("Velquin RZ41 Series", platform), &MediaTableZ);
    EXPECT_EQ(platform, 2);
    // A failed lookup returns null and also sets platform back to 0; the 2 left by the successful
    // call above must not survive.
    EXPECT_EQ(LookupModel("velquin rz41 series", platform), nullptr);
    EXPECT_EQ(platform, 0);
    EXPECT_EQ(LookupModel("Velquin RZ41 Series ", platform), nullptr);
    EXPECT_EQ(LookupModel("Velquin LB43 Series", platform), &MediaTableC2);
    EXPECT_EQ(LookupModel("Velquin TM93 Series", platform), &MediaTableM);
    EXPECT_EQ(platform, 3);
    // Unlike model names, platform names match in any case: "platform_c", "Platform_Z" and
    // "PLATFORM_M" are all accepted. An unknown one ends like an unknown model, with null and
    // platform 0.
    EXPECT_EQ(PlatformFromText("platform_c", platform), &MediaTableC1);
    EXPECT_EQ(platform, 1);
    EXPECT_EQ(PlatformFromText("Platform_Z", platform), &MediaTableZ);
    EXPECT_EQ(PlatformFromText("PLATFORM_M", platform), &MediaTableM);
    EXPECT_EQ(PlatformFromText("PLATFORM_X", platform), nullptr);
    EXPECT_EQ(platform, 0);
}

// FindMediaEntry returns an index into the table, so the paper code is read through it. The same
// letter size has code 0, 2 or 1 depending on the table, which is why a code means nothing without
// its platform.
TEST(FindMediaEntry, LetterCodesAndTheLandscapeA5Rule) {
    const uint32_t letter[2] = {612, 792};
    int32_t feed = 0;
    EXPECT_EQ(MediaTableC1[FindMediaEntry(letter, MediaTableC1, feed)].paperCode, 0);
    EXPECT_EQ(MediaTableC2[FindMediaEntry(letter, MediaTableC2, feed)].paperCode, 0);
    EXPECT_EQ(MediaTableZ[FindMediaEntry(letter, MediaTableZ, feed)].paperCode, 2);
    EXPECT_EQ(MediaTableM[FindMediaEntry(letter, MediaTableM, feed)].paperCode, 1);
    EXPECT_EQ(feed, 0);
    const uint32_t a5[2] = {420, 595};
    EXPECT_EQ(FindMediaEntry(a5, MediaTableZ, feed), 0);
    EXPECT_EQ(feed, 0);
    // One point more in width than A5 marks the landscape form: 421 x 595 finds the same entry 0
    // as 420 x 595 but sets feed to 1.
    const uint32_t landscapeA5[2] = {421, 595};
    EXPECT_EQ(FindMediaEntry(landscapeA5, MediaTableZ, feed), 0);
    EXPECT_EQ(feed, 1);
    const uint32_t odd[2] = {300, 400};
    // No match gives -1, which must be checked before it is used as an index.
    EXPECT_EQ(FindMediaEntry(odd, MediaTableZ, feed), -1);
}

TEST(MarginFallback, SizesRoundedUpInTheHardwareMargins) {
    const uint32_t size[2] = {300, 400};
    // With 12 points off each side, 300 x 400 points leave 276 x 376. At 600 dpi that is 2300 x
    // 3133.3 dots, rounded up to 2304 x 3136. The paper code for such a size is 255 on platform 1
    // and 0 on platforms 2 and 3.
    PrintableArea a = MarginFallback(size, {12, 12, 12, 12}, 1);
    EXPECT_EQ(a.widthPx, 2304);
    EXPECT_EQ(a.heightPx, 3136);
    EXPECT_EQ(a.paperCode, 255);
    EXPECT_EQ(MarginFallback(size, {12, 12, 12, 12}, 2).paperCode, 0);
    EXPECT_EQ(MarginFallback(size, {12, 12, 12, 12}, 3).paperCode, 0);
    // Margins wider than the paper give no printable area.
    EXPECT_LT(MarginFallback(size, {200, 12, 200, 12}, 2).widthPx, 0);
}

}  // namespace
