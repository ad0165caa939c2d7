// Jobs a killed server was printing: aborted, with a message, when the server starts again.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

struct InterruptedJob {
    int printerId;
    int id;
};

// Before PAPPL loads the state file at path: marks its processing jobs aborted in it, and
// returns them.
std::vector<InterruptedJob> AbortInterruptedJobs(const std::string& path);

// Once the state is loaded: gives each of those jobs the message that says why it ended.
void ExplainInterruptedJobs(pappl_system_t* system, const std::vector<InterruptedJob>& jobs);
