// One print job's state, owned by the job and handed to the parts of job control that work
// on it: the output channel with its spools, the printer stream, the options, the model and
// the media table, manual duplex, and the front end's hooks. Nothing of a job lives outside
// this object, so any number of jobs can run in one process at once.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "engine/page_params.h"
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
    // channel has its own count: the page whose blocks it is sending.
    int32_t pageCounter = 0;

    // What is to reach the printer and the log in job order while earlier pages are still
    // being compressed: status lines, failure reports and page starts wait behind the pages
    // before them, so that the stream and the status lines come out as a job read, imaged and
    // sent page by page would write them.
    struct OutputItem {
        std::function<void()> run;    // a stream operation, a status line or a failure report
        std::function<bool()> ready;  // only a page has it: true once its data is compressed
    };
    std::deque<OutputItem> pending;
    size_t pendingPages = 0;
    bool draining = false;  // an item of `pending` is being carried out

    // Where the printer's output stands. Once the printer or a spool failed, or a cancel
    // came, while a page was being sent, nothing pending is sent; while the pages are still
    // being read, what they say is dropped as well (muted); the job's end speaks again.
    enum class Output { kOpen, kMuted, kStopped };
    Output output = Output::kOpen;
    bool Stopped() const { return output != Output::kOpen; }
    bool Muted() const { return output == Output::kMuted; }

    bool Cancelled() const { return frontEnd.isCancelled && frontEnd.isCancelled(); }
    // Carries out run now, or in its place behind what is pending.
    void Defer(std::function<void()> run) {
        if (Muted()) return;
        if (!pending.empty() && !draining) {
            pending.push_back({std::move(run), {}});
            return;
        }
        run();
    }
    void Log(const char* text) {
        if (!frontEnd.log || Muted()) return;
        if (!pending.empty() && !draining) {
            std::string line(text);
            pending.push_back({[this, line] { frontEnd.log(line.c_str()); }, {}});
            return;
        }
        frontEnd.log(text);
    }
    // Formats a status line and logs it.
    void Logf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Log(text);
    }
    // Puts line in front of ErrorText and logs the whole text.
    void ReportFailure(const char* line) {
        std::string text(line);
        Defer([this, text] {
            channel.ErrorText.Prepend(text.c_str());
            if (frontEnd.log) frontEnd.log(channel.ErrorText.Text());
        });
    }
};
