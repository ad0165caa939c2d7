// The lines of a client's raster page as the engine takes them: 8-bit gray with 255 white,
// and halved from 1200 to 600 dpi where PAPPL rendered an image document at 1200.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <vector>

// Whether the driver turns pages of this header into 8-bit gray: 1-, 8- and 16-bit gray or
// black, and 8-bit chunked RGB. Everything else is refused.
bool ConvertibleRaster(const cups_page_header2_t& h);

// One line of the client's page (h) as 8-bit gray, 255 white: cupsWidth pixels into out.
void ToGray8(const cups_page_header2_t& h, const unsigned char* in, uint8_t* out);

// Halves a page in both directions, each 2x2 pixels one (their mean, rounded): the sums of
// an even line's pixel pairs wait for the odd line below it.
class LineHalver {
  public:
    // A new page of width halved pixels across (a last odd pixel of the page is dropped).
    void StartPage(unsigned width) { pairSums_.assign(width, 0); }
    // Takes line y of the page (8-bit gray, 2 * width pixels or more). Returns true when
    // line y / 2 of the halved page is in out.
    bool TakeLine(unsigned y, const uint8_t* in, uint8_t* out);

  private:
    std::vector<uint16_t> pairSums_;  // the even line, two pixels summed
};
