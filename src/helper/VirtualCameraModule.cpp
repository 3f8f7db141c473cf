/*
 * Runs modprobe as a child process with only a fixed PATH in its environment, then waits for it
 * and maps its exit status.
 */
#include "helper/VirtualCameraModule.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::helper {

int runModprobe(const Context& ctx, std::vector<std::string> args)
{
    args.insert(args.begin(), ctx.modprobe);
    std::vector<char*> argv;
    // The pointers point into args, which stays alive until execve.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        char* const envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; a child ended by a signal yields -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tessary::helper
