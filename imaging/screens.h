// Threshold screens of the printers. A gray pixel g marks a dot where g is below the
// screen's threshold at its place (row y mod period, column x mod period).
#pragma once

#include <array>
#include <cstdint>

// 16 x 16 screens, indexed [row * 16 + column].
extern const std::array<uint8_t, 16 * 16> Screen16A;
extern const std::array<uint8_t, 16 * 16> Screen16B;
// Stored as a 2 x 2 arrangement of 14 x 14 cells, 28 x 28, indexed [row * 28 + column];
// the halftoner wraps its phases at 16, so only rows and columns 0..15 are ever read.
extern const std::array<uint8_t, 28 * 28> Screen28;
// 96 x 96 supercell screens of the RZ90 Plus, indexed [row * 96 + column]. Generated at
// build time by tools/gen_screen96.
extern const std::array<uint8_t, 96 * 96> Screen96A;
extern const std::array<uint8_t, 96 * 96> Screen96B;

// 2-bit level for a darkness excess e (0..255): 0 -> 0, 1..23 -> 1, 24..63 -> 2, else 3.
extern const std::array<uint8_t, 256> TwoBitLevels;
