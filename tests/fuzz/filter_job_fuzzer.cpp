// libFuzzer target for the whole input path of the filter: what a user can put into a job
// (the options text and the raster) through RunFilterJob, on an RZ41 (PLATFORM_Z) PPD
// without SupportManualDuplex, so that no job waits for an operator.
//
// Standard error goes to /dev/null during each job, for speed; VELQUIN_FUZZ_STDERR=1 keeps
// it (to replay a finding with the filter's status lines).
//
// Input: the options text up to the first 0 byte, the raster after it (no 0 byte: all of it is
// raster and the options are empty). Beyond the sanitizers, a run that returns a status other
// than 0 or 1, leaves a file in its TMPDIR or does not end after its cancel, is a finding.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "filter/filter_job.h"
#include "tests/support/ppd_writer.h"

namespace {

std::string workDir;   // PPD, the raster file and TMPDIR (the spools) live here
std::string spoolDir;  // TMPDIR of the jobs
std::string ppdPath;
std::string rasterPath;
int devNull = -1;
int savedStderr = -1;  // where sanitizer reports and findings go while 2 is /dev/null
bool quiet = true;     // standard error to /dev/null during the jobs

// libFuzzer finds hangs with SIGALRM, which the job takes over for its keep-alive; a watchdog
// thread watches the jobs instead. A job may rightly run long (a header asking for millions of
// collated copies is replayed that often): after kCancelAfter it is cancelled, as CUPS's
// cancel would (the SIGTERM handler's flag, set directly so that no signal can reach
// libFuzzer's own handler after the job). A job that has not ended by kHangLimit is a finding.
constexpr std::chrono::seconds kCancelAfter{10};
constexpr std::chrono::seconds kHangLimit{30};
std::atomic<int64_t> jobStartedMs{0};  // 0 while no job runs

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void Finding(const std::string& what) {
    const std::string line = "filter_job_fuzzer: " + what + "\n";
    (void)!write(savedStderr, line.data(), line.size());
    abort();
}

void Watchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t started = jobStartedMs.load();
        if (started == 0) continue;
        const int64_t ranMs = NowMs() - started;
        if (ranMs > kHangLimit.count() * 1000)
            Finding("a job has not ended " + std::to_string((kHangLimit - kCancelAfter).count()) +
                    " s after it was cancelled");
        if (ranMs > kCancelAfter.count() * 1000) cancelRequested = 1;
    }
}

void RemoveWorkDir() {
    std::error_code ignored;
    if (!workDir.empty()) std::filesystem::remove_all(workDir, ignored);
}

void WriteRaster(const uint8_t* data, size_t size) {
    const int fd = open(rasterPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Finding("cannot write " + rasterPath);
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) Finding("cannot write " + rasterPath);
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velquin-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("filter_job_fuzzer: mkdtemp");
        exit(1);
    }
    workDir = pattern;
    atexit(RemoveWorkDir);
    spoolDir = workDir + "/spool";
    std::filesystem::create_directory(spoolDir);
    ppdPath = workDir + "/rz41.ppd";
    rasterPath = workDir + "/job.ras";
    vtest::WritePpdFile(ppdPath, {.modelName = std::string(vtest::kModelRZ41)});
    // The spools of the jobs (copies, manual duplex) go where cupsTempFd looks.
    setenv("TMPDIR", spoolDir.c_str(), 1);

    devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (devNull < 0 || savedStderr < 0) {
        perror("filter_job_fuzzer: /dev/null");
        exit(1);
    }
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(savedStderr)));
    // To look into a finding: the filter's status lines and libFuzzer's own report of what
    // happened during the job (out-of-memory, deadly signal) are otherwise not seen.
    quiet = getenv("VELQUIN_FUZZ_STDERR") == nullptr;
    std::thread(Watchdog).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    std::string options;
    std::string_view raster = input;
    if (split != std::string_view::npos) {
        options.assign(input.substr(0, split));
        raster = input.substr(split + 1);
    }
    WriteRaster(reinterpret_cast<const uint8_t*>(raster.data()), raster.size());

    FilterJobRequest request;
    request.args = {"rastertovelquin", "1", "fuzz", "fuzzed job", "1", options, rasterPath};
    request.ppdPath = ppdPath.c_str();
    request.outputFd = devNull;

    // The job installs its own SIGTERM handler and the keep-alive's SIGALRM handler and
    // timer; libFuzzer's come back after the job.
    struct sigaction savedAlarm {
    }, savedTerm{};
    struct itimerval savedTimer {};
    sigaction(SIGALRM, nullptr, &savedAlarm);
    sigaction(SIGTERM, nullptr, &savedTerm);
    getitimer(ITIMER_REAL, &savedTimer);

    // Status lines are not looked at; writing them to /dev/null keeps the runs fast.
    if (quiet) dup2(devNull, 2);
    jobStartedMs = NowMs();
    const int status = RunFilterJob(request);
    jobStartedMs = 0;
    if (quiet) dup2(savedStderr, 2);

    const struct itimerval stop {};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &savedAlarm, nullptr);
    sigaction(SIGTERM, &savedTerm, nullptr);
    setitimer(ITIMER_REAL, &savedTimer, nullptr);

    if (status != 0 && status != 1) Finding("exit status " + std::to_string(status));
    for (const auto& entry : std::filesystem::directory_iterator(spoolDir)) {
        Finding("spool file left behind: " + entry.path().string());
    }
    return 0;
}
