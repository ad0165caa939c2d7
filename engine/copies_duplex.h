// What job control does across pages: the spool files of collated copies and manual
// duplex, their replays at the end of the job, and the blank page that evens out a
// two-sided job.
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstdint>

#include "engine/job.h"
#include "engine/page_params.h"
#include "printer/records.h"

// The spool files the first page calls for, made before the document start and handed to
// the channel after it, so that they hold page data only.
struct JobSpools {
    int copiesFd = -1;
    int oddFd = -1;
    int evenFd = -1;
    std::array<char, 255> copiesName{};
    std::array<char, 255> oddName{};
    std::array<char, 255> evenName{};
};

// Creates the spools the first page calls for: the copies spool for collated copies, and in
// manual duplex the even-page spool and, when collated copies replay it, the odd-page spool.
// Returns false when one cannot be created (after logging the reason and removing those
// already made).
bool CreateSpools(Job& job, const cups_page_header2_t& header, JobSpools& spools);

// Hands the created spools to the job's channel (after the document start).
void AttachSpools(Job& job, JobSpools& spools);

// Closes and removes spools that were created but not handed to the channel.
void DiscardSpools(JobSpools& spools);

// Replays the copies spool jobCopies - 1 times (collated copies without manual duplex).
void ReplayCopies(Job& job);

// The manual-duplex phase: the remaining odd passes, the operator pause and the even pages
// in reverse order, with the blank page where the count is odd.
void RunManualDuplexPhase(Job& job, PageParams& lastPage, const cups_page_header2_t& header);

// Sends one empty page numbered pageCounter + 1 with the size of the last page.
void InsertBlankPage(Job& job, PageParams& params, const cups_page_header2_t& header);
