// The benchmarks measure the simulator on one core: the process and every
// task thread the simulated board starts later run on the processor the
// benchmark started on, so that handing the simulated CPU from one task's
// thread to another is a switch on that core, not a wake-up across cores.
#pragma once

#include <sched.h>

inline void run_on_one_core()
{
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}
