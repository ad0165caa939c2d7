// A stand-in for the filter, for the tests of the runner itself: it behaves as the
// environment variable VTEST_MODE says, in ways the real filter cannot be made to on demand.
//   echo       stdin to stdout, interleaved with as much filler on stderr; first its
//              arguments ("arg<i>=<text>") and environment ("env:<entry>") on stderr; with
//              VTEST_LEAVE set it leaves the file "left-behind" in TMPDIR; exits with
//              VTEST_STATUS (default 0)
//   reader     reads stdin to its end, "got <total>\n" on stderr after each read, then
//              "total <n> term <0|1>\n" (1 when SIGTERM came); exits 0
//   wait-term  "ready\n", waits for SIGTERM, "terminated\n", exits 3
//   hang       waits for ever
//   flood      writes stdout until a write fails, "write failed: <error>\n", exits 4
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t termSeen = 0;

void OnTerm(int) {
    termSeen = 1;
}

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) std::exit(9);
        data += put;
        length -= static_cast<size_t>(put);
    }
}

void Say(const std::string& text) {
    WriteAll(2, text.data(), text.size());
}

void CatchTerm() {
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

int Echo(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) Say("arg" + std::to_string(i) + "=" + argv[i] + "\n");
    for (char** entry = environ; *entry; ++entry) Say(std::string("env:") + *entry + "\n");
    if (std::getenv("VTEST_LEAVE")) {
        const std::string path = std::string(std::getenv("TMPDIR")) + "/left-behind";
        close(open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    }
    std::vector<char> block(4096);
    const std::string filler(block.size(), 'e');
    for (;;) {
        const ssize_t got = read(0, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        WriteAll(1, block.data(), static_cast<size_t>(got));
        WriteAll(2, filler.data(), filler.size());
    }
    const char* status = std::getenv("VTEST_STATUS");
    return status ? std::atoi(status) : 0;
}

int Reader() {
    CatchTerm();
    size_t total = 0;
    std::vector<char> block(8192);
    for (;;) {
        const ssize_t got = read(0, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
        Say("got " + std::to_string(total) + "\n");
    }
    Say("total " + std::to_string(total) + " term " + std::to_string(termSeen) + "\n");
    return 0;
}

int WaitTerm() {
    CatchTerm();
    Say("ready\n");
    while (!termSeen) pause();
    Say("terminated\n");
    return 3;
}

int Flood() {
    const std::vector<char> block(65536, 'x');
    for (int i = 0; i < 4096; ++i) {
        if (write(1, block.data(), block.size()) < 0) {
            Say(std::string("write failed: ") + std::strerror(errno) + "\n");
            return 4;
        }
    }
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    alarm(60);  // never outlive the test that started it
    const char* mode = std::getenv("VTEST_MODE");
    const std::string m = mode ? mode : "";
    if (m == "echo") return Echo(argc, argv);
    if (m == "reader") return Reader();
    if (m == "wait-term") return WaitTerm();
    if (m == "flood") return Flood();
    if (m == "hang") {
        for (;;) pause();
    }
    Say("unknown VTEST_MODE\n");
    return 2;
}
