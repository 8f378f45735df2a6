/* Below the floor: no C library start at all, only the exit system call.
   Shows what the C library's static start costs. */
void _start(void)
{
    __asm__ volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
    __builtin_unreachable();
}
