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

struct Filter {
    int users = 0;
    int original = -1; // the standard error found, where kept lines go
    int reading = -1;
    int stop = -1; // written once the filter ends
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

// Passes on what arrives, line by line, until told to stop; then what is left, and no more (a
// child process started meanwhile may hold the pipe open for as long as it runs).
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
        if (!readSome())
            break;
        flushLines(false);
    }
    ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) | O_NONBLOCK);
    while (readSome()) {
    }
    flushLines(true);
    ::close(from);
    ::close(stop);
}

} // namespace

StandardErrorFilter::StandardErrorFilter(std::vector<std::string_view> dropped)
{
    Filter& f = filter();
    if (f.users++ > 0)
        return;
    int ends[2], stop[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    std::fflush(stderr);
    f.original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (f.original < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
        for (int fd : {ends[0], ends[1], stop[0], stop[1]})
            ::close(fd);
        if (f.original >= 0)
            ::close(f.original);
        f.original = -1;
        return;
    }
    ::close(ends[1]);
    f.reading = ends[0];
    f.stop = stop[1];
    f.dropped.assign(dropped.begin(), dropped.end());
    f.thread = std::thread(pass, f.reading, stop[0], f.original, f.dropped);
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
    writeAll(f.stop, &byte, 1);
    f.thread.join();
    ::close(f.stop);
    ::close(f.original);
    f.original = f.reading = f.stop = -1;
}

bool StandardErrorFilter::active()
{
    return filter().original >= 0;
}

std::vector<std::string_view> hardwareProbeLines()
{
    return {"Failed to open VDPAU backend", "libva info:", "libva error:"};
}

} // namespace kelvaro
