// The kernel-side board hooks on the factory configuration: the cases of
// tests/kernelimage_kernel_test.cpp, built with its options.
#include "../kernelimage_kernel_test.cpp"
