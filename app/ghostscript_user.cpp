// Who Ghostscript runs as.
#include "app/ghostscript_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Identity {
    bool drop = false;  // the server runs as root: Ghostscript runs as uid:gid
    uid_t uid = 0;
    gid_t gid = 0;
};
Identity gIdentity;

std::vector<std::string> gEnvironment;
std::vector<char*> gEnvironmentArray;

// A number, or -1 for a text that is not one.
long Number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return errno ? -1 : value;
}

// What Ghostscript needs of an environment, and nothing of the server's: the programs'
// folders, the C locale and a folder for its temporary files (it copies a PDF that comes on
// its standard input into one).
void MakeEnvironment(bool dropped) {
    const char* tmp = dropped ? nullptr : std::getenv("TMPDIR");
    gEnvironment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C",
                    std::string("TMPDIR=") + (tmp && *tmp ? tmp : "/tmp")};
    gEnvironmentArray.clear();
    for (std::string& entry : gEnvironment) gEnvironmentArray.push_back(entry.data());
    gEnvironmentArray.push_back(nullptr);
}

}  // namespace

std::string SetGhostscriptUser(const std::string& userGroup) {
    gIdentity = Identity{};
    MakeEnvironment(geteuid() == 0);
    if (geteuid() != 0) return "";
    const size_t colon = userGroup.find(':');
    const std::string user = userGroup.substr(0, colon);
    const std::string group = colon == std::string::npos ? "" : userGroup.substr(colon + 1);
    const struct passwd* pw = getpwnam(user.c_str());
    long uid = pw ? static_cast<long>(pw->pw_uid) : Number(user);
    if (uid < 0) return "unknown Ghostscript user \"" + user + "\"";
    long gid = -1;
    if (!group.empty()) {
        const struct group* gr = getgrnam(group.c_str());
        gid = gr ? static_cast<long>(gr->gr_gid) : Number(group);
        if (gid < 0) return "unknown Ghostscript group \"" + group + "\"";
    } else if (pw) {
        gid = static_cast<long>(pw->pw_gid);
    } else {
        return "Ghostscript user " + user + " needs a group (USER:GROUP)";
    }
    if (uid == 0 || gid == 0) return "Ghostscript does not run as root (\"" + userGroup + "\")";
    gIdentity = {true, static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
    return "";
}

bool BecomeGhostscriptUser() {
    if (geteuid() == 0 && !gIdentity.drop) return false;  // no user was set: never as root
    if (gIdentity.drop) {
        // The group first, while the process may still change it; then the user, which
        // takes the right to change either away.
        if (setgroups(0, nullptr) != 0) return false;
        if (setresgid(gIdentity.gid, gIdentity.gid, gIdentity.gid) != 0) return false;
        if (setresuid(gIdentity.uid, gIdentity.uid, gIdentity.uid) != 0) return false;
        if (setuid(0) == 0) return false;  // root could be regained: never run so
    }
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

char* const* GhostscriptEnvironment() {
    static char* const kEmpty[] = {nullptr};
    return gEnvironmentArray.empty() ? kEmpty : gEnvironmentArray.data();
}
