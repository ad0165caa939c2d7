// rastertovelquin: the CUPS filter for Velquin laser printers.
//   rastertovelquin job-id user title copies options [file]
// reads CUPS raster (8-bit gray) and writes the printer stream on standard output.
#include <csignal>
#include <cstdlib>

#include "filter/filter_job.h"

int main(int argc, char* argv[]) {
    // A closed printer connection must show as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    FilterJobRequest request;
    request.args.assign(argv, argv + argc);
    request.ppdPath = std::getenv("PPD");
    request.outputFd = 1;
    return RunFilterJob(request);
}
