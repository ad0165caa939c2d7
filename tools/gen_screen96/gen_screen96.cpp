// gen_screen96: writes the 96 x 96 supercell screens of the RZ90 Plus, Screen96A (600 dpi) and
// Screen96B (1200 dpi), as a C++ source file for the imaging library.
//
//     gen_screen96 <output.cpp>
//
// The cell. The basic cell is 6 x 6 pixels: four 3 x 3 sub-blocks in a checkerboard, two black
// dots (top right, bottom left) with the high thresholds, which mark first as the gray darkens,
// and two white holes (top left, bottom right) with the low thresholds, which close last. The
// dots thus sit on a 45-degree lattice and the pattern repeats every 3 pixels across and down,
// a dot after a hole. In every sub-block of one kind the nine pixels turn on in the same order:
// a dot grows from its centre, then below, right, above, left, then the corners; a hole closes
// from three of its corners inwards, and its last open pixels are the 2 x 2 square of its
// centre and the pixels below and right of it, the centre last.
//
// The tile. 16 x 16 cells are 32 x 32 sub-blocks, 512 dots and 512 holes. Were they all equal,
// the tile would render the 37 levels of one cell. Instead the thresholds climb in 18 steps,
// one per rank of the growth order (the nine hole ranks with the lowest thresholds, then the
// nine dot ranks), and within a step each sub-block has a phase of its own, from a 32 x 32
// Bayer matrix over the sub-blocks: the holes take its even half (values 0..511), the dots its
// odd half (512..1023, less 512), each a well-spread order of its kind. The pixel of step s in
// a sub-block of phase p (0 = first to mark, 511 = last) gets
//     start[s] + ((2 * (511 - p) + 1) * (start[s + 1] - start[s])) / 1024,
// so the 512 sub-blocks share each step's thresholds evenly, the sub-blocks a step ahead are
// spread evenly over the tile at any gray, every threshold 1..255 occurs and the tile renders
// all 256 gray levels.
//
// The corner. The first two cells, the tile's top-left 6 x 12 pixels, are the printer's own
// thresholds and are kept as they are; the rest is derived from them. The growth order is the
// order of the thresholds in the corner's sub-blocks (the same in all four of a kind), start[s]
// is the lowest threshold of rank s among the corner's four sub-blocks of that kind (the
// leading sub-block of the step), and start[18] = 256 lets the last step reach 255.
//
// Screen96B is Screen96A through a tone curve: the piecewise linear curve through (1, 1),
// (255, 255) and the pairs (Screen96A, Screen96B) of the printer's two corners. It lowers the
// low and mid thresholds (40 to 28, 100 to 83, 160 to 152) and keeps the highest, from 210 up,
// so no threshold of Screen96B is above Screen96A and the first dots of a light gray are the
// same.
//
// The program checks what the construction relies on (the corner's growth orders agree, the
// steps rise, the curve is monotone and below the diagonal, the corners come out exact) and
// fails with a message rather than write a wrong screen.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int kTile = 96;     // pixels across and down
constexpr int kBlock = 3;     // sub-block size; a cell is 2 x 2 sub-blocks
constexpr int kPhases = 512;  // sub-blocks of one kind
constexpr int kSteps = 18;    // 9 hole ranks, then 9 dot ranks
constexpr int kCornerRows = 6;
constexpr int kCornerCols = 12;  // two cells

using Corner = std::array<std::array<int, kCornerCols>, kCornerRows>;
using Screen = std::vector<uint8_t>;
using GrowthOrder = std::array<std::array<int, 9>, 2>;  // [kind][row * 3 + column] -> rank

// The printer's thresholds of the top-left corner (rows 0..5, columns 0..11) of both screens.
// clang-format off
constexpr Corner kCornerA = {{
    { 50,  28,  62,  94, 171, 111,  58,  33,  72,  87, 161, 103},
    { 21,   1,  10, 149, 234, 189,  26,   4,  14, 139, 225, 182},
    { 37,   6,  15,  79, 214, 128,  46,   9,  19,  73, 198, 120},
    { 98, 175, 114,  52,  30,  65,  99, 177, 115,  47,  27,  59},
    {154, 241, 192,  23,   2,  11, 155, 243, 193,  19,   1,   9},
    { 82, 220, 133,  40,   7,  16,  83, 220, 134,  34,   5,  14},
}};
constexpr Corner kCornerB = {{
    { 36,  19,  46,  77, 165,  95,  43,  23,  55,  69, 153,  86},
    { 14,   1,   7, 139, 234, 186,  18,   3,  10, 127, 225, 178},
    { 26,   4,  10,  61, 214, 114,  33,   6,  13,  56, 196, 105},
    { 81, 170,  98,  38,  21,  49,  82, 172, 100,  34,  19,  43},
    {145, 241, 190,  16,   1,   8, 146, 243, 191,  13,   1,   6},
    { 64, 220, 120,  28,   5,  11,  65, 220, 121,  24,   3,  10},
}};
// clang-format on

// 0 for a hole, 1 for a dot: the top-left sub-block of every cell is a hole.
int Kind(int blockRow, int blockCol) {
    return (blockRow + blockCol) & 1;
}

// Value of the 32 x 32 Bayer matrix at (row, column), 0..1023. Its leading base-4 digit comes
// from the lowest bits of the coordinates, so neighbours are far apart in the order; the places
// with row + column even take 0..511.
int BayerOrder(int row, int col) {
    constexpr int kDigit[2][2] = {{0, 2}, {3, 1}};
    int order = 0;
    for (int bit = 0; bit < 5; ++bit) {
        order = order * 4 + kDigit[(row >> bit) & 1][(col >> bit) & 1];
    }
    return order;
}

// Step (0..17) of the tile's pixel (y, x): its rank in its sub-block, after the holes' nine for
// a dot.
int Step(const GrowthOrder& ranks, int y, int x) {
    const int kind = Kind(y / kBlock, x / kBlock);
    return kind * 9 + ranks[kind][(y % kBlock) * kBlock + x % kBlock];
}

bool Fail(const char* what) {
    std::fprintf(stderr, "gen_screen96: %s\n", what);
    return false;
}

// Rank (0..8, ascending threshold) of each position of a sub-block of the given kind, read
// from the corner; false if the corner's sub-blocks of that kind disagree.
bool GrowthRanks(int kind, std::array<int, 9>& ranks) {
    bool first = true;
    for (int br = 0; br < kCornerRows / kBlock; ++br) {
        for (int bc = 0; bc < kCornerCols / kBlock; ++bc) {
            if (Kind(br, bc) != kind) continue;
            std::array<int, 9> positions;
            for (int k = 0; k < 9; ++k) positions[k] = k;
            std::sort(positions.begin(), positions.end(), [&](int p, int q) {
                return kCornerA[br * kBlock + p / kBlock][bc * kBlock + p % kBlock] <
                       kCornerA[br * kBlock + q / kBlock][bc * kBlock + q % kBlock];
            });
            std::array<int, 9> blockRanks;
            for (int k = 0; k < 9; ++k) blockRanks[positions[k]] = k;
            if (!first && blockRanks != ranks) return Fail("corner sub-blocks grow differently");
            ranks = blockRanks;
            first = false;
        }
    }
    return true;
}

// Screen96A: the corner as given, every other pixel from its step and its sub-block's phase.
bool BuildScreenA(Screen& screen) {
    GrowthOrder ranks;
    if (!GrowthRanks(0, ranks[0]) || !GrowthRanks(1, ranks[1])) return false;

    // start[s]: the lowest corner threshold of step s.
    std::array<int, kSteps + 1> start;
    start.fill(256);
    for (int y = 0; y < kCornerRows; ++y) {
        for (int x = 0; x < kCornerCols; ++x) {
            int& first = start[Step(ranks, y, x)];
            first = std::min(first, kCornerA[y][x]);
        }
    }
    if (start[0] < 1) return Fail("threshold 0 in the corner");
    for (int s = 0; s < kSteps; ++s) {
        if (start[s] >= start[s + 1]) return Fail("the steps do not rise");
    }
    for (int y = 0; y < kCornerRows; ++y) {
        for (int x = 0; x < kCornerCols; ++x) {
            if (kCornerA[y][x] > start[Step(ranks, y, x) + 1]) {
                return Fail("corner threshold beyond its step");
            }
        }
    }

    std::array<std::array<bool, kPhases>, 2> phaseTaken{};
    screen.assign(kTile * kTile, 0);
    for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
            const int br = y / kBlock;
            const int bc = x / kBlock;
            const int kind = Kind(br, bc);
            const int phase = BayerOrder(br, bc) % kPhases;
            if (y % kBlock == 0 && x % kBlock == 0) {
                if (phaseTaken[kind][phase]) return Fail("two sub-blocks share a phase");
                phaseTaken[kind][phase] = true;
            }
            const int step = Step(ranks, y, x);
            const int width = start[step + 1] - start[step];
            int threshold = start[step] + ((2 * (kPhases - 1 - phase) + 1) * width) / (2 * kPhases);
            if (y < kCornerRows && x < kCornerCols) threshold = kCornerA[y][x];
            screen[y * kTile + x] = static_cast<uint8_t>(threshold);
        }
    }
    return true;
}

// Screen96B: Screen96A through the tone curve of the two corners.
bool BuildScreenB(const Screen& screenA, Screen& screen) {
    std::vector<std::array<int, 2>> nodes = {{1, 1}, {255, 255}};
    for (int y = 0; y < kCornerRows; ++y) {
        for (int x = 0; x < kCornerCols; ++x) nodes.push_back({kCornerA[y][x], kCornerB[y][x]});
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k][1] < 1 || nodes[k][1] > nodes[k][0]) return Fail("curve above the diagonal");
        if (k > 0 && nodes[k][0] == nodes[k - 1][0]) return Fail("corner B is not a function of A");
        if (k > 0 && nodes[k][1] < nodes[k - 1][1]) return Fail("curve not monotone");
    }

    std::array<uint8_t, 256> curve{};
    for (size_t k = 0; k + 1 < nodes.size(); ++k) {
        const auto [a0, b0] = nodes[k];
        const auto [a1, b1] = nodes[k + 1];
        for (int a = a0; a <= a1; ++a) {  // rounded to the nearest, halves up
            curve[a] =
                static_cast<uint8_t>(b0 + (2 * (a - a0) * (b1 - b0) + (a1 - a0)) / (2 * (a1 - a0)));
        }
    }
    screen.resize(screenA.size());
    std::transform(screenA.begin(), screenA.end(), screen.begin(),
                   [&](uint8_t a) { return curve[a]; });
    return true;
}

bool CornerMatches(const Screen& screen, const Corner& corner) {
    for (int y = 0; y < kCornerRows; ++y) {
        for (int x = 0; x < kCornerCols; ++x) {
            if (screen[y * kTile + x] != corner[y][x]) return false;
        }
    }
    return true;
}

void WriteScreen(std::ofstream& out, const char* name, const Screen& screen) {
    out << "const std::array<uint8_t, 96 * 96> " << name << " = {\n";
    char number[8];
    for (int y = 0; y < kTile; ++y) {
        out << "    // y = " << y << "\n";
        for (int x = 0; x < kTile; ++x) {
            std::snprintf(number, sizeof number, "%3d,", screen[y * kTile + x]);
            out << (x % 16 == 0 ? "    " : " ") << number << (x % 16 == 15 ? "\n" : "");
        }
    }
    out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_screen96 <output.cpp>\n");
        return 1;
    }
    Screen screenA;
    Screen screenB;
    if (!BuildScreenA(screenA) || !BuildScreenB(screenA, screenB)) return 1;
    for (size_t k = 0; k < screenA.size(); ++k) {
        if (screenA[k] < 1 || screenB[k] < 1 || screenB[k] > screenA[k]) {
            Fail("threshold out of range");
            return 1;
        }
    }
    if (!CornerMatches(screenA, kCornerA) || !CornerMatches(screenB, kCornerB)) {
        Fail("the corners do not come out as given");
        return 1;
    }

    std::ofstream out(argv[1]);
    out << "// Generated by tools/gen_screen96 at build time; do not edit.\n"
        << "#include \"imaging/screens.h\"\n\n"
        << "// clang-format off\n";
    WriteScreen(out, "Screen96A", screenA);
    out << "\n";
    WriteScreen(out, "Screen96B", screenB);
    out << "// clang-format on\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "gen_screen96: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
