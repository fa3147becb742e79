/*
 * Powers on, lets the derived fixture prepare the board, boots, then requests the device by name.
 */
#include "support/booted_device.h"

#include "kernel/resource.h"
#include "platform/host/harness.h"

namespace test {

void BootedDevice::SetUp()
{
    platform::power_on();
    before_boot();
    platform::boot();
    ASSERT_EQ(Success, RequestResource(&dev_, name_, KCFG_SYSTEM_PASSWORD));
}

} // namespace test
