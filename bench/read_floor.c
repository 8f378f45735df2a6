/* The floor of the registered check: a static program like the floor (a)
   that reads the file named by its argument through 64 KiB reads, as tarnic
   reads a long users file, and looks at none of its bytes. */
#include <fcntl.h>
#include <unistd.h>

static char area[65536];

int main(int argc, char **argv)
{
    int descriptor = argc > 1 ? open(argv[1], O_RDONLY) : -1;
    if (descriptor < 0)
        return 1;
    while (read(descriptor, area, sizeof area) > 0) {
    }
    return 0;
}
