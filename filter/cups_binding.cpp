// libcups is linked at build time; this file is the only one that calls it.
#include "filter/cups_binding.h"

#include <cups/ppd.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The raster input, read through a callback so that the filter knows whether the stream
// reached its end or libcups stopped at a page header it could not read.
struct RasterInput {
    int fd = 0;
    bool atEnd = false;
};
RasterInput rasterInput;

ssize_t ReadRasterInput(void* ctx, unsigned char* buffer, size_t length) {
    auto* input = static_cast<RasterInput*>(ctx);
    for (;;) {
        ssize_t n = read(input->fd, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) input->atEnd = true;
        return n;
    }
}

}  // namespace

cups_raster_t* OpenRasterStream(int fd) {
    rasterInput = RasterInput{fd, false};
    return cupsRasterOpenIO(ReadRasterInput, &rasterInput, CUPS_RASTER_READ);
}

bool RasterInputAtEnd() {
    return rasterInput.atEnd;
}

int ReadRasterHeader(cups_raster_t* stream, cups_page_header2_t* header) {
    if (stream == nullptr) return 0;
    return static_cast<int>(cupsRasterReadHeader2(stream, header));
}

unsigned ReadRasterPixels(cups_raster_t* stream, uint8_t* buf, unsigned length) {
    if (stream == nullptr) return 0;
    return cupsRasterReadPixels(stream, buf, length);
}

void CloseRasterStream(cups_raster_t* stream) {
    if (stream) cupsRasterClose(stream);
}

PpdHandle OpenPpd(const char* path, std::string& reason) {
    ppd_file_t* ppd = ppdOpenFile(path);
    if (ppd == nullptr) {
        int line = 0;
        ppd_status_t status = ppdLastError(&line);
        reason = std::string(ppdErrorString(status)) + " on line " + std::to_string(line);
    }
    return ppd;
}

void ClosePpd(PpdHandle ppd) {
    if (ppd) ppdClose(ppd);
}

const char* PpdModelName(PpdHandle ppd) {
    return ppd && ppd->modelname ? ppd->modelname : "";
}

std::array<float, 4> PpdHardwareMargins(PpdHandle ppd) {
    std::array<float, 4> margins{};
    if (ppd) std::memcpy(margins.data(), ppd->custom_margins, sizeof(float) * 4);
    return margins;
}

bool PpdDuplexUnitInstalled(PpdHandle ppd) {
    if (ppd == nullptr) return false;
    // The default as the file states it; nothing is marked, so the job's own options
    // cannot change what the printer has.
    const ppd_option_t* option = ppdFindOption(ppd, "OptionDuplexUnit");
    return option != nullptr && strcasecmp(option->defchoice, "Installed") == 0;
}

bool ReadPpdReason(PpdHandle ppd, const char* keyword, char* buf, size_t size) {
    if (ppd == nullptr) return false;
    return ppdLocalizeIPPReason(ppd, keyword, nullptr, buf, size) != nullptr;
}

ParsedOptions::ParsedOptions(const char* text) {
    count_ = cupsParseOptions(text ? text : "", 0, &options_);
}

ParsedOptions::~ParsedOptions() {
    cupsFreeOptions(count_, options_);
}

const char* ParsedOptions::Get(const char* name) const {
    return cupsGetOption(name, count_, options_);
}

int CreateTempFile(char* name, int size) {
    return cupsTempFd(name, size);
}
