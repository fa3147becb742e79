// Clocks, timestamp and timers of the board.
// - The processor and master clocks come from the PMC's PLL and master-clock
//   registers and the board's 16,367,660 Hz main oscillator.
// - The timestamp counts MCK/16 in 64 bits: the PIT's PIT_PIIR word (with
//   PIV = 0xFFFFF a 32-bit count of MCK/16 periods) extended in software. Two
//   slots hold a base and the count last seen; the sequence word selects the
//   current slot in bit 0 and changes with every update, so a reader detects
//   an update under it and retries, and a wrap moves to the other slot so the
//   base a reader may hold never changes.
// - TC0 at MCK/32 is the one-shot of the high-resolution timer framework.
// - The target name for the banner, the FIQ handler and the idle hook.
#include "at91sam926x.h"

#include "at91sam9263.h"
#include "at91sam9263_pit.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_tc.h"
#include "hw.h"
#include "kernel/hrtimer.h"
#include "kernel/interrupt.h"
#include "kernel/stdio.h"
#include "tk_at91sam926x_interrupt.h"

namespace {

using namespace at91;

constexpr Value kPanicFiq = 454;

constexpr uint32_t kTc0 = kTc012Base + TC_CHANNEL(0);
constexpr Value kTimer0Vector = AicVector(kIdTc012);
constexpr uint32_t kTcAllInterrupts = 0xFF;
constexpr Value kNotMine = 1;
constexpr Error kFailed = 1;

// The framework's interval of one arming, 1/64 s: seconds, then the fraction
// of a second in 1/2^32.
constexpr Value kIntervalSeconds = 0;
constexpr Value kIntervalFraction = 0x04000000;
// Timestamp counts in 1/64 s: MCK/16 per second / 64.
constexpr unsigned kCountsPerIntervalShift = 10;

constexpr uint64_t kPitWrap = 1ull << 32;

const char kBoardName[] = "AT91SAM9263-8495";
constexpr Value kHz = 1000000;

// Clock words in Hz: 0 until computed.
Value ProcessorClock;
Value MasterClock;

struct TimestampState {
    volatile Value lastCount[2]; // PIT_PIIR seen at the last update of the slot
    volatile uint64_t base[2];   // timestamp at PIT_PIIR 0 in the slot's epoch
    volatile Value sequence;     // bit 0: current slot; +1 or +2 per update
    Value interruptsSeen;        // 1 once interrupts were found enabled
};
TimestampState Timestamp;

ChainedHandler Timer0Chain;

char TargetName[32];

uint32_t Pit(uint32_t offset)
{
    return kPitBase + offset;
}
uint32_t Tc0(uint32_t offset)
{
    return kTc0 + offset;
}
uint32_t Pmc(uint32_t offset)
{
    return kPmcBase + offset;
}

// (MUL + 1) x floor(main oscillator / DIV); DIV 0 means the PLL is off.
uint64_t PllOutput(uint32_t pllr)
{
    const uint32_t div = (pllr & CKGR_DIV_MASK) >> CKGR_DIV_SHIFT;
    const uint32_t mul = (pllr & CKGR_MUL_MASK) >> CKGR_MUL_SHIFT;
    if (div == 0) {
        return 0;
    }
    return static_cast<uint64_t>(mul + 1) * (kMainOscillatorHz / div);
}

// Before interrupts have ever been enabled a reader is alone and may update.
void LatchInterruptsSeen()
{
    if (Timestamp.interruptsSeen == 0 && ASP_InterruptsEnabled()) {
        Timestamp.interruptsSeen = 1;
    }
}

} // namespace

extern "C" {

void CalculatePLLSettings(void)
{
    const uint32_t pllar = read32(Pmc(CKGR_PLLAR));
    const uint32_t pllbr = read32(Pmc(CKGR_PLLBR));
    const uint32_t mckr = read32(Pmc(PMC_MCKR));
    const uint64_t plla = PllOutput(pllar);
    const uint64_t pllb = PllOutput(pllbr);
    const unsigned pres = (mckr & PMC_PRES_MASK) >> PMC_PRES_SHIFT;
    const unsigned mdiv = (mckr & PMC_MDIV_MASK) >> PMC_MDIV_SHIFT;

    uint64_t processor = 0;
    switch (mckr & PMC_CSS_MASK) {
    case PMC_CSS_PLLA:
        processor = plla >> pres;
        break;
    case PMC_CSS_PLLB:
        processor = pllb >> pres;
        break;
    default:
        // Slow clock or main oscillator: not a clock the board runs from.
        break;
    }
    // A PLL setting beyond 2^32 Hz is none the chip can run: no clock.
    if (processor > 0xFFFFFFFFu) {
        processor = 0;
    }
    ProcessorClock = static_cast<Value>(processor);
    MasterClock = ProcessorClock >> mdiv;
}

Value GetMasterClock(void)
{
    return MasterClock;
}

void INTERRUPT_HardwareTimestampUpdate(void)
{
    LatchInterruptsSeen();
    const Value i = Timestamp.sequence & 1;
    const Value now = read32(Pit(PIT_PIIR));
    if (now >= Timestamp.lastCount[i]) {
        Timestamp.lastCount[i] = now;
        Timestamp.sequence = Timestamp.sequence + 2;
    } else {
        // The PIT wrapped: the other slot starts the next epoch, the current
        // one stays as readers may hold it.
        const Value j = 1 - i;
        Timestamp.base[j] = Timestamp.base[i] + kPitWrap;
        Timestamp.lastCount[j] = now;
        Timestamp.sequence = Timestamp.sequence + 1;
    }
}

void BSP_GetTimestamp(uint64_t* timestamp)
{
    LatchInterruptsSeen();
    uint64_t result;
    if (Timestamp.interruptsSeen != 0) {
        Value s;
        do {
            s = Timestamp.sequence;
            const Value i = s & 1;
            uint64_t b = Timestamp.base[i];
            const Value now = read32(Pit(PIT_PIIR));
            if (now < Timestamp.lastCount[i]) {
                b += kPitWrap; // wrapped since the last update
            }
            result = b + now;
        } while (s != Timestamp.sequence);
    } else {
        const Value i = Timestamp.sequence & 1;
        const Value now = read32(Pit(PIT_PIIR));
        if (now < Timestamp.lastCount[i]) {
            Timestamp.base[i] = Timestamp.base[i] + kPitWrap;
        }
        Timestamp.lastCount[i] = now;
        result = Timestamp.base[i] + now;
    }
    *timestamp = result;
}

void BSP_GetUpdateTimestamp(uint64_t* timestamp) __attribute__((alias("BSP_GetTimestamp")));

Error InitializePIT(void)
{
    write32(Pit(PIT_MR), read32(Pit(PIT_MR)) | PIT_PITEN);
    // Enable and interrupt enable as they are; the longest period makes the
    // whole PIT_PIIR word one free-running count.
    write32(Pit(PIT_MR), (read32(Pit(PIT_MR)) & (PIT_PITEN | PIT_PITIEN)) | PIT_PIV_MASK);
    return Success;
}

Error InitializeTimer0(void)
{
    write32(Pmc(PMC_PCER), PMC_PID(kIdTc012));

    Timer0Chain.handler = Timer0InterruptHandler;
    Timer0Chain.argument = static_cast<Address>(reinterpret_cast<uintptr_t>(Timer0InterruptHandler));
    Timer0Chain.vector = kTimer0Vector;
    Timer0Chain.next = nullptr;
    if (SetChainedExceptionHandler(&Timer0Chain, "System Timer0 Interrupt") != Success) {
        return kFailed;
    }

    write32(Tc0(TC_CCR), TC_CLKDIS);
    write32(Tc0(TC_IDR), kTcAllInterrupts);
    (void)read32(Tc0(TC_SR));
    // MCK/32, capture mode, no trigger on RC compare: the compare only interrupts.
    write32(Tc0(TC_CMR), TC_CLKS_TIMER_CLOCK3);

    (void)EnableVector(kTimer0Vector);
    return Success;
}

Error AT91SAM926X_InitializeTimer(void)
{
    TheHighResTimerDriver.GetTimestamp = BSP_GetTimestamp;
    TheHighResTimerDriver.StartOneShot = StartTimer0;
    TheHighResTimerDriver.intervalSeconds = kIntervalSeconds;
    TheHighResTimerDriver.intervalFraction = kIntervalFraction;
    TheHighResTimerDriver.reserved0 = 0;
    TheHighResTimerDriver.countsPerInterval = MasterClock >> kCountsPerIntervalShift;
    TheHighResTimerDriver.reserved1 = 0;

    if (InitializePIT() != Success || InitializeTimer0() != Success) {
        return kFailed;
    }
    (void)HighResTimerInitialize();
    return Success;
}

void StartTimer0(Value counts)
{
    INTERRUPT_HardwareTimestampUpdate();
    // TC0 counts at half the timestamp rate.
    write32(Tc0(TC_RC), (counts >> 1) & TC_COUNTER_MASK);
    write32(Tc0(TC_CCR), TC_CLKEN);
    write32(Tc0(TC_IER), TC_CPCS);
    write32(Tc0(TC_CCR), TC_SWTRG);
}

Value Timer0InterruptHandler(void*, Address)
{
    if ((read32(Tc0(TC_SR)) & TC_CPCS) == 0) {
        return kNotMine;
    }
    // One shot: the timer stops until the framework arms it again.
    write32(Tc0(TC_IDR), TC_CPCS);
    write32(Tc0(TC_CCR), TC_CLKDIS);
    INTERRUPT_HighResTimerInterrupt();
    return Success;
}

const char* RTOS_TargetName(void)
{
    if (TargetName[0] != '\0') {
        return TargetName;
    }
    if (ProcessorClock != 0) {
        // Whole MHz, halves going up.
        const Value mhz = ProcessorClock / kHz + (ProcessorClock % kHz >= kHz / 2 ? 1 : 0);
        snprintf(TargetName, sizeof TargetName, "%s @ %d MHz", kBoardName, static_cast<int>(mhz));
    } else {
        static_assert(sizeof kBoardName <= sizeof TargetName, "the board name fits");
        memcpy(TargetName, kBoardName, sizeof kBoardName);
    }
    return TargetName;
}

void BSP_FastIntExceptionHandler(void)
{
    INTERRUPT_PanicHelper(nullptr, kPanicFiq);
}

void BSP_Doze(void)
{
    write32(Pmc(PMC_SCDR), PMC_PCK);
}

} // extern "C"
