// The kernel's registries: IODevices by name, clocks, and the resource
// manager through which tasks request objects by name with the password.
#pragma once

#include <string>
#include <vector>

#include "platform/host/objects.h"

namespace platform {

void register_clock(const char* name);
// Publishes every IODevice, clock and named memory region with the resource
// manager (the boot module "System Resources").
void publish_system_resources();
// Registers one object by name with the resource manager.
Error register_resource(const char* name, Object object);

IODeviceObject* find_iodevice(const char* name);
std::vector<std::string> registered_iodevices();
std::vector<std::string> published_resources();

void reset_registry();

} // namespace platform
