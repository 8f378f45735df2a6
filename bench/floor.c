/* The floor: a statically linked program that only exits, started the same
   way as tarnic, so that every figure of the benchmark is a ratio to it. */
int main(void)
{
    return 0;
}
