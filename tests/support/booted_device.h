// A device of the booted simulated board, requested by name as the
// application requests it, and its register calls. A fixture derived from it
// fits the board in before_boot() before it starts.
#pragma once

#include <gtest/gtest.h>

#include "kernel/iodevice.h"

namespace test {

class BootedDevice : public ::testing::Test {
public:
    explicit BootedDevice(const char* name) : name_(name) {}

    void SetUp() override;
    virtual void before_boot() {}

    Error write(Value reg, Value value) { return WriteIODeviceRegister(dev_, reg, value); }
    Error read(Value reg, Value* value) { return ReadIODeviceRegister(dev_, reg, value); }

    IODevice dev_ = nullptr;

private:
    const char* name_;
};

} // namespace test
