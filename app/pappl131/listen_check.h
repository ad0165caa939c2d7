// A server whose port is taken stops at once, saying so, instead of starting beside the
// server that has it.
#pragma once

#include <string>

// Whether every address of host (a name, an address, or "*" for all) can take the port.
// When one is in use, writes "<program>: Port PORT of HOST is already in use: is another
// server running?" to standard error and returns false.
bool ListenPortFree(const char* program, const std::string& host, int port);
