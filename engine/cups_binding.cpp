// libcups is linked at build time; this file is the only one that calls it.
#include "engine/cups_binding.h"

#include <cups/ppd.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The raster is read from its descriptor in pieces of up to this size, which is also the
// pipe buffer asked for: about 220 lines of an A4 page at 600 dpi.
constexpr size_t kReadAhead = 1024 * 1024;

// Raises the buffer of a pipe to kReadAhead, or to the largest size the kernel grants below
// it (an unprivileged process may not go beyond /proc/sys/fs/pipe-max-size); a buffer that is
// already larger, and any other descriptor, are left as they are.
void WidenPipe(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int now = fcntl(fd, F_GETPIPE_SZ);
    for (int size = int(kReadAhead); size > now && size >= 128 * 1024; size /= 2)
        if (fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
}

}  // namespace

RasterInput::RasterInput(int fd, std::function<bool()> isCancelled)
    : fd_(fd), isCancelled_(std::move(isCancelled)), ahead_(kReadAhead) {
    WidenPipe(fd_);
    stream_ = cupsRasterOpenIO(Read, this, CUPS_RASTER_READ);
}

RasterInput::~RasterInput() {
    if (stream_) cupsRasterClose(stream_);
}

// Reads once the descriptor has something, waiting as every raster source waits (InputWait):
// a cancel is seen while the sender is silent, and the stream counts as ended when the job is
// cancelled and nothing has come for a second.
ssize_t RasterInput::Fill() {
    InputWait wait(onIdle_, wakeFd_, isCancelled_);
    for (;;) {
        switch (wait.Until(fd_)) {
            case InputWait::Result::kFailed:
                return -1;
            case InputWait::Result::kEnded:
                atEnd_ = true;
                return 0;
            case InputWait::Result::kReady:
                break;
        }
        ssize_t n = read(fd_, ahead_.data(), ahead_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) atEnd_ = true;
        if (n > 0) {
            aheadStart_ = 0;
            aheadEnd_ = static_cast<size_t>(n);
        }
        return n;
    }
}

ssize_t RasterInput::Read(void* ctx, unsigned char* buffer, size_t length) {
    auto* input = static_cast<RasterInput*>(ctx);
    if (input->aheadStart_ == input->aheadEnd_) {
        const ssize_t n = input->Fill();
        if (n <= 0) return n;
    }
    const size_t n = std::min(length, input->aheadEnd_ - input->aheadStart_);
    std::memcpy(buffer, input->ahead_.data() + input->aheadStart_, n);
    input->aheadStart_ += n;
    return static_cast<ssize_t>(n);
}

bool RasterInput::ReadHeader(cups_page_header2_t* header) {
    if (stream_ == nullptr) return false;
    return cupsRasterReadHeader2(stream_, header) != 0;
}

unsigned RasterInput::ReadPixels(uint8_t* buf, unsigned length) {
    if (stream_ == nullptr) return 0;
    return cupsRasterReadPixels(stream_, buf, length);
}

namespace {

// One page header in memory, as a stream opened with CUPS_RASTER_WRITE lays it out: the
// sync word, then the header.
struct HeaderBytes {
    std::array<unsigned char, sizeof(uint32_t) + sizeof(cups_page_header2_t)> bytes{};
    size_t length = 0;
    size_t position = 0;
};

ssize_t WriteHeaderBytes(void* ctx, unsigned char* buffer, size_t length) {
    auto* memory = static_cast<HeaderBytes*>(ctx);
    if (length > memory->bytes.size() - memory->length) return -1;
    std::memcpy(memory->bytes.data() + memory->length, buffer, length);
    memory->length += length;
    return static_cast<ssize_t>(length);
}

ssize_t ReadHeaderBytes(void* ctx, unsigned char* buffer, size_t length) {
    auto* memory = static_cast<HeaderBytes*>(ctx);
    const size_t n = std::min(length, memory->length - memory->position);
    std::memcpy(buffer, memory->bytes.data() + memory->position, n);
    memory->position += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

RasterHeaderPassage PassRasterHeader(const cups_page_header2_t& header) {
    RasterHeaderPassage passage;
    HeaderBytes memory;
    cups_raster_t* out = cupsRasterOpenIO(WriteHeaderBytes, &memory, CUPS_RASTER_WRITE);
    if (out == nullptr) return passage;
    cups_page_header2_t copy = header;
    passage.written = cupsRasterWriteHeader2(out, &copy) != 0;
    cupsRasterClose(out);
    if (!passage.written || memory.length != memory.bytes.size()) {
        passage.written = false;
        return passage;
    }
    std::memcpy(&passage.header, memory.bytes.data() + sizeof(uint32_t), sizeof passage.header);
    cups_raster_t* in = cupsRasterOpenIO(ReadHeaderBytes, &memory, CUPS_RASTER_READ);
    cups_page_header2_t read{};
    passage.read = in != nullptr && cupsRasterReadHeader2(in, &read) != 0;
    if (in) cupsRasterClose(in);
    if (passage.read) passage.header = read;
    return passage;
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

std::vector<std::pair<std::string, std::string>> PpdOptionDefaults(
    PpdHandle ppd, std::span<const char* const> names) {
    std::vector<std::pair<std::string, std::string>> defaults;
    if (ppd == nullptr) return defaults;
    // Marking the defaults keeps only the Default* lines that name a choice of their option,
    // as CUPS's own filters take them.
    ppdMarkDefaults(ppd);
    for (const char* name : names) {
        if (const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, name))
            defaults.emplace_back(name, choice->choice);
    }
    return defaults;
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

void ParsedOptions::Add(const char* name, const char* value) {
    count_ = cupsAddOption(name, value, count_, &options_);
}

int CreateTempFile(char* name, int size) {
    return cupsTempFd(name, size);
}
