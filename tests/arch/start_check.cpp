// start_program of the Linux host, linked as tarnic is (statically, with
// musl), on each processor tarnic is built for: under the emulator for the
// others, where the C library's vfork-style start runs as a fork. The error
// of an execve that fails in the child comes back as the result; the words;
// the environment; SIGPIPE and SIGXFSZ, ignored by tarnic, back to their
// default actions in the started program. No GoogleTest: its C++ library is
// not there for musl. Prints each failed check and exits 1 when there is one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

static int failures;

static void expect(bool holds, const char* what)
{
    if (!holds) {
        printf("start_check: failed: %s\n", what);
        failures++;
    }
}

static void put(const char* path, const char* bytes, mode_t mode)
{
    int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (descriptor < 0 || write(descriptor, bytes, strlen(bytes)) != (ssize_t)strlen(bytes)) {
        printf("start_check: cannot write %s\n", path);
        exit(2);
    }
    close(descriptor);
    chmod(path, mode);
}

// The file's bytes, or "(none)" when it cannot be read.
static const char* contents(const char* path)
{
    static char bytes[4096];
    int descriptor = open(path, O_RDONLY);
    if (descriptor < 0)
        return "(none)";
    ssize_t got = read(descriptor, bytes, sizeof bytes - 1);
    close(descriptor);
    bytes[got < 0 ? 0 : got] = 0;
    return bytes;
}

int main()
{
    start_host();  // as in tarnic: SIGPIPE and SIGXFSZ ignored
    char dir[] = "/tmp/tarnic-start-check-XXXXXX";
    if (!mkdtemp(dir)) {
        printf("start_check: mkdtemp: %s\n", strerror(errno));
        return 2;
    }
    char missing[256], plain[256], recorder[256], killer[256], words[256], survived[256], script[1024];
    snprintf(missing, sizeof missing, "%s/no-such-program", dir);
    snprintf(plain, sizeof plain, "%s/not-executable", dir);
    snprintf(recorder, sizeof recorder, "%s/record", dir);
    snprintf(killer, sizeof killer, "%s/kill", dir);
    snprintf(words, sizeof words, "%s/words", dir);
    snprintf(survived, sizeof survived, "%s/survived", dir);

    expect(start_program(text_of(missing), text_of("a")) == ENOENT, "a missing program gives ENOENT");
    put(plain, "#!/bin/sh\necho ran >&2\n", 0644);
    expect(start_program(text_of(plain), text_of("")) == EACCES, "a file that is not executable gives EACCES");
    expect(start_program(text_of(dir), text_of("")) == EACCES, "a directory gives EACCES");

    snprintf(script, sizeof script,
             "#!/bin/sh\nfor word in \"$0\" \"$@\"; do printf '%%s\\n' \"$word\"; done >%s\n"
             "printf '%%s\\n' \"$START_CHECK\" >>%s\n",
             words, words);
    put(recorder, script, 0755);
    setenv("START_CHECK", "handed on", 1);
    expect(start_program(text_of(recorder), text_of("a  'b c' \"d\"")) == 0, "the recorder starts");
    char expected[1024];
    snprintf(expected, sizeof expected, "%s\na\n'b c'\n\"d\"\nhanded on\n", recorder);
    expect(strcmp(contents(words), expected) == 0, "the recorder's words and environment");

    // A shell cannot undo a signal ignored when it started: killed, it goes on.
    snprintf(script, sizeof script, "#!/bin/sh\nkill -$1 $$\necho $1 >>%s\n", survived);
    put(killer, script, 0755);
    expect(start_program(text_of(killer), text_of("PIPE")) == 0, "the start of a program that SIGPIPE ends");
    expect(start_program(text_of(killer), text_of("XFSZ")) == 0, "the start of a program that SIGXFSZ ends");
    expect(strcmp(contents(survived), "(none)") == 0, "SIGPIPE and SIGXFSZ end the started program");

    const char* made[] = {plain, recorder, killer, words, survived};
    for (const char* path : made)
        unlink(path);
    rmdir(dir);
    printf("start_check: %s\n", failures == 0 ? "all checks hold" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
