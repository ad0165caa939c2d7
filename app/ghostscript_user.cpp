// Who Ghostscript runs as.
#include "app/ghostscript_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Identity {
    bool drop = false;  // the server runs as root: Ghostscript runs as uid:gid
    uid_t uid = 0;
    gid_t gid = 0;
};
Identity gIdentity;

// A number, or -1 for a text that is not one.
long Number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return errno ? -1 : value;
}

// The folder under which the temporary files of Ghostscript runs go: the server's own, or
// /tmp for a server run as root (whose TMPDIR the Ghostscript user may not reach).
std::string gTempBase = "/tmp";

void SetTempBase(bool dropped) {
    const char* tmp = dropped ? nullptr : std::getenv("TMPDIR");
    gTempBase = tmp && *tmp ? tmp : "/tmp";
}

// Removes what the open folder dir holds, its subfolders to a few levels; the descriptor
// is closed. Entries are unlinked by name, never followed. One pass: the folder's run has
// been reaped; a name another run of the same user puts there meanwhile leaves it behind.
bool RemoveContents(int dir, int depth) {
    DIR* listing = fdopendir(dir);
    if (!listing) {
        close(dir);
        return false;
    }
    bool ok = true;
    while (const struct dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        if (unlinkat(dirfd(listing), name, 0) == 0) continue;
        // A folder (EISDIR, or EPERM on some file systems) is emptied and removed.
        const bool folder = errno == EISDIR || errno == EPERM;
        const int sub =
            folder && depth > 0
                ? openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                : -1;
        if (sub < 0 || !RemoveContents(sub, depth - 1) ||
            unlinkat(dirfd(listing), name, AT_REMOVEDIR) != 0)
            ok = false;
    }
    closedir(listing);
    return ok;
}

}  // namespace

std::vector<std::string> GhostscriptEnvironment(const std::string& tmpDir) {
    // What Ghostscript needs of an environment, and nothing of the server's: the programs'
    // folders, the C locale and the folder of its temporary files.
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C",
            "TMPDIR=" + (tmpDir.empty() ? gTempBase : tmpDir)};
}

GhostscriptTempDir::GhostscriptTempDir() {
    std::string pattern = gTempBase + "/velquin-gs-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error_ = errno;
        return;
    }
    // The run's user must write into it; nobody else may look in.
    if (gIdentity.drop && chown(pattern.c_str(), gIdentity.uid, gIdentity.gid) != 0) {
        error_ = errno;
        rmdir(pattern.c_str());
        return;
    }
    path_ = pattern;
}

GhostscriptTempDir::~GhostscriptTempDir() {
    if (!path_.empty()) RemoveFolderTree(path_);
}

bool RemoveFolderTree(const std::string& path) {
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT;
    const bool emptied = RemoveContents(dir, 8);
    return emptied && rmdir(path.c_str()) == 0;
}

std::string SetGhostscriptUser(const std::string& userGroup) {
    gIdentity = Identity{};
    SetTempBase(geteuid() == 0);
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
