/*
 * Supplies the real local time and host name as a pair of function pointers, and filters a host
 * name for use in a PJL line.
 */
#include "printer/host_clock.h"

#include <unistd.h>

#include <array>

namespace {

std::tm SystemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string SystemHostName() {
    // Zero-filled and offered one byte short, so the name stays terminated even when it fills the
    // space.
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) return "";
    return name.data();
}

}  // namespace

HostClock SystemHostClock() {
    return {SystemLocalTime, SystemHostName};
}

std::string SanitizeHostName(const std::string& name) {
    std::string clean;
    for (char c : name) {
        if (clean.size() == 31) break;
        if (c >= 0x20 && c <= 0x7E) clean.push_back(c);
    }
    return clean;
}
