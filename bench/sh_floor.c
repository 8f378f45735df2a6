/* The floor of the notification: a static program like the floor (a) that
   execs /bin/sh on the file named by its argument (an empty postit.cmd), the
   two process starts that a notification through COMSPEC costs at least. */
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    char *words[] = {"/bin/sh", argc > 1 ? argv[1] : "/dev/null", 0};
    execve(words[0], words, environ);
    return 127;
}
