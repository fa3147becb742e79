#include "kernel/task.h"

extern "C" void Exit(Value) {}
