// Reading and rewriting PAPPL 1.3.1's state file before PAPPL loads it.
#pragma once

#include <functional>
#include <string>

// One "Job ..." line of the state file, with the id of the printer whose section holds it.
struct StateJobLine {
    int printerId = 0;
    std::string line;  // with its newline

    // The unescaped value of name="..." on the line ("" when absent).
    std::string Value(const char* name) const;

    // Makes the line of a processing job that of an aborted one, completed at completedAt
    // (seconds since the epoch) unless the line says when. False, with the line as it was,
    // for a job in another state.
    bool AbortIfProcessing(long completedAt);
};

// Calls keep(job) for each Job line of the state file's text, which may change job.line,
// and takes the lines for which it returned false out of the text. Returns whether the
// text changed.
bool FilterStateJobLines(std::string& text, const std::function<bool(StateJobLine&)>& keep);

// Calls keep(job) for each Job line of the state file at path, which may change job.line,
// and, when a line changed or was dropped, writes the file again, atomically, without the
// lines for which it returned false. Returns false when the file could not be read or
// written (it is then left as it was).
bool FilterStateJobs(const std::string& path, const std::function<bool(StateJobLine&)>& keep);
