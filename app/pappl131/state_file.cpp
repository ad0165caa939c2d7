// Reading and rewriting PAPPL 1.3.1's state file before PAPPL loads it.
// PAPPL-PRIVATE: the state file's format is PAPPL's (system-loadsave.c): "<Printer NAME>"
// sections with id=..., "Job name=\"value\" ..." lines whose values escape '\' and '"'.
#include "app/pappl131/state_file.h"

#include <cups/ipp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

std::string StateJobLine::Value(const char* name) const {
    // The leading space makes the key match a whole name: looking for id does not stop at
    // job-id="7".
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    std::string value;
    for (size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        // Steps over the backslash and takes the next character as it is, so an escaped quote does
        // not end the value: a\"b gives a"b.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
    }
    return value;
}

bool StateJobLine::AbortIfProcessing(long completedAt) {
    const std::string processing = " state=\"" + std::to_string(IPP_JSTATE_PROCESSING) + "\"";
    const size_t at = line.find(processing);
    if (at == std::string::npos) return false;
    line.replace(at, processing.size(), " state=\"" + std::to_string(IPP_JSTATE_ABORTED) + "\"");
    // The line ends with its newline, so the new attribute goes in one character before the end. A
    // completion time already there is kept.
    if (line.find(" completed=\"") == std::string::npos)
        line.insert(line.size() - 1, " completed=\"" + std::to_string(completedAt) + "\"");
    return true;
}

bool FilterStateJobLines(std::string& text, const std::function<bool(StateJobLine&)>& keep) {
    std::string kept;
    StateJobLine job;
    bool changed = false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        // A last line without its newline is kept as it is.
        if (newline == std::string::npos) {
            // keep is not called for such a line, so each line it gets ends with a newline, which
            // AbortIfProcessing relies on.
            kept.append(text, start, std::string::npos);
            break;
        }
        std::string line = text.substr(start, newline + 1 - start);
        start = newline + 1;
        if (line.rfind("<Printer ", 0) == 0) {
            // Value reads from job.line, so the section's line is put there for a moment to get
            // its id. The id then holds for the Job lines up to the next section; without an id it
            // is 0.
            job.line = line;
            job.printerId = std::atoi(job.Value("id").c_str());
        }
        if (line.rfind("Job ", 0) == 0) {
            job.line = line;
            const bool keepIt = keep(job);
            changed = changed || !keepIt || job.line != line;
            line = keepIt ? job.line : "";
        }
        kept += line;
    }
    if (changed) text = std::move(kept);
    return changed;
}

bool FilterStateJobs(const std::string& path, const std::function<bool(StateJobLine&)>& keep) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) text.append(buffer, n);
    std::fclose(in);
    // Nothing changed, so the file is not written at all.
    if (!FilterStateJobLines(text, keep)) return true;
    const std::string temp = path + ".new";
    std::FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fflush hands the stream's buffer to the system first; fsync can only put on disk what has
    // arrived there.
    const bool flushed = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    // fclose comes first so that the stream is closed even after a failed write; rename runs only
    // when all before it succeeded.
    if (std::fclose(out) != 0 || !written || !flushed || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}
