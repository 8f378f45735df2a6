/* peak PROGRAM [ARGUMENTS...]: runs the program with the standard streams
   inherited and reports on the standard error the peak resident memory of
   that process (not of the programs it starts): "peak_rss_kb N status S".
   getrusage and time -v cannot tell it here: the kernel keeps the resident
   count of a process in per-processor batches, too coarse for a program of a
   few dozen pages, and counts the memory of the starter before execve too.
   So the program is traced, stopped as it ends (its memory still mapped), and
   its peak read from /proc/PID/status (VmHWM). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long peak_of(pid_t child)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)child);
    FILE* status = fopen(path, "r");
    if (!status)
        return -1;
    char line[256];
    long peak = -1;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, "VmHWM:", 6) == 0)
            peak = strtol(line + 6, NULL, 10);
    }
    fclose(status);
    return peak;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: peak PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status;
    long peak = -1;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        fprintf(stderr, "peak: the program did not start\n");
        return 2;
    }
    ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, child, NULL, NULL);
    for (;;) {
        if (waitpid(child, &status, 0) != child)
            return 2;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak = peak_of(child);
        else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP)
            deliver = WSTOPSIG(status);
        ptrace(PTRACE_CONT, child, NULL, (void*)(long)deliver);
    }
    fprintf(stderr, "peak_rss_kb %ld status %d\n", peak, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
