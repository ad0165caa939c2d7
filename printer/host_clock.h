// The two facts the PLATFORM_C and PLATFORM_Z prologues take from the machine: the local
// time and the host name. Tests replace them to get fixed bytes.
#pragma once

#include <ctime>
#include <string>

struct HostClock {
    std::tm (*localTime)();
    std::string (*hostName)();
};

// The machine's own clock and host name.
HostClock SystemHostClock();

// The host name as it may stand in a PJL line: printable ASCII only, at most 31 characters.
std::string SanitizeHostName(const std::string& name);
