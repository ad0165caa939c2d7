// One print job's state, owned by the job and handed to the parts of job control that work
// on it: the output channel with its spools, the printer stream, the options, the model and
// the media table, manual duplex, and the front end's hooks. Nothing of a job lives outside
// this object, so any number of jobs can run in one process at once.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "filter/engine.h"
#include "filter/page_params.h"
#include "output/channel.h"
#include "printer/stream.h"

struct Job {
    Job(OutputSink& sink, const FrontEnd& hooks)
        : channel(sink), stream(channel), frontEnd(hooks) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    OutputChannel channel;
    PrinterStream stream;
    const FrontEnd& frontEnd;

    JobContext ctx;
    std::array<char, 1024> modelName{};     // the PPD's ModelName, at most 1023 characters
    std::array<char, 1024> operatorText{};  // the MDuplex text shown for manual duplex
    bool newHalftone = false;               // the model prints with the 96-pixel screens
    int32_t jobCopies = 1;
    int32_t jobCollate = 0;

    // Pages read so far; during a page, that page's number (the first page is 1). The
    // channel routes a page's blocks by its parity, so the count lives there.
    int32_t& pageCounter = channel.pageCounter;

    bool Cancelled() const { return frontEnd.isCancelled && frontEnd.isCancelled(); }
    void Log(const char* text) const {
        if (frontEnd.log) frontEnd.log(text);
    }
    // Formats a status line and logs it.
    void Logf(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Log(text);
    }
    // Puts line in front of ErrorText and logs the whole text.
    void ReportFailure(const char* line) {
        channel.ErrorText.Prepend(line);
        Log(channel.ErrorText.Text());
    }
};
