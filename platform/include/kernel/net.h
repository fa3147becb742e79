// The network configuration record that the platform's network code reads:
// one entry per network interface, kept by the board in `NetDevs`.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One network interface (812 bytes). The board fills the fields up to
// network word 3; the host name is built in and the rest belongs to the
// network code.
struct NetDev {
    uint8_t hardwareAddress[6];
    uint8_t unused0[2];
    uint32_t ipAddress; // the first dotted number in bits 31-24
    uint32_t network1;
    uint32_t network2;
    uint32_t unused1;
    uint32_t network3;
    char hostName[64];
    uint8_t platform[720];
};
static_assert(sizeof(NetDev) == 812, "a network entry is 812 bytes");
static_assert(offsetof(NetDev, ipAddress) == 8 && offsetof(NetDev, network1) == 12 &&
                  offsetof(NetDev, network2) == 16 && offsetof(NetDev, network3) == 24 &&
                  offsetof(NetDev, hostName) == 28,
              "the fields at the offsets the network code reads");

constexpr unsigned kNetDevCount = 5;

extern "C" {
// The network interfaces, kept by the board; the board initialisation fills
// the first one's settings from the EEPROM parameters 8 to 12.
extern NetDev NetDevs[kNetDevCount];
}
