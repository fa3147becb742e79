/*
 * Runs fuzz inputs one after another on a simulated board without paying for a boot each time. The
 * first input boots the board and saves the target's memory spans and pin lines; later inputs put
 * that state back, let the target reset itself and advance the clock to the same tick phase.
 * run_input drives this through the session record, which outlives the inputs, then applies the
 * general checks and the target's own. A failed check ends the process through fail(), while a
 * halt the target expects only forces a new boot for the next input.
 */
#include "fuzz/support/harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "chip/at91sam9263_pio.h"
#include "kernel/task.h"
#include "platform/host/harness.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "sim/halt.h"

// The spans that fuzz/fuzz-sdram.ld marks out.
#define FUZZ_SPAN(kind, name)                                                                                          \
    extern "C" unsigned char __fuzz_##kind##_##name##_start[];                                                         \
    extern "C" unsigned char __fuzz_##kind##_##name##_end[];
// Declared as arrays, so that the bare name is the address the linker assigned. A span declared
// here is saved only if add_driver_statics has a matching FUZZ_ADD line.
FUZZ_SPAN(statics, dmx)
FUZZ_SPAN(dma, dmx)
FUZZ_SPAN(statics, can)
FUZZ_SPAN(statics, gpio)
FUZZ_SPAN(statics, cpu)
FUZZ_SPAN(statics, twi)
FUZZ_SPAN(statics, serial)
FUZZ_SPAN(statics, nand)
FUZZ_SPAN(statics, usb)

namespace fuzz {

namespace {

// The kernel tick (64 Hz from TC0): every input starts at the same phase of it.
constexpr sim::Picoseconds kTickPeriod = sim::seconds(1) / 64;

struct Session {
    bool booted = false;
    uint64_t boots = 0;
    sim::Picoseconds boot_time = 0;
    bool in_input = false;
};

Session& session()
{
    // Never deleted, so no destructor runs at exit and late callers still find it valid.
    static Session* s = new Session();
    return *s;
}

// A span covers whole stretches of globals, including the red zones AddressSanitizer puts between
// them, so an instrumented copy would report an error. The volatile pointers also keep the
// compiler from turning the loop into memcpy, which the sanitizer intercepts.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile uint8_t* to, const volatile uint8_t* from, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        to[i] = from[i];
    }
}

// Returns the index of the first differing byte, or -1 when the ranges are equal or size is 0.
__attribute__((no_sanitize("address"))) long compare_bytes(const volatile uint8_t* a, const volatile uint8_t* b,
                                                           size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void print_context()
{
    sim::Board& b = sim::board();
    std::fprintf(stderr, "fuzz: at %.9f s virtual time, boot %llu\n", static_cast<double>(b.events.now()) / 1e12,
                 static_cast<unsigned long long>(session().boots));
    for (const std::string& e : b.bus_errors) {
        std::fprintf(stderr, "fuzz: bus error: %s\n", e.c_str());
    }
    if (sim::halted()) {
        std::fprintf(stderr, "fuzz: halted: %s\n", sim::halt_reason().c_str());
    }
    const std::string& c = b.console;
    const size_t tail = c.size() > 400 ? c.size() - 400 : 0;
    std::fprintf(stderr, "fuzz: console (last %zu characters):\n%s\n", c.size() - tail, c.c_str() + tail);
}

void boot(Target& target)
{
    Session& s = session();
    platform::power_on();
    target.before_boot();
    platform::boot();
    ++s.boots;
    // The banner goes out at 115200 baud; the saved state has a quiet console.
    FUZZ_CHECK(platform::drain_console(sim::seconds(1)), "the console does not fall quiet after the boot");
    // Emptied before after_boot(), so a second boot does not add the same spans twice. Anything a
    // target registers in before_boot() is dropped here.
    target.state = Snapshot();
    target.pins = PinSnapshot();
    target.after_boot();
    platform::drain_console(sim::seconds(1));
    target.state.save();
    target.pins.save();
    // Taken after the saves: this moment is the zero from which reset() measures the tick phase.
    s.boot_time = sim::board().events.now();
    s.booted = true;
}

// The device under test back to its state after boot, then on to the tick phase of the boot.
void reset(Target& target)
{
    sim::Cpu& cpu = sim::board().cpu;
    const bool masked = cpu.irq_masked();
    // No interrupt handler may run on half-restored memory or pins. The target's reset() runs
    // under the same mask, and the earlier mask state is put back afterwards.
    cpu.set_irq_masked(true);
    target.pins.restore();
    target.state.restore();
    target.reset();
    cpu.set_irq_masked(masked);
    const sim::Picoseconds now = sim::board().events.now();
    const sim::Picoseconds since = now - session().boot_time;
    // The period is 15.625 ms. If 40 ms have passed since the boot, 40 % 15.625 is 8.75, so the
    // board runs 6.875 ms more, to 46.875 ms or three whole periods. On an exact multiple it runs
    // one full period, never zero.
    run_for(kTickPeriod - since % kTickPeriod);
}

} // namespace

void fail(const char* format, ...)
{
    std::fprintf(stderr, "\nfuzz: PROPERTY FAILED: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    print_context();
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------

void Snapshot::add(const void* start, const void* end)
{
    uint8_t* s = static_cast<uint8_t*>(const_cast<void*>(start));
    const uint8_t* e = static_cast<const uint8_t*>(end);
    // Empty spans are skipped. The const was cast away above because restore() writes to this
    // memory.
    if (e > s) {
        spans_.push_back(Span{s, static_cast<size_t>(e - s), {}});
    }
}

void Snapshot::save()
{
    for (Span& span : spans_) {
        span.image.resize(span.size);
        copy_bytes(span.image.data(), span.start, span.size);
    }
}

// Needs a save() after the last add(): until then a span's image is empty, yet span.size bytes are
// read from it.
void Snapshot::restore() const
{
    for (const Span& span : spans_) {
        copy_bytes(span.start, span.image.data(), span.size);
    }
}

// The result is an offset into all spans laid end to end in the order they were added. With spans
// of 16 and 32 bytes, a change at byte 4 of the second gives 20. Equal memory gives -1.
long Snapshot::first_difference() const
{
    long base = 0;
    for (const Span& span : spans_) {
        const long d = compare_bytes(span.start, span.image.data(), span.size);
        if (d >= 0) {
            return base + d;
        }
        base += static_cast<long>(span.size);
    }
    return -1;
}

void add_driver_statics(Snapshot& s, const std::string& driver)
{
#define FUZZ_ADD(kind, name)                                                                                           \
    if (driver == #name) {                                                                                             \
        s.add(__fuzz_##kind##_##name##_start, __fuzz_##kind##_##name##_end);                                           \
    }
    // The tests are independent, so "dmx" matches twice and adds both its statics and its DMA
    // span. An unknown name adds nothing and raises no error.
    FUZZ_ADD(statics, dmx)
    FUZZ_ADD(dma, dmx)
    FUZZ_ADD(statics, can)
    FUZZ_ADD(statics, gpio)
    FUZZ_ADD(statics, cpu)
    FUZZ_ADD(statics, twi)
    FUZZ_ADD(statics, serial)
    FUZZ_ADD(statics, nand)
    FUZZ_ADD(statics, usb)
#undef FUZZ_ADD
}

// ---------------------------------------------------------------------------

void PinSnapshot::add(unsigned controller, uint32_t mask)
{
    lines_.push_back(Lines{controller, mask, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

void PinSnapshot::save()
{
    using namespace at91;
    for (Lines& l : lines_) {
        sim::Pio& p = sim::board().pio(l.controller);
        // Whole registers are stored; the mask is applied only in restore().
        l.psr = p.read(PIO_PSR, 4);
        l.osr = p.read(PIO_OSR, 4);
        l.ifsr = p.read(PIO_IFSR, 4);
        l.odsr = p.read(PIO_ODSR, 4);
        l.imr = p.read(PIO_IMR, 4);
        l.mdsr = p.read(PIO_MDSR, 4);
        l.pusr = p.read(PIO_PUSR, 4);
        l.absr = p.read(PIO_ABSR, 4);
        l.owsr = p.read(PIO_OWSR, 4);
    }
}

void PinSnapshot::restore() const
{
    using namespace at91;
    for (const Lines& l : lines_) {
        sim::Pio& p = sim::board().pio(l.controller);
        const uint32_t m = l.mask;
        // PIO set and clear registers act on the 1 bits written and ignore the 0 bits, so lines
        // outside the mask keep their state. With m = 0x0F and bits = 0x35, set receives 0x05 and
        // clear 0x0A.
        auto put = [&](uint32_t set, uint32_t clear, uint32_t bits) {
            if ((bits & m) != 0) {
                p.write(set, bits & m, 4);
            }
            if ((~bits & m) != 0) {
                p.write(clear, ~bits & m, 4);
            }
        };
        // Interrupts off first, the latch before the driver, the function last.
        p.write(PIO_IDR, m, 4);
        put(PIO_OWER, PIO_OWDR, l.owsr);
        put(PIO_SODR, PIO_CODR, l.odsr);
        put(PIO_MDER, PIO_MDDR, l.mdsr);
        // The pull-up status is inverted: a 1 means disabled, so the disable register takes the
        // set place.
        put(PIO_PUDR, PIO_PUER, l.pusr);
        put(PIO_IFER, PIO_IFDR, l.ifsr);
        put(PIO_BSR, PIO_ASR, l.absr);
        put(PIO_OER, PIO_ODR, l.osr);
        put(PIO_PER, PIO_PDR, l.psr);
        (void)p.read(PIO_ISR, 4); // changes of the restore are no events
        // Interrupts come back only after the status read has cleared the changes caused by the
        // writes above. Lines saved with theirs off were already disabled at the start.
        if ((l.imr & m) != 0) {
            p.write(PIO_IER, l.imr & m, 4);
        }
    }
}

// ---------------------------------------------------------------------------

void run_for(sim::Picoseconds d)
{
    const sim::Picoseconds before = sim::board().events.now();
    platform::run_for(d);
    const sim::Picoseconds after = sim::board().events.now();
    // Running past the requested time is accepted; only falling short fails.
    FUZZ_CHECK(after >= before + d, "virtual time lost: run_for(%llu ps) from %llu ps returned at %llu ps",
               static_cast<unsigned long long>(d), static_cast<unsigned long long>(before),
               static_cast<unsigned long long>(after));
}

void start_task(const char* name, Value priority, void (*entry)())
{
    Task task = nullptr;
    FUZZ_CHECK(CreateANSICTask(priority, entry, 0x4000, name, &task) == Success, "cannot create task %s", name);
    FUZZ_CHECK(RunTask(task) == Success, "cannot run task %s", name);
}

uint64_t boots()
{
    return session().boots;
}

bool verbose()
{
    // Read once per process. Any value turns it on, even an empty one.
    static const bool v = std::getenv("FUZZ_VERBOSE") != nullptr;
    return v;
}

int run_input(Target& target, const uint8_t* data, size_t size)
{
    Session& s = session();
    sim::Board& board = sim::board();
    Reader input(data, size);
    // Set before boot() so the boot hooks can take bytes from the input. The same reader then goes
    // to run(), which continues after whatever they consumed.
    target.boot_input = &input;
    try {
        if (!s.booted || target.boot_every_input) {
            boot(target);
        }
        reset(target);
        const sim::Picoseconds start = board.events.now();
        // The counter runs on across inputs, so its value is noted after the reset and subtracted
        // later; interrupts taken while aligning the tick are not charged to the input.
        const uint64_t interrupts = board.cpu.interrupts_taken();
        const sim::Picoseconds deadline = start + target.budget;
        const sim::EventId watchdog = board.events.at(deadline, [deadline] {
            fail("the input is still running at its virtual-time budget (%.6f s): a call that never returns",
                 static_cast<double>(deadline) / 1e12);
        });
        s.in_input = true;
        target.run(input);
        s.in_input = false;
        // Left in place, the watchdog would fire during a later input.
        board.events.cancel(watchdog);
        if (verbose()) {
            // What the kernel side saw, in figures that any change of timing moves.
            std::fprintf(stderr, "input: %llu ps to %llu ps, %llu bus accesses, %llu interrupts\n",
                         static_cast<unsigned long long>(start), static_cast<unsigned long long>(board.events.now()),
                         static_cast<unsigned long long>(board.bus.accesses()),
                         static_cast<unsigned long long>(board.cpu.interrupts_taken()));
        }
        FUZZ_CHECK(board.bus_errors.empty(), "bus error");
        const uint64_t taken = board.cpu.interrupts_taken() - interrupts;
        FUZZ_CHECK(taken <= target.interrupt_budget, "%llu interrupts for one input (at most %llu)",
                   static_cast<unsigned long long>(taken), static_cast<unsigned long long>(target.interrupt_budget));
        // Reached only when the input ran without a halt, and after the bus error and interrupt
        // checks, so those failures are reported first.
        target.check();
    } catch (const sim::Halt& h) {
        s.in_input = false;
        FUZZ_CHECK(board.bus_errors.empty(), "bus error");
        FUZZ_CHECK(target.halt_expected(h.reason), "the board halted: %s", h.reason.c_str());
        // The saved state belongs to a board that no longer runs, so the next input must boot
        // again.
        s.booted = false;
    }
    return 0;
}

} // namespace fuzz
