// Preloaded into every copy of the program by the fleet benchmark: each connect() to a TCP port on
// this machine is appended to the file named by BREVORA_FLEET_CONNECTS, one line each,
//     <monotonic microseconds> <port>
// so that the attempts the server never sees (while it is down, the system refuses them) are counted
// too, copy by copy. It changes nothing else: the real connect() does the work. Qt calls connect()
// again on a socket whose connection is under way, to learn how it went; only the first call, on a
// socket that has no local port yet, is an attempt.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool hasLocalPort(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    return getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) == 0 && local.sin_family == AF_INET
           && local.sin_port != 0;
}

using Connect = int (*)(int, const sockaddr *, socklen_t);

int openRecord()
{
    const char *path = std::getenv("BREVORA_FLEET_CONNECTS");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
}

} // namespace

extern "C" int connect(int fd, const sockaddr *address, socklen_t length)
{
    static const Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    static const int record = openRecord();
    if (record >= 0 && address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in) && !hasLocalPort(fd)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto *inet = reinterpret_cast<const sockaddr_in *>(address);
        char line[48];
        const int size = std::snprintf(line, sizeof line, "%lld %u\n",
                                       static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000,
                                       unsigned(ntohs(inet->sin_port)));
        // One write with O_APPEND: lines from the program's threads never interleave.
        if (size > 0)
            (void)!write(record, line, size_t(size));
    }
    return real(fd, address, length);
}
