// The file:// device.
#include "app/file_device.h"

#include <fcntl.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// PAPPL 1.3.1 registers its schemes all at once, the first time a device is looked up, and
// a scheme registered first is kept. These two add its network (socket, dnssd, snmp) and
// USB schemes; the library exports them without declaring them (PAPPL-PRIVATE:
// _papplDeviceAdd* of device-network.c and device-usb.c). PAPPL 1.4.0 has papplDeviceRemoveScheme,
// with which the app can replace PAPPL's file scheme instead. Weak, so that a library without them
// leaves PAPPL's file device in place rather than failing to load.
extern "C" void _papplDeviceAddNetworkSchemes(void) __attribute__((weak));
extern "C" void _papplDeviceAddUSBScheme(void) __attribute__((weak));

namespace {

struct FileDevice {
    int fd = -1;
    std::string path;  // a file this device made in a folder, removed if left empty
    bool wroteAny = false;
};

// The file name for a job's name: PAPPL's rule, control characters, DEL, bytes above 127
// and slashes become '_'.
std::string SafeName(const char* name) {
    std::string safe = name && *name ? name : "job";
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte == 0x7f || byte & 0x80 || c == '/') c = '_';
    }
    return safe;
}

// Makes a new file in folder for the job: NAME.EXT, or NAME-2.EXT and on where that exists.
int CreateJobFile(pappl_device_t* device, const std::string& folder, const char* name,
                  const std::string& ext, std::string& path) {
    const std::string base = folder + "/" + SafeName(name);
    for (int n = 1; n <= 10000; ++n) {
        path = base + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                papplDeviceError(device, "Unable to create '%s': %s", path.c_str(),
                                 std::strerror(errno));
            return fd;
        }
    }
    papplDeviceError(device, "Unable to create a file for the job in '%s': too many files.",
                     folder.c_str());
    return -1;
}

bool FileOpen(pappl_device_t* device, const char* uri, const char* name) {
    char scheme[32], userpass[32], host[256], resource[1024];
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass, sizeof(userpass),
                    host, sizeof(host), &port, resource, sizeof(resource));
    std::string ext = "prn";
    if (char* options = std::strchr(resource, '?')) {
        *options++ = '\0';
        if (!std::strncmp(options, "ext=", 4) && !std::strchr(options, '/')) ext = options + 4;
    }
    auto* file = new (std::nothrow) FileDevice;
    if (!file) {
        papplDeviceError(device, "Unable to allocate memory for file: %s", std::strerror(ENOMEM));
        return false;
    }
    struct stat info {};
    if (stat(resource, &info) != 0) info.st_mode = S_IFREG | 0644;
    if (S_ISDIR(info.st_mode)) {
        file->fd = CreateJobFile(device, resource, name, ext, file->path);
    } else if (S_ISCHR(info.st_mode)) {
        file->fd = open(resource, O_WRONLY | O_EXCL | O_CLOEXEC);
    } else if (S_ISREG(info.st_mode)) {
        file->fd = open(resource, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } else {
        papplDeviceError(device, "Unable to open '%s': %s", resource, std::strerror(EINVAL));
        delete file;
        return false;
    }
    if (file->fd < 0) {
        if (!S_ISDIR(info.st_mode))
            papplDeviceError(device, "Unable to open '%s': %s", resource, std::strerror(errno));
        delete file;
        return false;
    }
    papplDeviceSetData(device, file);
    return true;
}

void FileClose(pappl_device_t* device) {
    auto* file = static_cast<FileDevice*>(papplDeviceGetData(device));
    if (!file) return;
    close(file->fd);
    if (!file->wroteAny && !file->path.empty()) unlink(file->path.c_str());
    delete file;
    papplDeviceSetData(device, nullptr);
}

ssize_t FileWrite(pappl_device_t* device, const void* buffer, size_t bytes) {
    auto* file = static_cast<FileDevice*>(papplDeviceGetData(device));
    if (!file) return -1;
    const auto* data = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = write(file->fd, data + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            papplDeviceError(device, "Unable to write %u bytes: %s",
                             static_cast<unsigned>(bytes - done), std::strerror(errno));
            return -1;
        }
        done += static_cast<size_t>(n);
        file->wroteAny = true;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool InstallFileDevice() {
    if (!_papplDeviceAddNetworkSchemes || !_papplDeviceAddUSBScheme) return false;
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, FileOpen, FileClose, nullptr,
                         FileWrite, nullptr, nullptr);
    _papplDeviceAddNetworkSchemes();
    _papplDeviceAddUSBScheme();
    return true;
}
