// The board's memory map and start-up hooks: the page tables of the kernel's
// address space with the uncached SDRAM alias and the high exception vectors,
// MMU and caches switched on, the SDRAM size from the bus strapping, address
// translation and the board's memory data; and the board initialisation that
// brings up clocks, interrupt controllers, the timer, "TwiDev0" with the
// EEPROM parameter store and the network settings from it.
#include "at91sam9263-8495-mainController.h"

#include <string.h>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_rstc.h"
#include "at91sam9263_rtt.h"
#include "at91sam9263_sw_i2c.h"
#include "at91sam9263_wdt.h"
#include "at91sam926x.h"
#include "at91sam926x_serial.h"
#include "at91sam926x_usb.h"
#include "hw.h"
#include "kernel/cpu.h"
#include "kernel/interrupt.h"
#include "kernel/mmu.h"
#include "kernel/net.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

using namespace at91;

// Kernel panic lines of the board's unrecoverable set-up failures.
constexpr Value kPanicTableSize = 207;       // size query refused while building the tables
constexpr Value kPanicTranslationSize = 171; // size query refused at the first translation
constexpr Value kPanicInterruptControllers = 709;
constexpr Value kPanicTimer = 722;

constexpr Value kConsolePort = 0;
constexpr Value kConsoleBaudRate = 115200;

constexpr uint32_t kKb = 1024;
constexpr uint32_t kSectionSize = 0x100000;
constexpr uint32_t kSectionShift = 20;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kDomainSlotShift = 25; // 32 MB per slot of the kernel's table

// ARMv5 short descriptors, all in domain 0 with AP 01 (privileged read/write).
constexpr uint32_t kL1Coarse = 0x1;
constexpr uint32_t kL1Section = 0x2;
constexpr uint32_t kL2SmallPage = 0x2;
constexpr uint32_t kBufferable = 1u << 2;
constexpr uint32_t kCacheable = 1u << 3;
constexpr uint32_t kL1Bit4 = 1u << 4;
constexpr uint32_t kSectionApPrivileged = 1u << 10;
constexpr uint32_t kPageApPrivileged = (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10); // AP0-AP3 = 01
constexpr uint32_t kDeviceSection = kSectionApPrivileged | kL1Bit4 | kL1Section;       // 0x412
constexpr uint32_t kCachedSection = kDeviceSection | kCacheable | kBufferable;         // 0x41E
constexpr uint32_t kCoarseTable = kL1Bit4 | kL1Coarse;                                 // 0x011
constexpr uint32_t kDevicePage = kPageApPrivileged | kL2SmallPage;                     // 0x552
constexpr uint32_t kCachedPage = kDevicePage | kCacheable | kBufferable;               // 0x55E

// The kernel's memory map.
constexpr uint32_t kNandLastSection = 0x44000000; // 65 sections from kNandBase
constexpr uint32_t kEbi1Cs0LastSection = 0x70400000;
constexpr uint32_t kUncachedAliasBase = kSdramBase + kUncachedAliasOffset;
constexpr uint32_t kTopMegabyte = 0xFFF00000;
constexpr uint32_t kPeripheralsBase = 0xFFF78000; // on-chip peripherals up to the top
constexpr uint32_t kHighVectors = 0xFFFF0000;
constexpr uint32_t kFirstPeripheralPage = (kPeripheralsBase - kTopMegabyte) >> kPageShift; // 120
constexpr uint32_t kLastPage = kVectorRemapEntries - 1;                                    // 255
constexpr uint32_t kVectorPage = (kHighVectors - kTopMegabyte) >> kPageShift;              // 240

// Control register bits switched on after the tables are written.
constexpr Value kCp15Bit30 = 1u << 30;
constexpr Value kControlMmuAndVectors = kCp15M | kCp15V;
constexpr Value kControlCaches = kCp15C | kCp15I;
constexpr Value kControlChecks = kCp15A | kCp15W | kCp15Bit30;

// PIO_ABSR bits of PD16-PD31: all 0 (peripheral A, data lines D16-D31) on a
// 32-bit SDRAM bus, which the 64 MB fitting has.
constexpr uint32_t kUpperDataLines = 0xFFFF0000;

constexpr Value kNoBank = 1;

// Software priorities of the interrupt framework: every vector the same, the
// system controller's shared interrupt (the console) one above.
constexpr Value kBoardPriority = 256;
constexpr Value kSystemControllerPriority = 257;

// "TwiDev0" as the board initialisation sets it up.
constexpr Value kTwiDeviceNumber = 1;

// The EEPROM parameters that hold the network settings.
constexpr uint16_t kParamHardwareAddress = 8;
constexpr uint16_t kParamIpAddress = 9;
constexpr uint16_t kParamNetwork1 = 10;
constexpr uint16_t kParamNetwork2 = 11;
constexpr uint16_t kParamNetwork3 = 12;
constexpr unsigned kParameterBuffer = 15; // the longest record's data

// End of SDRAM for the translation: 0 until the first call.
Address SdramEnd;

void MapSection(uint32_t virtualAddress, uint32_t descriptor)
{
    PageTable[virtualAddress >> kSectionShift] = descriptor;
    Domains[virtualAddress >> kDomainSlotShift] = kDomainReserved;
}

// Identity-mapped device sections from first up to and including last.
void MapDeviceSections(uint32_t first, uint32_t last)
{
    for (uint32_t a = first;; a += kSectionSize) {
        MapSection(a, a | kDeviceSection);
        if (a == last) {
            break;
        }
    }
}

void MapTopMegabyte()
{
    PageTable[kTopMegabyte >> kSectionShift] = bus_address(PtVectorRemap) | kCoarseTable;
    for (uint32_t i = kFirstPeripheralPage; i <= kLastPage; ++i) {
        PtVectorRemap[i] = (kTopMegabyte + (i << kPageShift)) | kDevicePage;
    }
    // The high exception vectors read the vector table at the start of the image.
    PtVectorRemap[kVectorPage] = kSdramBase | kCachedPage;
    Domains[kTopMegabyte >> kDomainSlotShift] = kDomainReserved;
}

// Reads a network parameter into a cleared buffer: a parameter shorter than
// the bytes taken from it reads as zeros beyond its length.
bool ReadNetworkParameter(uint16_t identifier, uint8_t (&data)[kParameterBuffer])
{
    memset(data, 0, sizeof data);
    uint8_t length = 0;
    return readNetParameter(identifier, data, &length) == 0;
}

// A four-byte parameter, most significant byte first.
void CopyNetworkWord(uint16_t identifier, uint32_t* field)
{
    uint8_t data[kParameterBuffer];
    if (ReadNetworkParameter(identifier, data)) {
        *field = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    }
}

// The network settings of the first interface from the parameter store; a
// parameter that the store does not hold leaves its field as it is.
void CopyNetworkParameters(NetDev& net)
{
    uint8_t data[kParameterBuffer];
    if (ReadNetworkParameter(kParamHardwareAddress, data)) {
        memcpy(net.hardwareAddress, data, sizeof net.hardwareAddress);
    }
    CopyNetworkWord(kParamIpAddress, &net.ipAddress);
    CopyNetworkWord(kParamNetwork1, &net.network1);
    CopyNetworkWord(kParamNetwork2, &net.network2);
    CopyNetworkWord(kParamNetwork3, &net.network3);
}

} // namespace

extern "C" {

BspPhysicalMemoryRange BSP_PhysicalMemoryRanges[] = {
    {0x00000407, 0, kSramBase, kSramBase + kSramSize - 1, 0, 0},
    // The kernel sets the last address from the SDRAM size.
    {0x00100017, 0, kSdramBase, kSdramBase + kSdram64MbKb* kKb - 1, 0, 0},
};
const Value BSP_PhysicalMemoryRangesLength = sizeof BSP_PhysicalMemoryRanges / sizeof BSP_PhysicalMemoryRanges[0];

const BspBoardMemoryProperty BSP_BoardMemoryProperties[] = {
    {1, kSdramBase, kSdramBase + kSdram64MbKb* kKb - 1, kUncachedAliasOffset, 0},
};
const Value BSP_NumberOfBoardMemoryProperties = sizeof BSP_BoardMemoryProperties / sizeof BSP_BoardMemoryProperties[0];

Value BSP_GetMemoryBankSize(Value bankLow, Value bankHigh, Value* sizeKb)
{
    if (bankLow != 0 || bankHigh != 0) {
        return kNoBank;
    }
    const uint32_t absr = read32(kPiodBase + PIO_ABSR);
    *sizeKb = (absr & kUpperDataLines) == 0 ? kSdram64MbKb : kSdram32MbKb;
    return 0;
}

Value BSP_MMUAndCacheInitialization(void)
{
    Value sizeKb = 0;
    if (BSP_GetMemoryBankSize(0, 0, &sizeKb) != 0) {
        INTERRUPT_PanicHelper(nullptr, kPanicTableSize);
    }
    const uint32_t size = sizeKb * kKb;

    memset(PageTable, 0, sizeof PageTable);
    memset(PtVectorRemap, 0, sizeof PtVectorRemap);

    MapSection(kOhciBase, kOhciBase | kDeviceSection);
    MapDeviceSections(kNandBase, kNandLastSection);
    MapDeviceSections(kEbi1Cs0Base, kEbi1Cs0LastSection);
    for (uint32_t a = kSdramBase; a < kSdramBase + size; a += kSectionSize) {
        MapSection(a, a | kCachedSection);
    }
    for (uint32_t a = kUncachedAliasBase; a < kUncachedAliasBase + size; a += kSectionSize) {
        MapSection(a, (a - kUncachedAliasOffset) | kDeviceSection);
    }
    MapTopMegabyte();

    ASP_FlushCaches(bus_address(PageTable), sizeof PageTable);
    ASP_FlushCaches(bus_address(PtVectorRemap), sizeof PtVectorRemap);

    // MMU with the high vectors first, then the caches, then alignment
    // checking and the write buffer: three separate writes.
    Value control = CpuGetControl();
    control |= kControlMmuAndVectors;
    CpuSetControl(control);
    if (ASP_CacheInfoInit != nullptr) {
        control |= kControlCaches;
        CpuSetControl(control);
    }
    control |= kControlChecks;
    CpuSetControl(control);
    return 0;
}

Address BSP_VirtualToPhysical(Address address)
{
    if (SdramEnd == 0) {
        Value sizeKb = 0;
        if (BSP_GetMemoryBankSize(0, 0, &sizeKb) != 0) {
            INTERRUPT_PanicHelper(nullptr, kPanicTranslationSize);
        }
        SdramEnd = kSdramBase + sizeKb * kKb;
    }
    // Only the uncached alias translates: everything else is mapped flat. The
    // comparison also passes 0x80000000-0x9FFFFFFF through as 0-0x1FFFFFFF.
    const Address t = address - kUncachedAliasOffset;
    return t < SdramEnd ? t : address;
}

Address BSP_PhysicalToVirtual(Address address)
{
    return address;
}

Error BSP_PhysicalSafeRead(Value, Value, Value, Value)
{
    return MemoryOperationNotPerformed;
}
Error BSP_PhysicalSafeWrite(Value, Value, Value, Value)
{
    return MemoryOperationNotPerformed;
}
Error BSP_PhysicalFill(Value, Value, Value, Value)
{
    return MemoryOperationNotPerformed;
}

const FlashDeviceRange* BSP_GetFlashDeviceRanges(Value* count)
{
    static const FlashDeviceRange kWholePart = {
        0, 0, kLastBlockOfPart, kRangeFlashFileSystem, 0, "K9Fx NAND Flash Chip"};
    *count = 1;
    return &kWholePart;
}

void BSP_Initialize(void)
{
    CalculatePLLSettings();
    write32(kPmcBase + PMC_PCER, PMC_PID(kIdPioa) | PMC_PID(kIdPiob) | PMC_PID(kIdPiocde));

    for (unsigned n = 0; n < AIC_SOURCES; ++n) {
        write32(kAicBase + AIC_SMR(n), 0);
        write32(kAicBase + AIC_SVR(n), 0);
    }

    // Interrupt sources that nothing on the board serves are switched off.
    write32(kRtt0Base + RTT_MR, read32(kRtt0Base + RTT_MR) & ~(RTT_ALMIEN | RTT_RTTINCIEN));
    write32(kRtt1Base + RTT_MR, read32(kRtt1Base + RTT_MR) & ~(RTT_ALMIEN | RTT_RTTINCIEN));
    write32(kWdtBase + WDT_MR, WDT_WDDIS);
    write32(kRstcBase + RSTC_MR, RSTC_KEY | (read32(kRstcBase + RSTC_MR) & ~RSTC_KEY_MASK & ~RSTC_URSTIEN));
    write32(kPmcBase + PMC_IDR, PMC_MOSCS | PMC_LOCKA | PMC_LOCKB | PMC_MCKRDY | PMC_PCKRDY(0) | PMC_PCKRDY(1) |
                                    PMC_PCKRDY(2) | PMC_PCKRDY(3));

    // Pending PIO changes from before are dropped.
    for (uint32_t pio = kPioaBase; pio <= kPioeBase; pio += kPioStride) {
        (void)read32(pio + PIO_ISR);
    }

    if (AT91SAM926X_InterruptControllerInit() != 0) {
        INTERRUPT_PanicHelper(nullptr, kPanicInterruptControllers);
    }
    (void)PrepareInterruptControllers();
    // The cascade vectors refuse anything but the highest priority and keep it.
    for (Value v = kAicFirstVector; v < BSP_NumVects(); ++v) {
        (void)SetExceptionPriority(v, kBoardPriority);
    }

    if (AT91SAM926X_InitializeTimer() != 0) {
        INTERRUPT_PanicHelper(nullptr, kPanicTimer);
    }

    // "TwiDev0" loads the EEPROM parameter store; the network settings come from it.
    (void)dev_at91sam926x_twi_init(kTwiDeviceNumber);
    CopyNetworkParameters(NetDevs[0]);

    // The system controller's shared interrupt carries the console.
    (void)SetExceptionPriority(AicVector(kIdSysc), kSystemControllerPriority);
    (void)EnableVector(AicVector(kIdSysc));

    // The AIC stacks up to eight levels: close any still open from before.
    for (unsigned i = 0; i < AIC_STACK_DEPTH; ++i) {
        write32(kAicBase + AIC_EOICR, 0);
    }
}

Value BSP_InitializeDevices(void)
{
    (void)dev_at91sam926x_serial_init(kConsolePort, kConsoleBaudRate);
    (void)AT91SAM926X_InitializeUSBHost();
    return AT91SAM926X_InitializeUSBDevice();
}

} // extern "C"
