// How soon a page's data leaves the filter after its last raster line: writes a CUPS raster
// file into the filter's standard input through libcups as the filter before it in a chain
// would (each page's lines spread over --page-ms, then a pause of --pause-ms before the next
// page header), notes when each page's last line was written, and reads the filter's standard
// output on a thread of its own, noting when bytes arrive. A page's first data byte is the
// first byte that arrives after its last line (the page start left with its header, the next
// page's start only comes after the pause). A benchmark, not a test: it asserts nothing.
//
//   page_latency [--page-ms N] [--pause-ms N] RASTER FILTER [ARG...]
//
// FILTER runs with ARG... (the PPD comes from the environment); one line per page gives the
// milliseconds from the last line to the first data byte and to the last byte of the page.
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Arrival {
    Clock::time_point when;
    size_t bytes;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int pageMs = 300, pauseMs = 400;
    int arg = 1;
    for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        if (std::strcmp(argv[arg], "--page-ms") == 0)
            pageMs = std::atoi(argv[arg + 1]);
        else if (std::strcmp(argv[arg], "--pause-ms") == 0)
            pauseMs = std::atoi(argv[arg + 1]);
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: %s [--page-ms N] [--pause-ms N] RASTER FILTER [ARG...]\n",
                     argv[0]);
        return 2;
    }
    const int inFd = open(argv[arg], O_RDONLY);
    if (inFd < 0) {
        std::perror(argv[arg]);
        return 2;
    }
    int toFilter[2], fromFilter[2];
    if (pipe(toFilter) != 0 || pipe(fromFilter) != 0) return 2;
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toFilter[0], 0);
        dup2(fromFilter[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(toFilter[0]);
        close(toFilter[1]);
        close(fromFilter[0]);
        close(fromFilter[1]);
        execv(argv[arg + 1], argv + arg + 1);
        _exit(127);
    }
    close(toFilter[0]);
    close(fromFilter[1]);

    std::mutex mutex;
    std::vector<Arrival> arrivals;
    std::thread reader([&] {
        std::vector<char> buf(1 << 20);
        for (;;) {
            const ssize_t n = read(fromFilter[0], buf.data(), buf.size());
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back({Clock::now(), size_t(n)});
        }
    });

    cups_raster_t* in = cupsRasterOpen(inFd, CUPS_RASTER_READ);
    cups_raster_t* out = cupsRasterOpen(toFilter[1], CUPS_RASTER_WRITE);
    cups_page_header2_t header;
    std::vector<Clock::time_point> lastLine;
    std::vector<unsigned char> page;
    while (in && out && cupsRasterReadHeader2(in, &header)) {
        page.resize(size_t(header.cupsBytesPerLine) * header.cupsHeight);
        for (unsigned y = 0; y < header.cupsHeight; ++y)
            cupsRasterReadPixels(in, page.data() + size_t(y) * header.cupsBytesPerLine,
                                 header.cupsBytesPerLine);
        cupsRasterWriteHeader2(out, &header);
        const Clock::time_point start = Clock::now();
        // The lines in pieces of 64, each when the page's pace says it is due.
        for (unsigned y = 0; y < header.cupsHeight; y += 64) {
            const unsigned n = std::min(64u, header.cupsHeight - y);
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(int64_t(pageMs) * 1000 * y / header.cupsHeight));
            cupsRasterWritePixels(out, page.data() + size_t(y) * header.cupsBytesPerLine,
                                  n * header.cupsBytesPerLine);
        }
        lastLine.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (out) cupsRasterClose(out);
    close(toFilter[1]);
    if (in) cupsRasterClose(in);
    reader.join();
    int status = 0;
    waitpid(pid, &status, 0);

    std::printf("%5s %12s %12s %10s\n", "page", "first_ms", "last_ms", "bytes");
    size_t a = 0;
    for (size_t p = 0; p < lastLine.size(); ++p) {
        const Clock::time_point until = p + 1 < lastLine.size()
                                            ? lastLine[p] + std::chrono::milliseconds(pauseMs)
                                            : Clock::time_point::max();
        while (a < arrivals.size() && arrivals[a].when <= lastLine[p]) ++a;
        if (a == arrivals.size() || arrivals[a].when > until) {
            std::printf("%5zu %12s %12s %10d\n", p + 1, "-", "-", 0);
            continue;
        }
        const Clock::time_point first = arrivals[a].when;
        Clock::time_point last = first;
        size_t bytes = 0;
        for (; a < arrivals.size() && arrivals[a].when <= until; ++a) {
            last = arrivals[a].when;
            bytes += arrivals[a].bytes;
        }
        std::printf("%5zu %12.2f %12.2f %10zu\n", p + 1, Ms(first - lastLine[p]),
                    Ms(last - lastLine[p]), bytes);
    }
    std::printf("filter exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
