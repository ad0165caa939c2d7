// PAPPL 1.3.1: the state loader takes a job's filename as written (system-loadsave.c), and
// the history cleanup deletes it when it begins with the spool folder's path
// (_papplJobRemoveFile, job.c): "SPOOL/../x" passes.
// Seen as: a Job line written into the state file by a client made the server delete a
// file of root's outside the spool folder.
// Mended upstream: not yet known. Goes when: PAPPL resolves the path before it deletes.
// Test: tests/app/state_injection.sh.
#include "app/pappl131/state_spool_check.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "app/pappl131/state_file.h"

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Whether file resolves inside the folder (itself resolved): the file, or for a file that is
// not there, the folder it names.
bool InsideFolder(const std::string& file, const std::string& folder) {
    if (folder.empty() || file.empty()) return false;
    std::string resolved = RealPath(file);
    if (resolved.empty()) {
        const size_t slash = file.rfind('/');
        if (slash == std::string::npos) return false;
        const std::string base = file.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") return false;
        return RealPath(file.substr(0, slash)) == folder;
    }
    return resolved.size() > folder.size() && resolved.compare(0, folder.size(), folder) == 0 &&
           resolved[folder.size()] == '/';
}

}  // namespace

void DropJobsOutsideSpool(pappl_system_t* system, const std::string& statePath,
                          const std::string& spool) {
    const std::string folder = RealPath(spool);
    FilterStateJobs(statePath, [&](StateJobLine& job) {
        const std::string file = job.Value("filename");
        if (file.empty() || InsideFolder(file, folder)) return true;
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "Dropped job %s of printer %d from the state: its file \"%s\" is not in the "
                 "spool folder.",
                 job.Value("id").c_str(), job.printerId, file.c_str());
        return false;
    });
}
