/* A small timing harness for programs that must get a request body on their
   standard input (hyperfine 1.15 gives every run /dev/null). Each case is
   started like hyperfine -N starts a command: posix_spawn, no shell, standard
   output and error to /dev/null, then wait4. The cases run in interleaved
   rounds, each in a shuffled order, so that a drift of the machine touches all
   of them alike and no case always follows the same one; a case's own preparation
   (a fresh copy of a file) happens before its timer starts.

   usage: runs CASES_FILE WARMUP_ROUNDS
   CASES_FILE: one case a line, fields separated by tabs:
     name  runs  directory  env  stdin  copy  program  [arguments...]
   directory is "-" or the current directory of the started program; env is "-" or blank-separated NAME=VALUE words added to the environment;
   stdin is "-" (/dev/null) or a file; copy is "-" or SOURCE>TARGET, copied
   before every run. Prints one line per case:
     name  runs  median_us  p10_us  p90_us  min_us  max_rss_kb  page_faults  failures
   (page_faults: of the last run)
   A process that the case leaves running (the notices' poster, started apart
   from the request) is adopted (a child subreaper) and waited for after the
   case's timer stops, so that its work never overlaps the next run. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { max_cases = 32, max_words = 16 };

struct Case {
    char *name;
    int runs;
    char *directory;
    char *stdin_path;
    char *copy_target;
    char *copy_bytes;
    size_t copy_size;
    char *words[max_words + 1];
    char **env;
    double *times;
    int done;
    long max_rss;
    long faults;
    int failures;
};

static struct Case cases[max_cases];
static int case_count;

static void fail(const char *what)
{
    perror(what);
    exit(2);
}

static char *read_whole(const char *path, size_t *size)
{
    int descriptor = open(path, O_RDONLY);
    if (descriptor < 0)
        fail(path);
    struct stat status;
    fstat(descriptor, &status);
    char *bytes = malloc((size_t)status.st_size + 1);
    size_t got = 0;
    while (got < (size_t)status.st_size) {
        ssize_t part = read(descriptor, bytes + got, (size_t)status.st_size - got);
        if (part <= 0)
            fail(path);
        got += (size_t)part;
    }
    close(descriptor);
    bytes[got] = 0;
    *size = got;
    return bytes;
}

/* Whether the file begins with the bytes. */
static int begins_with(int descriptor, const char *bytes, size_t size)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0 || (size_t)status.st_size < size)
        return 0;
    char part[65536];
    size_t done = 0;
    while (done < size) {
        size_t wanted = size - done < sizeof part ? size - done : sizeof part;
        ssize_t got = pread(descriptor, part, wanted, (off_t)done);
        if (got <= 0 || memcmp(part, bytes + done, (size_t)got) != 0)
            return 0;
        done += (size_t)got;
    }
    return 1;
}

/* Written over in place and cut to size rather than emptied first: emptying a
   file and writing it again makes ext4 start its writeback at the close, which
   would still be going on in the timed run. A file that begins with the bytes
   (a users file with the last run's entry after them) is only cut, so that, as
   in a users file in use, only its last page waits to be written to the disk
   when the run flushes the file. */
static void write_whole(const char *path, const char *bytes, size_t size)
{
    int descriptor = open(path, O_RDWR | O_CREAT, 0666);
    if (descriptor < 0)
        fail(path);
    if (begins_with(descriptor, bytes, size)) {
        if (ftruncate(descriptor, (off_t)size) != 0)
            fail(path);
        close(descriptor);
        return;
    }
    size_t total = size;
    while (size > 0) {
        ssize_t part = write(descriptor, bytes, size);
        if (part <= 0)
            fail(path);
        bytes += part;
        size -= (size_t)part;
    }
    if (ftruncate(descriptor, (off_t)total) != 0)
        fail(path);
    close(descriptor);
}

static char **environment_with(char *assignments)
{
    size_t count = 0;
    while (environ[count])
        count++;
    char **env = calloc(count + max_words + 1, sizeof *env);
    char *added[max_words];
    size_t added_count = 0;
    if (strcmp(assignments, "-") != 0) {
        for (char *word = strtok(assignments, " "); word && added_count < max_words; word = strtok(NULL, " "))
            added[added_count++] = word;
    }
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        int replaced = 0;
        for (size_t k = 0; k < added_count; k++) {
            size_t name_length = (size_t)(strchr(added[k], '=') - added[k]);
            if (strncmp(environ[i], added[k], name_length + 1) == 0)
                replaced = 1;
        }
        if (!replaced)
            env[used++] = environ[i];
    }
    for (size_t k = 0; k < added_count; k++)
        env[used++] = added[k];
    env[used] = NULL;
    return env;
}

static void load_cases(const char *path)
{
    size_t size;
    char *text = read_whole(path, &size);
    char *line_state;
    for (char *line = strtok_r(text, "\n", &line_state); line; line = strtok_r(NULL, "\n", &line_state)) {
        if (line[0] == '#' || line[0] == 0)
            continue;
        if (case_count == max_cases)
            break;
        char *fields[max_words + 7];
        int field_count = 0;
        for (char *field = strsep(&line, "\t"); field && field_count < max_words + 6; field = strsep(&line, "\t"))
            fields[field_count++] = field;
        if (field_count < 7) {
            fprintf(stderr, "runs: a case needs name, runs, directory, env, stdin, copy and program\n");
            exit(2);
        }
        struct Case *c = &cases[case_count++];
        c->name = fields[0];
        c->runs = atoi(fields[1]);
        c->directory = strcmp(fields[2], "-") == 0 ? NULL : fields[2];
        c->env = environment_with(fields[3]);
        c->stdin_path = strcmp(fields[4], "-") == 0 ? "/dev/null" : fields[4];
        if (strcmp(fields[5], "-") != 0) {
            char *arrow = strchr(fields[5], '>');
            if (!arrow) {
                fprintf(stderr, "runs: copy is SOURCE>TARGET\n");
                exit(2);
            }
            *arrow = 0;
            c->copy_bytes = read_whole(fields[5], &c->copy_size);
            c->copy_target = arrow + 1;
        }
        int word_count = 0;
        for (int i = 6; i < field_count && word_count < max_words; i++)
            c->words[word_count++] = fields[i];
        c->words[word_count] = NULL;
        c->times = calloc((size_t)c->runs + 1, sizeof *c->times);
    }
}

static double now_us(void)
{
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec * 1e6 + (double)at.tv_nsec / 1e3;
}

/* One start of the case; returns the wall time in microseconds. */
static double run_once(struct Case *c)
{
    if (c->copy_target)
        write_whole(c->copy_target, c->copy_bytes, c->copy_size);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (c->directory)
        posix_spawn_file_actions_addchdir_np(&actions, c->directory);
    posix_spawn_file_actions_addopen(&actions, 0, c->stdin_path, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    /* The error log too: a web server writes it to a file of its own. */
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double start = now_us();
    pid_t child;
    int error = posix_spawn(&child, c->words[0], &actions, NULL, c->words, c->env);
    if (error != 0) {
        errno = error;
        fail(c->words[0]);
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child)
        fail("wait4");
    double elapsed = now_us() - start;
    posix_spawn_file_actions_destroy(&actions);
    while (waitpid(-1, NULL, 0) > 0 || errno == EINTR)
        continue;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        c->failures++;
    c->faults = usage.ru_minflt + usage.ru_majflt;
    if (usage.ru_maxrss > c->max_rss)
        c->max_rss = usage.ru_maxrss;
    return elapsed;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double quantile(const double *sorted, int count, double q)
{
    int at = (int)(q * (count - 1) + 0.5);
    return sorted[at];
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: runs CASES_FILE WARMUP_ROUNDS\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail("prctl");
    load_cases(argv[1]);
    int warmup = atoi(argv[2]);
    for (int round = 0; round < warmup; round++) {
        for (int i = 0; i < case_count; i++)
            run_once(&cases[i]);
    }
    for (int i = 0; i < case_count; i++) {
        cases[i].max_rss = 0;
        cases[i].failures = 0;
    }
    int most = 0;
    for (int i = 0; i < case_count; i++)
        most = cases[i].runs > most ? cases[i].runs : most;
    // Each round in an order of its own (the same from run to run), so that
    // no case always follows the same one: a case that starts many processes
    // or reads many megabytes slows whichever runs next.
    int order[max_cases];
    for (int i = 0; i < case_count; i++)
        order[i] = i;
    uint32_t seed = 2463534242u;
    for (int round = 0; round < most; round++) {
        for (int i = case_count - 1; i > 0; i--) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            int k = (int)(seed % (uint32_t)(i + 1));
            int kept = order[i];
            order[i] = order[k];
            order[k] = kept;
        }
        for (int i = 0; i < case_count; i++) {
            struct Case *c = &cases[order[i]];
            if (c->done < c->runs)
                c->times[c->done++] = run_once(c);
        }
    }
    for (int i = 0; i < case_count; i++) {
        struct Case *c = &cases[i];
        qsort(c->times, (size_t)c->done, sizeof *c->times, by_value);
        printf("%s\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%d\n", c->name, c->done,
               quantile(c->times, c->done, 0.5), quantile(c->times, c->done, 0.1),
               quantile(c->times, c->done, 0.9), c->times[0], c->max_rss, c->faults, c->failures);
    }
    return 0;
}
