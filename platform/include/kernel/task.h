// Tasks, semaphores, local mutexes and the synchronous receive.
#pragma once

#include "kernel/types.h"

extern "C" {
Error CreateANSICTask(Value priority, void (*entry)(void), Value stackSize, const char* name, Task* task);
Error RunTask(Task task);
Error CloseANSICTask(Task task);
void Exit(Value status);
int usleep(unsigned int microseconds);

Error CreateSemaphore(Value initialCount, Semaphore* semaphore);
Error WaitForSemaphore(Semaphore semaphore);
Error ReleaseSemaphore(Semaphore semaphore);
Error Close(Object object);

// Waits until the object signals: a device notification, a semaphore release.
Error SynchronousReceive(Connection object, Buffer* message);

Error CreateLocalMutex(LocalMutex* mutex);
Error WaitForLocalMutex(LocalMutex mutex);
Error ReleaseLocalMutex(LocalMutex mutex);

// Halts the calling task with "CheckSuccess failed with error <code>" unless error is 0.
void CheckSuccessHelper(Error error);
}
