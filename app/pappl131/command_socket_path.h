// Where the server of a user listens for the app's sub-commands.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

// The command socket of the server of program that runs as uid.
std::string CommandSocketPath(const char* program, uid_t uid = getuid());
