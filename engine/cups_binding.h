// Every call the filter makes into libcups, in one place: the raster stream, the PPD and
// its attributes, the job options and the temporary spool files. The rest of job control
// reads as the filter's own logic.
#pragma once

#include <cups/cups.h>
#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/raster_source.h"

// The value of a page header field as the raster carries it. Several fields are enums in
// libcups's header (cups_bool_t, cups_cspace_t, ...), but the raster may hold any number in
// them; reading them through the enum type would be undefined for such values.
template <typename Field>
uint32_t RawField(const Field& field) {
    static_assert(sizeof(Field) == sizeof(uint32_t));
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

struct ppd_file_s;
using PpdHandle = ppd_file_s*;

// The raster input of one job, read from a descriptor through libcups in large pieces. A pipe
// gets a larger buffer where the kernel allows it, so that the sender is not held up by the
// job's pauses. The reads look at the job's cancel flag while the input is silent: once the
// job is cancelled and no byte has come for a second, the input counts as ended, so a
// cancelled job never waits for a sender that has stopped sending.
class RasterInput : public RasterSource {
  public:
    RasterInput(int fd, std::function<bool()> isCancelled);
    void SetIdleHandler(std::function<void()> onIdle, int wakeFd) override {
        onIdle_ = std::move(onIdle);
        wakeFd_ = wakeFd;
    }
    ~RasterInput() override;
    RasterInput(const RasterInput&) = delete;
    RasterInput& operator=(const RasterInput&) = delete;

    // A header libcups refuses is one that cannot be read before the end of the stream.
    bool ReadHeader(cups_page_header2_t* header) override;
    unsigned ReadPixels(uint8_t* buf, unsigned length) override;
    bool AtEnd() const override { return atEnd_; }

  private:
    static ssize_t Read(void* ctx, unsigned char* buffer, size_t length);
    // Fills the read-ahead buffer with one read of the descriptor; returns what read gave.
    ssize_t Fill();
    int fd_;
    std::function<bool()> isCancelled_;
    std::function<void()> onIdle_;
    int wakeFd_ = -1;
    bool atEnd_ = false;
    cups_raster_t* stream_ = nullptr;
    // libcups asks for a line at a time; the descriptor is read in large pieces instead.
    std::vector<unsigned char> ahead_;
    size_t aheadStart_ = 0;
    size_t aheadEnd_ = 0;
};

// A page header as a CUPS raster stream carries it (uncompressed CUPS raster, the native byte
// order): whether libcups writes it (it refuses a color space it does not know while
// cupsNumColors is 0), whether it reads it back (it refuses a header without bytes per line,
// without lines or with a pixel size that does not divide the line), and the header as
// written, cupsNumColors completed, which is what a reader that takes it gets.
struct RasterHeaderPassage {
    bool written = false;
    bool read = false;
    cups_page_header2_t header{};
};
RasterHeaderPassage PassRasterHeader(const cups_page_header2_t& header);

// Opens the PPD; on failure returns null and describes libcups's reason in reason.
PpdHandle OpenPpd(const char* path, std::string& reason);
void ClosePpd(PpdHandle ppd);
// The PPD's ModelName ("" when it has none).
const char* PpdModelName(PpdHandle ppd);
// The hardware margins in points: left, bottom, right, top.
std::array<float, 4> PpdHardwareMargins(PpdHandle ppd);
// True when the PPD says the printer's duplex unit is installed: the default choice of its
// installable option OptionDuplexUnit (the *DefaultOptionDuplexUnit line, which lpadmin -o
// OptionDuplexUnit=Installed rewrites) is Installed. False for a PPD without the option.
bool PpdDuplexUnitInstalled(PpdHandle ppd);
// The queue's default choice of each of the named options, as a filter that marks the PPD's
// defaults (ppdMarkDefaults) sees them: name and choice keyword, in the order of names.
// Options the PPD lacks, and defaults that name no choice of their option, are left out.
std::vector<std::pair<std::string, std::string>> PpdOptionDefaults(
    PpdHandle ppd, std::span<const char* const> names);
// The text of the PPD's cupsIPPReason entry for keyword, localised, into buf (1024 bytes).
// Returns false when the PPD yields nothing.
bool ReadPpdReason(PpdHandle ppd, const char* keyword, char* buf, size_t size);

// The job options text, parsed.
class ParsedOptions {
  public:
    explicit ParsedOptions(const char* text);
    ~ParsedOptions();
    ParsedOptions(const ParsedOptions&) = delete;
    ParsedOptions& operator=(const ParsedOptions&) = delete;
    // The value of the option, or null when it is absent.
    const char* Get(const char* name) const;
    // Adds the option, or replaces the value of one of that name.
    void Add(const char* name, const char* value);
    int count() const { return count_; }

  private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// Creates and opens a new temporary file in TMPDIR, its name in name (size bytes).
// Returns the descriptor, -1 on failure.
int CreateTempFile(char* name, int size);
