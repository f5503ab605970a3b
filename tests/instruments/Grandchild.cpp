// What a hostile instrument starts: a process that only waits, for long
// enough that a test sees whether anything ends it first.
#include <windows.h>

int main()
{
    Sleep(120000);
    return 0;
}
