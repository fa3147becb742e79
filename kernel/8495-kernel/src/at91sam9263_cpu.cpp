// The system device "CpuDev".
// - At start-up it senses the board's two boot-strap links, PB13 to PB12 and
//   PB18 to PB14: PB13 and PB18 drive, PB12 and PB14 listen with their
//   pull-ups. A sensed line that reads low while its driver is low and high
//   once the driver is high is joined to it by a link.
// - Register 1 reports the boot-strap value; writes of registers 1-4 give the
//   reset controller a command and register 5 shuts the board down. The
//   written value is not looked at.
#include "at91sam9263_cpu.h"

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_rstc.h"
#include "at91sam9263_shdwc.h"
#include "at91sam9263_spi.h"
#include "hw.h"
#include "kernel/stdio.h"
#include "kernel/tables.h"

namespace {

using namespace at91;

constexpr Error kAccepted = 0;
constexpr Error kRejected = 1;

const char kDeviceName[] = "CpuDev";

constexpr uint32_t kPb12 = PIO_LINE(12);
constexpr uint32_t kPb13 = PIO_LINE(13);
constexpr uint32_t kPb14 = PIO_LINE(14);
constexpr uint32_t kPb18 = PIO_LINE(18);
constexpr uint32_t kSensedLines = kPb12 | kPb14;  // 0x05000
constexpr uint32_t kDrivingLines = kPb13 | kPb18; // 0x42000
constexpr uint32_t kLinkLines = kSensedLines | kDrivingLines;

// Reset controller: NRST held for 2^16 slow clocks, NRST low resets the chip.
constexpr uint32_t kResetMode = RSTC_KEY | (15u << RSTC_ERSTL_SHIFT) | RSTC_URSTEN;  // 0xA5000F01
constexpr uint32_t kFullReset = RSTC_KEY | RSTC_EXTRST | RSTC_PERRST | RSTC_PROCRST; // 0xA500000D
constexpr uint32_t kExternalReset = RSTC_KEY | RSTC_EXTRST;                          // 0xA5000008
constexpr uint32_t kProcessorReset = RSTC_KEY | RSTC_PROCRST;                        // 0xA5000001
constexpr uint32_t kResetCommandBit1 = 1u << 1;
constexpr uint32_t kResetCommand4 = RSTC_KEY | kResetCommandBit1; // 0xA5000002

// Shutdown controller: the command, then the wake-up mode the board has
// always written (WKMODE0 low level and bits 12-15).
constexpr uint32_t kShutdown = SHDW_KEY | SHDW_SHDW;               // 0xA5000001
constexpr uint32_t kShutdownWakeMode = 0xF000u | SHDW_WKMODE0_LOW; // 0xF002

struct CpuDevice {
    Value bootStrap;
    IODeviceVectorStruct vector;
};

CpuDevice TheCpuDevice;

bool lineHigh(uint32_t mask)
{
    return (read32(kPiobBase + PIO_PDSR) & mask) != 0;
}

// Drives the link's driver high if the sensed line reads low with the driver
// low; answers whether the sensed line then follows it high.
bool linkFitted(uint32_t driver, uint32_t sensed)
{
    if (lineHigh(sensed)) {
        return false;
    }
    write32(kPiobBase + PIO_SODR, driver);
    return lineHigh(sensed);
}

} // namespace

extern "C" {

Value GetCpuBootPinConfig(void)
{
    write32(kSpi1Base + SPI_CR, SPI_SPIDIS);

    write32(kPiobBase + PIO_IDR, kLinkLines);
    write32(kPiobBase + PIO_PUDR, ~kSensedLines);
    write32(kPiobBase + PIO_PUER, kSensedLines);
    write32(kPiobBase + PIO_ODR, kSensedLines);
    write32(kPiobBase + PIO_PER, kSensedLines);
    write32(kPiobBase + PIO_PER, kDrivingLines);
    write32(kPiobBase + PIO_OER, kDrivingLines);

    write32(kPiobBase + PIO_CODR, kDrivingLines);
    Value value = 0;
    if (linkFitted(kPb13, kPb12)) {
        value |= kBootLinkPb13Pb12;
    }
    if (linkFitted(kPb18, kPb14)) {
        value |= kBootLinkPb18Pb14;
    }
    return value;
}

Error cpuCreate(IODeviceVector device)
{
    return kAccepted;
}

Error cpuReadRegister(IODeviceVector device, Value reg, Value* value)
{
    if (reg != kCpuRegBootStrap) {
        return kRejected;
    }
    *value = TheCpuDevice.bootStrap;
    return kAccepted;
}

Error cpuWriteRegister(IODeviceVector device, Value reg, Value value)
{
    switch (reg) {
    case kCpuRegFullReset:
        write32(kRstcBase + RSTC_MR, kResetMode);
        write32(kRstcBase + RSTC_CR, kFullReset);
        return kAccepted;
    case kCpuRegExternalReset:
        write32(kRstcBase + RSTC_MR, kResetMode);
        write32(kRstcBase + RSTC_CR, kExternalReset);
        return kAccepted;
    case kCpuRegProcessorReset:
        write32(kRstcBase + RSTC_CR, kProcessorReset);
        return kAccepted;
    case kCpuRegResetCommand4:
        write32(kRstcBase + RSTC_CR, kResetCommand4);
        return kAccepted;
    case kCpuRegShutdown:
        write32(kShdwcBase + SHDW_CR, kShutdown);
        write32(kShdwcBase + SHDW_MR, kShutdownWakeMode);
        (void)read32(kShdwcBase + SHDW_SR); // clears the wake-up status
        return kAccepted;
    default:
        return kRejected;
    }
}

Error cpuDeviceInit(void)
{
    IODeviceVectorStruct& v = TheCpuDevice.vector;
    v.Open = cpuCreate;
    v.ReadRegister = cpuReadRegister;
    v.WriteRegister = cpuWriteRegister;
    v.Name = kDeviceName;

    TheCpuDevice.bootStrap = GetCpuBootPinConfig();

    const Error error = RegisterIODeviceVector(&TheCpuDevice.vector, kDeviceName);
    if (error != Success) {
        printf("Error %d Registering CpuDev IODeviceVector\n\r", static_cast<int>(error));
    }
    return Success;
}

} // extern "C"

BSP_USER_INIT_ENTRY(CpuDevice, cpuDeviceInit, BspInitCpu);
