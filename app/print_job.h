// One job of the Printer Application on its way to the engine: the raster pages go into the
// job's page queue, and a thread of the job runs the engine on the other end, which writes
// the printer stream to the PAPPL device. The job's keep-alive timer, its status lines
// and its cancel all go through this object; two jobs share nothing.
#pragma once

#include <pappl/pappl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/job_settings.h"
#include "app/models.h"
#include "app/page_queue.h"

// How long a printer may take no data before its job is given up (0: never). The server's
// option device-timeout sets it.
void SetDeviceTimeout(int seconds);

class PrintJob {
  public:
    // countPages: the engine's PAGE lines count the job's impressions (PAPPL counts those
    // of raster documents itself).
    PrintJob(pappl_job_t* job, pappl_device_t* device, const AppModel& model,
             const JobSettings& settings, std::string optionsText, bool countPages);
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;
    ~PrintJob();

    // Starts the engine's thread. False (with the job's message set) when the page queue or
    // the thread cannot be made.
    bool Start();
    // Writes the header of the next page: the header the filter would get from CUPS.
    bool StartPage(const cups_page_header2_t& header);
    // Writes one line of the page: cupsBytesPerLine bytes of 8-bit gray, 255 white.
    bool WriteLine(const uint8_t* line);
    // Ends the raster stream and waits for the engine. True when the engine printed the job.
    bool Finish();
    // Sets the job's message for a page the driver refuses; the engine's later lines (its
    // "No pages found!" when it gets no page) do not replace it.
    void Refuse(const std::string& message);
    // Whether the printer's device stopped taking data.
    bool DeviceFailed() const { return deviceFailed_; }
    // Whether the engine has reported an error (it is the job's message).
    bool ErrorReported() const { return errorReported_; }

    const cups_page_header2_t& header() const { return header_; }
    const AppModel& model() const { return model_; }
    const JobSettings& settings() const { return settings_; }

  private:
    void RunEngine();
    void Log(const char* text);
    void StartKeepAlive(OutputChannel& channel);
    void StopKeepAlive();
    void ManualDuplexWait();
    ssize_t DeviceWrite(const uint8_t* data, size_t length);
    void WatchDevice();
    void GiveUpDevice();
    size_t DeviceBytes();

    pappl_job_t* job_;
    pappl_device_t* device_;
    const AppModel& model_;
    JobSettings settings_;
    std::string optionsText_;
    bool countPages_;
    cups_page_header2_t header_{};

    PageQueue pages_;
    std::thread engine_;
    std::atomic<int> engineStatus_{1};
    std::atomic<bool> deviceFailed_{false};
    int deviceErrno_ = 0;
    size_t bytesAtStart_ = 0, bytesSent_ = 0;  // the device's byte count; what the engine gave it
    std::atomic<bool> errorReported_{false};
    std::atomic<bool> refused_{false};
    bool writeFailed_ = false;

    // The device watch: when the write in progress began (0 outside writes), whether the
    // printer has been marked offline, whether the job was given up for a stalled printer.
    std::atomic<int64_t> writeSince_{0};
    std::atomic<bool> timedOut_{false};
    bool offlineSet_ = false;
    std::thread deviceWatch_;
    bool deviceWatchStop_ = false;

    std::thread keepAlive_;
    std::mutex keepAliveMutex_;
    std::condition_variable keepAliveWake_;
    bool keepAliveStop_ = false;
};
