// Screens the gray page into the printer's bitmap (1 bit per pixel, 2 bits on PLATFORM_M in
// its 1200-dpi mode) and counts the marked dots for the toner coverage commands.
#pragma once

#include <cstdint>
#include <memory>

// The screens are chosen by the dialect, the fine-screen option and, on PLATFORM_Z, by the
// model: newHalftone is the caller's decision for the RZ90 Plus family's 96-pixel screens.
// Marked dots are added to dotCount on PLATFORM_C and PLATFORM_Z (PLATFORM_M keeps none).
// Each page's screening has a log line naming the screen family (ScreenFamilyLine); the
// caller writes it once the page is screened.

// "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n" or "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n".
const char* ScreenFamilyLine(bool newHalftone);

// Whether the model prints with the 96-pixel screens (PLATFORM_Z models whose name begins
// with "Velquin RZ90 Plus Series").
bool UsesNewHalftone(const char* modelName, int32_t platform);

// Screens `lines` lines of `width` gray bytes into monoBuf, which must be zero-filled and
// hold width * lines / 8 bytes (/ 4 in 2-bit mode). Returns 1 when the page was screened
// (also for 0 lines), 0 when a buffer is missing or platform is 0.
int HalftonePage(const uint8_t* grayPage, uint32_t width, uint32_t lines, uint8_t* monoBuf,
                 uint32_t validWidth, int32_t negativePrint, int32_t dpi1200, int32_t platform,
                 bool newHalftone, uint64_t& dotCount);

// Screens the page as it is after a quarter turn clockwise (Rotate90), without turning it in
// memory: the turned lines are built a strip at a time. The result is the same bitmap as
// Rotate90 followed by HalftonePage. Returns 1 when screened; -1, with nothing written, when
// it cannot (a missing buffer, a turned width that is not a whole number of output bytes,
// or no working memory), and the caller then turns the page itself.
int HalftonePageTurned(const uint8_t* grayPage, uint32_t width, uint32_t lines, uint8_t* monoBuf,
                       uint32_t validWidth, int32_t negativePrint, int32_t dpi1200,
                       int32_t platform, bool newHalftone, uint64_t& dotCount);

// Screens a page line by line as its lines arrive, so that no gray page has to be held: the
// result is the bitmap HalftonePage gives for the same page. Lines may come in any order;
// every line of the page must be given once.
class LineHalftoner {
  public:
    LineHalftoner();
    ~LineHalftoner();
    // Prepares a page of `lines` lines of `width` pixels into monoBuf. False when the page
    // cannot be screened this way (a width that is not a whole number of output bytes, or no
    // working memory); HalftonePage then takes the whole page.
    bool Begin(uint32_t width, uint32_t lines, uint8_t* monoBuf, int32_t negativePrint,
               int32_t dpi1200, int32_t platform, bool newHalftone);
    // Screens line y of the page from `width` gray bytes.
    void Line(uint32_t y, const uint8_t* gray);
    // Ends the page: adds the page's marked dots to dotCount (PLATFORM_C and PLATFORM_Z).
    void End(uint64_t& dotCount);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The 1-bit screening kernel: SSE2 where the processor has it (every x86-64), else portable
// C++. Tests switch to the portable one to check both against the same bitmaps; it is a
// setting of the process (atomic), not of a job.
void UsePortableHalftoneKernel(bool portable);
