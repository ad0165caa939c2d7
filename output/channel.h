// The one exit of the printer stream: every byte for the printer leaves through
// SendDataToFile, which also copies page data into the spool files of copies and
// manual duplex, and the keep-alive that sends 00 00 while the filter is busy computing.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <vector>

// Blocks reach the printer only while this is 1; manual duplex clears it for even pages.
extern volatile sig_atomic_t toStdout;
// 1 while a stream operation is under way; the keep-alive stays silent while it is set.
extern volatile sig_atomic_t busySending;

// Spool descriptors; 0 means the spool is not open and receives nothing.
extern int copiesSpoolFd;
extern int oddSpoolFd;
extern int evenSpoolFd;

// Bytes each even page put into the even-page spool: entry k belongs to page 2k + 2.
// It grows with the job, so no even page of a long manual-duplex job is lost.
extern std::vector<int64_t> evenPageSizes;

// Where each page's blocks begin in the copies and odd-page spools (byte offsets), so that a
// replay cut short by a cancel can still finish the page it is sending.
extern std::vector<int64_t> copiesPageStarts;
extern std::vector<int64_t> oddPageStarts;

// Set when a write to the printer failed for good (the connection is gone, EPIPE):
// the filter stops sending instead of offering blocks again.
extern volatile sig_atomic_t outputBroken;

// Set when a spool write failed (disk full); job control reports it and fails the job.
// spoolWriteFailedFd names the spool (its descriptor at the time of the failure).
extern int spoolWriteFailed;
extern int spoolWriteFailedFd;

// Writes a block to the printer (when toStdout is 1) and, for page data (toSpool 1), to
// every open spool file of the page's parity. Returns 1 when at least one destination was
// written and every destination took the whole block, else 0.
int SendDataToFile(const uint8_t* data, int32_t length, int32_t toSpool);

// Sends the two-byte filler 00 00 (toSpool 1). Returns 1 on success; on failure puts its
// message in front of ErrorText and returns 0.
int Insert00();

// Writes the whole buffer to a descriptor, carrying on after short writes and EINTR.
// Returns true when every byte was stored.
bool WriteAll(int fd, const uint8_t* data, size_t length);

// SIGALRM handler: sends 00 00 straight to the printer while busySending is 0.
void OnKeepAliveTimer(int signal);

// Installs OnKeepAliveTimer and starts the 10-second real-time interval timer.
void ArmKeepAlive();

// The descriptor of the printer stream (1 in the filter; tests point it elsewhere).
void SetOutputFd(int fd);
int OutputFd();

// Puts every channel variable back to its start value (the page loop calls it at start).
void ResetChannel();
