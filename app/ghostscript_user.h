// Who Ghostscript runs as. A server that runs as root hands each document to a Ghostscript
// that runs as an unprivileged user and group (lp:lp unless told otherwise), with no
// supplementary groups and a fresh environment; a server of an ordinary user keeps its user.
#pragma once

#include <sys/types.h>

#include <string>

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

// The environment Ghostscript starts with: a NULL-terminated array, made by
// SetGhostscriptUser and kept for the life of the server (empty before).
char* const* GhostscriptEnvironment();
