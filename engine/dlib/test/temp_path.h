#ifndef DM_TEST_TEMP_PATH_H
#define DM_TEST_TEMP_PATH_H

// Temporary folders and files of tests and benchmarks: "<stem>_XXXXXX"
// under $TMPDIR, or /tmp when it is unset or empty. Each answers the new
// path, or "" when it could not be made.

#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string TempRoot()
{
    const char* dir = getenv("TMPDIR");
    return dir && dir[0] ? dir : "/tmp";
}

inline std::string MakeTempFolder(const char* stem)
{
    std::string path = TempRoot() + "/" + stem + "_XXXXXX";
    return mkdtemp(&path[0]) ? path : std::string();
}

// An empty file.
inline std::string MakeTempFile(const char* stem)
{
    std::string path = TempRoot() + "/" + stem + "_XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0)
        return std::string();
    close(fd);
    return path;
}

// The id of a process that has ended: it names no running process, as the
// owner of a temporary that a killed run left.
inline pid_t EndedProcess()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, 0, 0);
    return pid;
}

#endif
