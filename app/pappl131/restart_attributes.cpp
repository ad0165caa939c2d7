// PAPPL 1.3.1: a job loaded from the state is made again with job-name,
// job-originating-user-name, job-id, job-uri, job-uuid and job-printer-uri
// (_papplJobCreate, job.c), and then the attributes saved in its .ipp file, which hold the
// same ones, are read in after them (system-loadsave.c).
// Seen as: after a restart a held or pending job answers with job-name and job-id twice,
// and ipptool rejects the response.
// Mended upstream: not yet known. Goes when: PAPPL skips those attributes when it reads a
// job's saved attributes. Test: tests/app/restart_attributes.sh.
#include "app/pappl131/restart_attributes.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/pappl131/state_file.h"

namespace {

constexpr const char* kRemade[] = {
    "job-name", "job-originating-user-name", "job-id", "job-uri", "job-uuid", "job-printer-uri"};

// Rewrites one .ipp file without the attributes PAPPL makes again.
void StripFile(const std::string& path) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    ipp_t* attrs = ippNew();
    const bool read = ippReadFile(in, attrs) == IPP_STATE_DATA;
    close(in);
    bool changed = false;
    for (const char* name : kRemade)
        while (ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO)) {
            ippDeleteAttribute(attrs, attr);
            changed = true;
        }
    if (read && changed) {
        const std::string temp = path + ".new";
        const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool written = false;
        if (out >= 0) {
            ippSetState(attrs, IPP_STATE_IDLE);
            written = ippWriteFile(out, attrs) == IPP_STATE_DATA && fsync(out) == 0;
            written = close(out) == 0 && written;
        }
        if (!written || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
    }
    ippDelete(attrs);
}

}  // namespace

void RemoveRemadeJobAttributes(const std::string& statePath, const std::string& spool) {
    FilterStateJobs(statePath, [&](StateJobLine& job) {
        const int state = std::atoi(job.Value("state").c_str());
        const int id = std::atoi(job.Value("id").c_str());
        if (state >= IPP_JSTATE_STOPPED || id <= 0 || job.printerId <= 0) return true;
        // PAPPL-PRIVATE: PAPPL's name of a job's file (papplJobOpenFile, job.c).
        char pattern[64];
        std::snprintf(pattern, sizeof(pattern), "/p%05dj%09d-*.ipp", job.printerId, id);
        glob_t found{};
        if (glob((spool + pattern).c_str(), GLOB_NOSORT, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i) StripFile(found.gl_pathv[i]);
        globfree(&found);
        return true;
    });
}
