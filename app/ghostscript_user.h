// Who Ghostscript runs as. A server that runs as root hands each document to a Ghostscript
// that runs as an unprivileged user and group (lp:lp unless told otherwise), with no
// supplementary groups and a fresh environment; a server of an ordinary user keeps its user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Sets the user (and group) of Ghostscript from "USER" (its primary group) or "USER:GROUP",
// names or numbers, for a server that runs as root; a server of another user ignores it.
// Returns "" when set, else why not (an unknown user or group, or root). Call it before the
// first job, from one thread.
std::string SetGhostscriptUser(const std::string& userGroup);

// The user and group a server run as root starts Ghostscript as, by default.
inline constexpr const char* kDefaultGhostscriptUser = "lp:lp";

// In the child between fork and exec (only async-signal-safe calls): drops to the
// Ghostscript user and group, without supplementary groups, and forbids gaining privileges
// again. Returns false when a step fails, or when the process is root and no user was set;
// the child must then not exec Ghostscript.
bool BecomeGhostscriptUser();

// The environment Ghostscript starts with, its temporary files in tmpDir (empty: the
// folder of the server's temporary files, /tmp for a server run as root).
std::vector<std::string> GhostscriptEnvironment(const std::string& tmpDir);

// A folder for the temporary files of one Ghostscript run (a PDF that comes on its standard
// input is copied into one), made for the run and the Ghostscript user's, removed with all
// it holds when the object goes: a run that was killed (a cancel, a limit) leaves no copy of
// its document behind. Destroy it only after the run has been reaped.
class GhostscriptTempDir {
  public:
    GhostscriptTempDir();
    ~GhostscriptTempDir();
    GhostscriptTempDir(const GhostscriptTempDir&) = delete;
    GhostscriptTempDir& operator=(const GhostscriptTempDir&) = delete;
    // The folder; empty when it could not be made (error() says why).
    const std::string& path() const { return path_; }
    int error() const { return error_; }

  private:
    std::string path_;
    int error_ = 0;
};

// Removes the folder path and everything in it without following a symbolic link (the
// Ghostscript user may have put one there). True when the folder is gone.
bool RemoveFolderTree(const std::string& path);
