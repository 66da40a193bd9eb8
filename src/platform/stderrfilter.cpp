#include "platform/stderrfilter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace kelvaro {

namespace {

// The pipes are made once and kept for the rest of the run: a thread whose write to the
// standard error began before it was put back may still be writing into the pipe, and must
// not find it closed (that would end the process with SIGPIPE).
struct Filter {
    int users = 0;
    int original = -1;       // the standard error found, where kept lines go
    int lines[2] = {-1, -1}; // what is written to the standard error meanwhile
    int stop[2] = {-1, -1};  // a byte written once the filter ends
    std::vector<std::string> dropped;
    std::thread thread;
};

Filter& filter()
{
    static Filter shared;
    return shared;
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= std::size_t(written);
    }
}

// Passes on what arrives, line by line, until told to stop; then what is left.
void pass(int from, int stop, int to, std::vector<std::string> dropped)
{
    std::string pending;
    const auto flushLines = [&](bool all) {
        std::size_t start = 0;
        while (start < pending.size()) {
            std::size_t end = pending.find('\n', start);
            if (end == std::string::npos) {
                if (!all)
                    break;
                end = pending.size() - 1;
            }
            const std::string_view line(pending.data() + start, end - start + 1);
            bool drop = false;
            for (const std::string& text : dropped)
                drop = drop || line.substr(0, text.size()) == text;
            if (!drop)
                writeAll(to, line.data(), line.size());
            start = end + 1;
        }
        pending.erase(0, start);
    };
    const auto readSome = [&] {
        char buffer[4096];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, std::size_t(n));
        return n > 0 || (n < 0 && errno == EINTR);
    };
    for (;;) {
        pollfd fds[2] = {{from, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        // (The pipe never ends: its writing end is kept.)
        while (readSome()) {
        }
        flushLines(false);
    }
    char byte;
    while (::read(stop, &byte, 1) < 0 && errno == EINTR) {
    }
    while (readSome()) {
    }
    flushLines(true);
}

} // namespace

StandardErrorFilter::StandardErrorFilter(std::vector<std::string_view> dropped)
{
    Filter& f = filter();
    if (f.users++ > 0)
        return;
    if (f.lines[0] < 0 && ::pipe2(f.lines, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (f.stop[0] < 0 && ::pipe2(f.stop, O_CLOEXEC) != 0)
        return;
    // Writers block as they would on a terminal; the thread reads without blocking.
    ::fcntl(f.lines[1], F_SETFL, ::fcntl(f.lines[1], F_GETFL) & ~O_NONBLOCK);
    std::fflush(stderr);
    f.original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (f.original < 0 || ::dup2(f.lines[1], STDERR_FILENO) < 0) {
        if (f.original >= 0)
            ::close(f.original);
        f.original = -1;
        return;
    }
    f.dropped.assign(dropped.begin(), dropped.end());
    f.thread = std::thread(pass, f.lines[0], f.stop[0], f.original, f.dropped);
}

StandardErrorFilter::~StandardErrorFilter()
{
    Filter& f = filter();
    if (--f.users > 0 || f.original < 0)
        return;
    std::fflush(stderr);
    ::dup2(f.original, STDERR_FILENO);
    // What was written before the standard error was put back is in the pipe: the thread
    // passes it on, then ends.
    const char byte = 0;
    writeAll(f.stop[1], &byte, 1);
    f.thread.join();
    ::close(f.original);
    f.original = -1;
}

bool StandardErrorFilter::active()
{
    return filter().original >= 0;
}

std::vector<std::string_view> hardwareProbeLines()
{
    return {"Failed to open VDPAU backend"};
}

} // namespace kelvaro
