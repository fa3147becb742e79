// What the benchmarks put on the board's lines and buses, as the application
// and the parts outside drive them: DMX ports opened as the port manager opens
// them, full DMX frames at the line's maximum rate, and CAN position records.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "kernel/8495-kernel/src/at91sam9263_can.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "sim/dmx_source.h"
#include "sim/rdm_controller.h"

// As the port manager does: every frame delivered, slots 1 to 512, and RDM
// with the luminaire's UID when one is given; then reception starts.
inline IODevice open_dmx_port(const char* name, const sim::RdmUid* uid = nullptr)
{
    IODevice device = nullptr;
    if (RequestResource(&device, name, KCFG_SYSTEM_PASSWORD) != Success) {
        std::fprintf(stderr, "no %s\n", name);
        std::exit(1);
    }
    WriteIODeviceRegister(device, 7, 1);
    WriteIODeviceRegister(device, 3, 1);
    WriteIODeviceRegister(device, 11, 512);
    WriteIODeviceRegister(device, 10, 513);
    if (uid != nullptr) {
        WriteIODeviceRegister(device, 12, uid->manufacturer);
        WriteIODeviceRegister(device, 13, uid->device);
        WriteIODeviceRegister(device, 15, 1);
    }
    WriteIODeviceRegister(device, 3, 3);
    return device;
}

// 513 slots at the line's maximum rate: 92 us break, 12 us mark after break, no gaps.
inline sim::DmxFrame full_dmx_frame()
{
    sim::DmxFrame f;
    f.slots.assign(512, 0x7F);
    f.break_time = sim::us(92);
    f.mark_after_break = sim::us(12);
    return f;
}

// A CAN record with the value in its first four data bytes, least significant first.
inline CanObject can_record(Value id, uint8_t length, uint32_t value)
{
    CanObject r = {};
    r.identifier = id;
    r.lengthAndFlags = length;
    for (unsigned i = 0; i < 4; ++i) {
        r.data[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return r;
}
