// libcups is linked at build time; this file is the only one that calls it.
#include "filter/cups_binding.h"

#include <cups/ppd.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// How long a cancelled job waits for input that has gone silent.
constexpr int kSilenceAfterCancelMs = 1000;
constexpr int kPollSliceMs = 100;

}  // namespace

RasterInput::RasterInput(int fd, std::function<bool()> isCancelled)
    : fd_(fd), isCancelled_(std::move(isCancelled)) {
    stream_ = cupsRasterOpenIO(Read, this, CUPS_RASTER_READ);
}

RasterInput::~RasterInput() {
    if (stream_) cupsRasterClose(stream_);
}

// Reads through poll so that a cancel is seen while the sender is silent; the stream counts
// as ended when the job is cancelled and nothing has come for a second.
ssize_t RasterInput::Read(void* ctx, unsigned char* buffer, size_t length) {
    auto* input = static_cast<RasterInput*>(ctx);
    int silentMs = 0;
    for (;;) {
        struct pollfd p = {input->fd_, POLLIN, 0};
        int ready = poll(&p, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0) {
            ssize_t n = read(input->fd_, buffer, length);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n == 0) input->atEnd_ = true;
            return n;
        }
        if (input->isCancelled_ && input->isCancelled_()) {
            silentMs += kPollSliceMs;
            if (silentMs >= kSilenceAfterCancelMs) {
                input->atEnd_ = true;
                return 0;
            }
        }
    }
}

bool RasterInput::ReadHeader(cups_page_header2_t* header) {
    if (stream_ == nullptr) return false;
    return cupsRasterReadHeader2(stream_, header) != 0;
}

unsigned RasterInput::ReadPixels(uint8_t* buf, unsigned length) {
    if (stream_ == nullptr) return 0;
    return cupsRasterReadPixels(stream_, buf, length);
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
