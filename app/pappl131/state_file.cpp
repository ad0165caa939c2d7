// Reading and rewriting PAPPL 1.3.1's state file before PAPPL loads it.
// PAPPL-PRIVATE: the state file's format is PAPPL's (system-loadsave.c): "<Printer NAME>"
// sections with id=..., "Job name=\"value\" ..." lines whose values escape '\' and '"'.
#include "app/pappl131/state_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::string StateJobLine::Value(const char* name) const {
    // The leading space makes the whole name match: id is not found inside job-id="7".
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    std::string value;
    for (size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        // Steps over the backslash, so an escaped quote is taken as text and does not end the
        // value: a\"b gives a"b.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
    }
    return value;
}

bool FilterStateJobs(const std::string& path, const std::function<bool(StateJobLine&)>& keep) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return false;
    std::string text;
    StateJobLine job;
    bool changed = false;
    char buffer[4096];
    std::string line;
    while (std::fgets(buffer, sizeof(buffer), in)) {
        line += buffer;
        // A line longer than the buffer comes in pieces, which are gathered until its newline
        // arrives.
        if (line.back() != '\n') continue;
        if (line.rfind("<Printer ", 0) == 0) {
            // The header is parsed with the same Value; its id then holds for the Job lines up to
            // the next header.
            job.line = line;
            job.printerId = std::atoi(job.Value("id").c_str());
        }
        if (line.rfind("Job ", 0) == 0) {
            job.line = line;
            const bool kept = keep(job);
            // Compared before line is overwritten, or an edit made by keep would go unnoticed.
            changed = changed || !kept || job.line != line;
            line = kept ? job.line : "";
        }
        text += line;
        line.clear();
    }
    std::fclose(in);
    // A last line without a newline is kept as it is, and keep never sees it.
    text += line;
    if (!changed) return true;
    const std::string temp = path + ".new";
    std::FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool flushed = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    // The close comes first so that it happens even after a failed write; the rename is reached
    // only when all the steps before it succeeded.
    if (std::fclose(out) != 0 || !written || !flushed || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}
