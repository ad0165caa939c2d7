// PAPPL 1.3.1: a client sub-command that finds no server on the command socket starts one
// itself, "server -o private-server=true", which keeps running (mainloop-support.c,
// _papplMainloopConnect, called by mainloop-subcommands.c with auto_start true).
// Seen as: "velquin-printer-app printers" with the service down left a server on port 8000
// that kept the service from starting; called by its bare name it said "Unable to start
// server: No such file or directory" (posix_spawn without a PATH search).
// Mended upstream: not yet known (1.4.9 still starts one). Goes when: PAPPL's client
// sub-commands can be told not to start a server.
// Test: tests/app/client_without_server.sh.
#include "app/pappl131/no_private_server.h"

#include <cups/cups.h>

#include <cstdio>
#include <cstring>

namespace {

// The sub-commands of PAPPL 1.3.1's main loop that start a server when none answers.
constexpr const char* kStartingCommands[] = {"add",    "autoadd",  "cancel", "default",
                                             "delete", "jobs",     "modify", "options",
                                             "pause",  "printers", "resume", "submit"};
// The ones that never connect to it, or only ask whether it runs.
constexpr const char* kOtherCommands[] = {"server", "devices", "drivers", "status", "shutdown"};

bool OneOf(const char* word, const auto& list) {
    for (const char* entry : list)
        if (!std::strcmp(word, entry)) return true;
    return false;
}

bool Answers(const std::string& path) {
    http_t* http = httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED,
                                1, 5000, nullptr);
    if (!http) return false;
    httpClose(http);
    return true;
}

}  // namespace

int RefuseWithoutServer(const char* program, int argc, char* argv[], const std::string& socketPath,
                        const std::string& fallbackPath) {
    // The command line as PAPPL's main loop reads it: the options that take a value, "--"
    // before a file, and a word that is no sub-command is a file to submit.
    const char* command = "submit";
    bool printerUri = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "--version")) return -1;
        if (!std::strcmp(arg, "--")) {
            ++i;
        } else if (arg[0] == '-' && arg[1] && arg[1] != '-') {
            if (std::strchr("dhjmnotuv", arg[1]) && i + 1 < argc) {
                const char* value = argv[++i];
                if (arg[1] == 'u' || (arg[1] == 'o' && std::strstr(value, "printer-uri=")))
                    printerUri = true;
            }
        } else if (OneOf(arg, kStartingCommands) || OneOf(arg, kOtherCommands)) {
            command = arg;
        }
    }
    if (OneOf(command, kOtherCommands)) return -1;
    // With a printer URI these talk to that printer, except the two that always ask the
    // server.
    if (printerUri && std::strcmp(command, "printers") && std::strcmp(command, "autoadd"))
        return -1;
    if (Answers(socketPath) || (fallbackPath != socketPath && Answers(fallbackPath))) return -1;
    std::fprintf(stderr,
                 "%s: No server is running. Start the service with \"systemctl start %s\", or "
                 "a server of your own with \"%s server\".\n",
                 program, program, program);
    return 1;
}
