// The kernel-space main: the kernel's initial task calls it last, after the
// boot modules have started, and it ends that task at once.
#include "kernel/task.h"

extern "C" int main(int argc, char** argv, char** envp)
{
    Exit(0);
    return 0;
}
