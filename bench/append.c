/* The users file's part of a new account on its own: append [--flush] FILE
   opens FILE, writes an entry of two lines as tarnic does at its end and
   closes it, with --flush after fdatasync, as tarnic flushes the entry to the
   disk before the close. The difference of the two is the flush. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static const char entry[] =
    "# <newbie@example.org> / date added: Sun, 5 Jan 2025 09:03:07 -0500 \n"
    "newbie Secret AB AB \"New Person\"\n";

int main(int argc, char **argv)
{
    int flush = argc == 3 && strcmp(argv[1], "--flush") == 0;
    if (argc != 2 + flush)
        return 2;
    int descriptor = open(argv[1 + flush], O_RDWR);
    if (descriptor < 0 || lseek(descriptor, 0, SEEK_END) < 0)
        return 1;
    if (write(descriptor, entry, sizeof entry - 1) != (ssize_t)(sizeof entry - 1))
        return 1;
    if (flush && fdatasync(descriptor) != 0)
        return 1;
    return close(descriptor) != 0;
}
