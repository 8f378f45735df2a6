/* The floor: a statically linked program that only exits, linked with musl
   as tarnic is, so that every figure of the benchmark is a ratio to it. */
int main(void)
{
    return 0;
}
