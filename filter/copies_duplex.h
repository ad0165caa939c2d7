// What job control does across pages: the spool files of collated copies and manual
// duplex, their replays at the end of the job, and the blank page that evens out a
// two-sided job.
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstdint>

#include "filter/page_params.h"
#include "printer/records.h"

// The three spool files of a job; a descriptor of 0 in the channel means "not open".
struct JobSpools {
    std::array<char, 255> copiesName{};
    std::array<char, 255> oddName{};
    std::array<char, 255> evenName{};
};

// Creates the spools the first page calls for. Returns false when one cannot be created
// (after writing the reason and removing those already made).
bool CreateSpools(const cups_page_header2_t& header, const JobContext& job, JobSpools& spools);

// Closes and removes every spool still open.
void RemoveSpools(JobSpools& spools);

// Replays the copies spool jobCopies - 1 times (collated copies without manual duplex).
void ReplayCopies(int32_t jobCopies, JobSpools& spools);

// The manual-duplex phase: the remaining odd passes, the operator pause and the even pages
// in reverse order, with the blank page where the count is odd.
void RunManualDuplexPhase(const char* operatorText, int32_t jobCopies, int32_t jobCollate,
                          const JobContext& job, PageParams& lastPage,
                          const cups_page_header2_t& header, JobSpools& spools);

// Sends one empty page numbered pageCounter + 1 with the size of the last page.
void InsertBlankPage(PageParams& params, int32_t platform, const cups_page_header2_t& header);

// Puts line in front of ErrorText and writes the whole text to standard error.
void ReportFailure(const char* line);
