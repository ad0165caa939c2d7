// Turns the gray page (one byte per pixel, row-major) in place before it is screened:
// half a turn for back sides and ImageRotation, a quarter turn clockwise for paper fed
// long edge first.
#pragma once

#include <cstdint>

// Turns the page by 180 degrees. Returns 1 when turned; 0 when the page is missing, a
// side is 0, or no working memory could be had (ErrorText then says so).
int Rotate180(uint8_t* page, uint32_t width, uint32_t lines);

// Turns the page by 90 degrees clockwise: afterwards it has `width` lines of `lines`
// bytes. Returns 1 when turned; 0 when the page is missing, a side is 0 or its temporary
// page could not be allocated, and the page is then left as it was.
int Rotate90(uint8_t* page, uint32_t width, uint32_t lines);
