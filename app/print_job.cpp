// The engine's thread, its front end and the page queue of one job.
#include "app/print_job.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The keep-alive period of PLATFORM_C and PLATFORM_Z printers.
constexpr auto kKeepAlivePeriod = std::chrono::seconds(10);
// The pause after a manual-duplex job of PLATFORM_C and PLATFORM_M, while the operator
// turns the stack.
constexpr auto kManualDuplexPause = std::chrono::seconds(10);

std::atomic<int> gDeviceTimeout{300};
// A printer that has taken nothing for this long is marked offline while it stays so.
constexpr int64_t kOfflineAfterMs = 5000;
// A cancelled job gives up a write that has not moved for this long.
constexpr int64_t kCancelGiveUpMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PrintJob::PrintJob(pappl_job_t* job, pappl_device_t* device, const AppModel& model,
                   const JobSettings& settings, std::string optionsText, bool countPages)
    : job_(job),
      device_(device),
      model_(model),
      settings_(settings),
      optionsText_(std::move(optionsText)),
      countPages_(countPages),
      pages_([job] { return papplJobIsCanceled(job); }) {}

PrintJob::~PrintJob() {
    Finish();
}

void SetDeviceTimeout(int seconds) {
    gDeviceTimeout = seconds;
}

bool PrintJob::Start() {
    if (!pages_.Usable()) {
        papplJobSetMessage(job_, "Unable to create the raster queue: %s",
                           std::strerror(pages_.openError()));
        return false;
    }
    papplDeviceFlush(device_);
    bytesAtStart_ = DeviceBytes();
    papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "Engine options: %s", optionsText_.c_str());
    try {
        engine_ = std::thread(&PrintJob::RunEngine, this);
        deviceWatch_ = std::thread(&PrintJob::WatchDevice, this);
    } catch (const std::system_error&) {
        papplJobSetMessage(job_, "Unable to start the job's engine thread.");
        return false;
    }
    return true;
}

// A printer that stops reading blocks the write in the engine's thread for good. The watch
// marks the printer offline while it takes nothing, and gives its connection up when the job
// is cancelled or the device timeout has passed: the write then fails and the job ends.
void PrintJob::WatchDevice() {
    pappl_printer_t* printer = papplJobGetPrinter(job_);
    std::unique_lock<std::mutex> lock(keepAliveMutex_);
    while (!keepAliveWake_.wait_for(lock, std::chrono::milliseconds(200),
                                    [this] { return deviceWatchStop_; })) {
        lock.unlock();
        const int64_t since = writeSince_.load();
        const int64_t stuck = since ? NowMs() - since : 0;
        if (stuck > kOfflineAfterMs && !offlineSet_) {
            offlineSet_ = true;
            papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
            papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "The printer takes no data.");
        } else if (stuck == 0 && offlineSet_) {
            offlineSet_ = false;
            papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
        }
        const int64_t limit = int64_t{gDeviceTimeout.load()} * 1000;
        if (stuck > kCancelGiveUpMs && papplJobIsCanceled(job_)) {
            GiveUpDevice();
        } else if (limit > 0 && stuck > limit && !timedOut_) {
            timedOut_ = true;
            Refuse("The printer took no data for " + std::to_string(gDeviceTimeout.load()) +
                   " seconds; the job is stopped.");
            GiveUpDevice();
        }
        lock.lock();
    }
    lock.unlock();
    if (offlineSet_) papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
}

// Shuts the printer's connection down under the blocked write. PAPPL 1.3.1 has no call for
// it: the data of its socket devices starts with the socket (PAPPL-PRIVATE: the layout of
// device-network.c's _pappl_socket_t).
void PrintJob::GiveUpDevice() {
    const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job_));
    if (!uri || (std::strncmp(uri, "socket:", 7) && std::strncmp(uri, "dnssd:", 6) &&
                 std::strncmp(uri, "snmp:", 5)))
        return;
    if (const int* fd = static_cast<const int*>(papplDeviceGetData(device_)); fd && *fd >= 0)
        shutdown(*fd, SHUT_RDWR);
}

void PrintJob::RunEngine() {
    CallbackSink sink(
        [this](const uint8_t* data, size_t length) { return DeviceWrite(data, length); });
    JobArguments args;
    args.jobId = std::to_string(papplJobGetID(job_));
    args.user = papplJobGetUsername(job_) ? papplJobGetUsername(job_) : "";
    args.title = papplJobGetName(job_) ? papplJobGetName(job_) : "";
    args.copies = std::to_string(settings_.copies);
    args.options = optionsText_;
    FrontEnd frontEnd;
    frontEnd.log = [this](const char* text) { Log(text); };
    frontEnd.isCancelled = [this] { return papplJobIsCanceled(job_); };
    frontEnd.startKeepAlive = [this](OutputChannel& channel) { StartKeepAlive(channel); };
    frontEnd.stopKeepAlive = [this] { StopKeepAlive(); };
    frontEnd.manualDuplexWait = [this] { ManualDuplexWait(); };
    PrinterDescription printer = DescribePrinter(model_);
    printer.duplexUnitInstalled = settings_.duplexUnitInstalled;
    engineStatus_ = RunPrintJob(pages_, sink, args, printer, frontEnd);
    StopKeepAlive();
    // A renderer still sending lines fails from now on instead of waiting for the engine.
    pages_.Close();
}

ssize_t PrintJob::DeviceWrite(const uint8_t* data, size_t length) {
    if (deviceFailed_) {
        errno = deviceErrno_;
        return -1;
    }
    errno = 0;
    writeSince_ = NowMs();
    ssize_t written = papplDeviceWrite(device_, data, length);
    int error = errno;
    if (written >= 0 && static_cast<size_t>(written) == length) {
        // The printer hears every block at once, the keep-alive filler included.
        // papplDeviceFlush drops the error of the write it does: the device's count of the
        // bytes it took tells whether everything got there.
        bytesSent_ += length;
        errno = 0;
        papplDeviceFlush(device_);
        error = errno;
        writeSince_ = 0;
        if (DeviceBytes() - bytesAtStart_ == bytesSent_) return written;
    }
    writeSince_ = 0;
    deviceErrno_ = error != 0 ? error : EIO;
    deviceFailed_ = true;
    errno = deviceErrno_;
    return -1;
}

size_t PrintJob::DeviceBytes() {
    pappl_devmetrics_t metrics{};
    papplDeviceGetMetrics(device_, &metrics);
    return metrics.write_bytes;
}

bool PrintJob::StartPage(const cups_page_header2_t& header) {
    header_ = header;
    // Without the engine's thread nobody would read the pages.
    if (writeFailed_ || !engine_.joinable()) return false;
    if (!pages_.StartPage(header_)) writeFailed_ = true;
    return !writeFailed_;
}

bool PrintJob::WriteLine(const uint8_t* line) {
    if (writeFailed_ || !engine_.joinable()) return false;
    if (!pages_.WriteLine(line)) writeFailed_ = true;
    return !writeFailed_;
}

bool PrintJob::Finish() {
    pages_.End();
    bool printed = false;
    if (engine_.joinable()) {
        engine_.join();
        {
            std::lock_guard<std::mutex> lock(keepAliveMutex_);
            deviceWatchStop_ = true;
        }
        keepAliveWake_.notify_all();
        if (deviceWatch_.joinable()) deviceWatch_.join();
        papplDeviceFlush(device_);
        if (deviceFailed_) {
            // The engine's own message says where the job stopped; without one (the printer
            // failed on the last bytes), say that it did.
            if (!errorReported_ && !timedOut_)
                papplJobSetMessage(job_, "Unable to send the job to the printer: %s.",
                                   std::strerror(deviceErrno_));
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR,
                        "The printer's device did not take the data (%s).",
                        std::strerror(deviceErrno_));
        } else {
            printed = engineStatus_ == 0;
        }
    }
    return printed;
}

void PrintJob::Refuse(const std::string& message) {
    refused_ = true;
    papplJobSetMessage(job_, "%s", message.c_str());
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
}

// Status lines of the engine: INFO, WARNING and ERROR lines become the job's message, PAGE
// lines count an impression, everything goes to the job's log (progress at debug level).
void PrintJob::Log(const char* text) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    auto starts = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    auto rest = [&line](size_t n) {
        size_t i = n;
        while (i < line.size() && line[i] == ' ') ++i;
        return line.substr(i);
    };
    if (starts("PAGE:")) {
        if (countPages_) papplJobSetImpressionsCompleted(job_, 1);
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", line.c_str());
    } else if (starts("INFO:")) {
        if (!refused_) papplJobSetMessage(job_, "%s", rest(5).c_str());
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", rest(5).c_str());
    } else if (starts("ERROR:")) {
        errorReported_ = true;
        if (!refused_) papplJobSetMessage(job_, "%s", rest(6).c_str());
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", rest(6).c_str());
    } else if (starts("WARNING:")) {
        if (!refused_) papplJobSetMessage(job_, "%s", rest(8).c_str());
        papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "%s", rest(8).c_str());
    } else if (starts("DEBUG:")) {
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", rest(6).c_str());
    } else {
        // The failure texts of the stream operations ("... Fail ...") and the engine's own
        // trace lines come without a prefix.
        papplLogJob(
            job_,
            line.find(" Fail") != std::string::npos ? PAPPL_LOGLEVEL_ERROR : PAPPL_LOGLEVEL_DEBUG,
            "%s", line.c_str());
    }
}

void PrintJob::StartKeepAlive(OutputChannel& channel) {
    StopKeepAlive();
    {
        std::lock_guard<std::mutex> lock(keepAliveMutex_);
        keepAliveStop_ = false;
    }
    keepAlive_ = std::thread([this, &channel] {
        std::unique_lock<std::mutex> lock(keepAliveMutex_);
        while (
            !keepAliveWake_.wait_for(lock, kKeepAlivePeriod, [this] { return keepAliveStop_; })) {
            lock.unlock();
            channel.SendKeepAlive();
            lock.lock();
        }
    });
}

void PrintJob::StopKeepAlive() {
    {
        std::lock_guard<std::mutex> lock(keepAliveMutex_);
        keepAliveStop_ = true;
    }
    keepAliveWake_.notify_all();
    if (keepAlive_.joinable()) keepAlive_.join();
}

// Shows the operator text while the printer waits for the stack to be turned; a cancel cuts
// the wait short.
void PrintJob::ManualDuplexWait() {
    const char* text = model_.mDuplex ? model_.mDuplex : "Turn the printed stack over.";
    papplJobSetMessage(job_, "%s", text);
    pappl_printer_t* printer = papplJobGetPrinter(job_);
    papplPrinterSetReasons(printer, PAPPL_PREASON_MEDIA_NEEDED, PAPPL_PREASON_NONE);
    papplSystemAddEvent(papplPrinterGetSystem(printer), printer, job_,
                        PAPPL_EVENT_PRINTER_STATE_CHANGED, "%s", text);
    auto end = std::chrono::steady_clock::now() + kManualDuplexPause;
    std::unique_lock<std::mutex> lock(keepAliveMutex_);
    while (std::chrono::steady_clock::now() < end && !papplJobIsCanceled(job_))
        keepAliveWake_.wait_for(lock, std::chrono::milliseconds(200));
    lock.unlock();
    papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_MEDIA_NEEDED);
}
