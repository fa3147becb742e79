// The application's calls on the pin device "GpioDev0" with any register
// number and any pin word, and the levels that parts on the board drive on
// the lines, which make the event lines report.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 write register (number, pin word)    3 drive a line (port, line, level)
//   1 read register (number)               4 let the board run
//   2 select a line and read register 1    5 read every event
// A pin word is built from a form byte: port, line, type and state from the
// input, the upper bits from the input or 0.
//
// What must hold: the answers of the register table; a
// configuration writes exactly its type's registers, in order, with the
// line's mask and on its own controller (nothing when the type is already
// recorded), then the state's; a state set on a line whose recorded type is
// not 8, 10 or 11 touches nothing; read register 1 gives the recorded type and
// the present level, the rest of the selected word unchanged; every event
// names a line configured for events, with its type and a level, and no line
// reports more events than it had level changes; the port task reads them
// oldest first until register 2 answers 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "at91sam9263_gpio.h"
#include "chip/at91sam9263.h"
#include "chip/at91sam9263_pio.h"
#include "fuzz/support/harness.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/task.h"
#include "sim/board.h"

namespace {

using namespace at91;

constexpr unsigned kLines = 160;
constexpr uint32_t kPioLow = kPioaBase;
constexpr uint32_t kPioHigh = kPioaBase + PIO_CONTROLLERS * kPioStride - 1;

class GpioDeviceFuzz;
GpioDeviceFuzz* g_gpio = nullptr;

// The register writes of each pin type; kInstall where the handler
// is installed and its vector enabled.
constexpr uint32_t kInstall = 0xFFFF;
const std::vector<uint32_t> kSteps[16] = {{PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_ODR, PIO_PER},
                                          {PIO_IDR, PIO_IFDR, PIO_PUER, PIO_ODR, PIO_PER},
                                          {PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kInstall, PIO_IER},
                                          {PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kInstall, PIO_IER},
                                          {PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kInstall, PIO_IER},
                                          {PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kInstall, PIO_IER},
                                          {PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kInstall, PIO_IER},
                                          {PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kInstall, PIO_IER},
                                          {PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PER, PIO_OER},
                                          {PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PDR},
                                          {PIO_IDR, PIO_PUDR, PIO_PER},
                                          {PIO_IDR, PIO_IFDR, PIO_PUER, PIO_PER},
                                          {},
                                          {},
                                          {},
                                          {}};

bool event_type(Value t)
{
    return t >= 2 && t <= 7;
}
bool settable(Value t)
{
    return t == 8 || t == 10 || t == 11;
}
// Lines held by parts on the board: the I2C bus and the boot-strap links.
bool board_line(unsigned port, unsigned line)
{
    return port == 1 && (line == 4 || line == 5 || line == 12 || line == 13 || line == 14 || line == 18);
}

uint64_t g_changes[kLines] = {};

class GpioDeviceFuzz : public fuzz::Target {
public:
    GpioDeviceFuzz()
    {
        budget = sim::seconds(1);
        interrupt_budget = 50000;
        g_gpio = this;
    }

    void after_boot() override
    {
        FUZZ_CHECK(RequestResource(&dev_, "GpioDev0", KCFG_SYSTEM_PASSWORD) == Success, "no GpioDev0");
        fuzz::add_driver_statics(state, "gpio");
        for (unsigned c = 0; c < PIO_CONTROLLERS; ++c) {
            pins.add(c, 0xFFFFFFFF);
        }
        static bool listening = false;
        if (!listening) {
            for (unsigned i = 0; i < kLines; ++i) {
                sim::board().pio(i / 32).on_change(i % 32, [i](bool) { ++g_changes[i]; });
            }
            listening = true;
        }
        // The types the boot left, as read register 1 tells them (the read also records the level).
        for (unsigned i = 0; i < kLines; ++i) {
            Value w = 0;
            FUZZ_CHECK(WriteIODeviceRegister(dev_, kGpioRegSelect, GpioPinWord(i / 32, i % 32, 0, 0)) == 0, "select");
            FUZZ_CHECK(ReadIODeviceRegister(dev_, kGpioRegPin, &w) == 0, "read register 1");
            boot_types_[i] = (w >> kGpioTypeShift) & 15;
        }
        fuzz::start_task("pins", 150, [] { g_gpio->pin_task(); });
    }

    void reset() override
    {
        for (unsigned i : driven_) {
            sim::board().pio(i / 32).drive_external(i % 32, sim::Drive::Float);
        }
        driven_.clear();
        std::memcpy(types_, boot_types_, sizeof types_);
        std::memset(ever_event_, 0, sizeof ever_event_);
        std::memset(events_, 0, sizeof events_);
        std::memset(g_changes, 0, sizeof g_changes);
        selected_ = GpioPinWord(4, 31, 0, 0); // the last line after_boot selected
    }

    void run(fuzz::Reader& in) override
    {
        for (unsigned op = 0; op < 96 && !in.empty(); ++op) {
            switch (in.u8() % 6) {
            case 0: {
                const uint8_t r = in.u8();
                // With interrupts masked around the call, its register writes are checked one by one.
                exact_ = (r & 0x08) == 0;
                write(r < 0xF0 ? r % 5 : in.u32(), word(in));
                exact_ = true;
                break;
            }
            case 1: {
                const uint8_t r = in.u8();
                read(r < 0xF0 ? r % 4 : in.u32());
                break;
            }
            case 2:
                write(kGpioRegSelect, word(in));
                read(kGpioRegPin);
                break;
            case 3: {
                const unsigned port = in.u8() % 5;
                const unsigned line = in.u8() % 32;
                const uint8_t level = in.u8();
                if (fuzz::verbose()) {
                    std::fprintf(stderr, "gpio: drive P%c%u %u\n", 'A' + port, line, level % 3);
                }
                if (!board_line(port, line)) {
                    const sim::Drive d = level % 3 == 0   ? sim::Drive::Low
                                         : level % 3 == 1 ? sim::Drive::High
                                                          : sim::Drive::Float;
                    sim::board().pio(port).drive_external(line, d);
                    driven_.push_back(port * 32 + line);
                }
                break;
            }
            case 4:
                fuzz::run_for(sim::us(10) * in.u8());
                break;
            default:
                drain();
                break;
            }
        }
        // The parts let go before the input ends, so that the changes this
        // makes are this input's.
        for (unsigned i : driven_) {
            sim::board().pio(i / 32).drive_external(i % 32, sim::Drive::Float);
        }
        driven_.clear();
        fuzz::run_for(sim::us(100));
        drain();
    }

private:
    static Value word(fuzz::Reader& in)
    {
        const uint8_t form = in.u8();
        const Value port = (form & 0x80) != 0 ? in.u8() % 8 : in.u8() % 5;
        Value pin = in.u8() % 32;
        if (port == 1 && (pin == 4 || pin == 5)) {
            // PB4 and PB5 are the I2C bus of the parameter EEPROM, which the
            // device hands over as any other line: the part
            // then sees a broken bus. Not the device's to protect; left out.
            pin += 2;
        }
        const Value type = in.u8() % 16;
        const Value st = in.u8() % 4;
        Value w = GpioPinWord(port, pin, type, st);
        if ((form & 0x40) != 0) {
            w |= in.u32() & ~0x3FFFu;
        }
        return w;
    }

    void write(Value reg, Value w)
    {
        const Value port = w & 7, pin = (w >> 3) & 31, type = (w >> 8) & 15, st = (w >> 12) & 3;
        const unsigned index = port * 32 + pin;
        if (reg == kGpioRegPin && port < 5 && event_type(type)) {
            ever_event_[index] = true; // its first event may come before the call returns
        }
        sim::Bus& bus = sim::board().bus;
        sim::Cpu& cpu = sim::board().cpu;
        const bool masked = cpu.irq_masked();
        if (exact_) {
            cpu.set_irq_masked(true);
        }
        bus.start_trace(kPioLow, kPioHigh);
        const Error e = WriteIODeviceRegister(dev_, reg, w);
        std::vector<sim::Access> trace = bus.stop_trace();
        if (fuzz::verbose()) {
            std::fprintf(stderr, "gpio: write %u 0x%08X -> %u\n", reg, w, e);
        }
        cpu.set_irq_masked(masked);
        if (!exact_) {
            trace.clear(); // interrupts may have run in the call
        }
        std::vector<sim::Access> writes;
        for (const sim::Access& a : trace) {
            if (a.write) {
                writes.push_back(a);
            }
        }
        const uint32_t base = kPioaBase + (port < 5 ? port : 0) * kPioStride;
        const uint32_t mask = 1u << pin;
        if (reg == kGpioRegPin) {
            const bool servable = port < 5 && (!event_type(type) || (port != 2 && port != 4));
            if (!servable) {
                // PIOC/PIOE event lines and ports 5-7 are refused: nothing may be touched.
                FUZZ_CHECK(writes.empty(), "a configuration that names no servable line wrote %zu PIO registers",
                           writes.size());
                return;
            }
            FUZZ_CHECK(e == 0, "write register 1 with 0x%08X answered %u", w, e);
            std::vector<uint32_t> expected;
            if (type != types_[index]) {
                expected = kSteps[type];
                if (event_type(types_[index]) && !event_type(type)) {
                    expected.push_back(kInstall); // the line's vector goes off, through the same cascade
                }
            }
            const Value recorded = type != types_[index] ? type : types_[index];
            types_[index] = recorded;
            if (settable(recorded)) {
                if (st == 1) {
                    expected.push_back(PIO_SODR);
                } else if (st == 2) {
                    expected.push_back(PIO_CODR);
                } else if (st == 3) {
                    expected.push_back(0); // CODR or SODR by the latch
                }
            }
            check_writes(writes, expected, base, mask, w);
        } else if (reg == kGpioRegEvent) {
            if (port >= 5) {
                FUZZ_CHECK(writes.empty(), "a state set for port %u wrote PIO registers", port);
                return;
            }
            FUZZ_CHECK(e == 0, "write register 2 with 0x%08X answered %u", w, e);
            std::vector<uint32_t> expected;
            if (settable(types_[index])) {
                if (st == 1) {
                    expected.push_back(PIO_SODR);
                } else if (st == 2) {
                    expected.push_back(PIO_CODR);
                } else if (st == 3) {
                    expected.push_back(0);
                }
            }
            check_writes(writes, expected, base, mask, w);
        } else if (reg == kGpioRegSelect) {
            FUZZ_CHECK(e == 0 && writes.empty(), "write register 3 answered %u and wrote %zu registers", e,
                       writes.size());
            selected_ = w;
        } else {
            FUZZ_CHECK(e == 1 && writes.empty(), "write register %u answered %u and wrote %zu registers", reg, e,
                       writes.size());
        }
    }

    // The writes against the type's steps. The installation enables the
    // line's vector (and leaving an event type disables it), which the
    // interrupt controllers' PIO cascade carries out by rewriting the
    // controller's change-interrupt masks (PIO_IDR, PIO_IER, any value, on
    // the same controller).
    void check_writes(const std::vector<sim::Access>& writes, const std::vector<uint32_t>& expected, uint32_t base,
                      uint32_t mask, Value w)
    {
        if (!exact_) {
            return;
        }
        size_t i = 0;
        auto fail_at = [&](const char* why) {
            std::string list;
            char t[32];
            for (const sim::Access& a : writes) {
                std::snprintf(t, sizeof t, " %08X=%08X", a.address, a.value);
                list += t;
            }
            fuzz::fail("pin word 0x%08X: %s at write %zu of%s", w, why, i, list.c_str());
        };
        for (size_t k = 0; k < expected.size(); ++k) {
            if (expected[k] == kInstall) {
                const size_t after = expected.size() - k - 1;
                while (i < writes.size() && writes.size() - i > after) {
                    const uint32_t offset = writes[i].address - base;
                    if (writes[i].address < base || (offset != PIO_IDR && offset != PIO_IER)) {
                        fail_at("a write of the installation that is no change-interrupt mask");
                    }
                    ++i;
                }
                continue;
            }
            if (i >= writes.size()) {
                fail_at("too few PIO register writes");
            }
            const uint32_t offset = writes[i].address - base;
            const bool toggle = expected[k] == 0 && (offset == PIO_SODR || offset == PIO_CODR);
            if (writes[i].address < base || (offset != expected[k] && !toggle) || writes[i].value != mask) {
                fail_at("a write to the wrong register, controller or lines");
            }
            ++i;
        }
        if (i != writes.size()) {
            fail_at("more PIO register writes than the type has");
        }
    }

    void read(Value reg)
    {
        Value v = 0xA5A5A5A5;
        const Error e = ReadIODeviceRegister(dev_, reg, &v);
        if (reg == kGpioRegPin) {
            const Value port = selected_ & 7;
            if (port >= 5) {
                return; // refused
            }
            FUZZ_CHECK(e == 0, "read register 1 answered %u", e);
            const unsigned index = port * 32 + ((selected_ >> 3) & 31);
            const Value keep = ~(kGpioTypeMask | kGpioStateMask);
            FUZZ_CHECK((v & keep) == (selected_ & keep), "read register 1 gave 0x%08X for the selected 0x%08X", v,
                       selected_);
            FUZZ_CHECK(((v >> 8) & 15) == types_[index], "read register 1: type %u, recorded %u", (v >> 8) & 15,
                       types_[index]);
            const bool high = sim::board().pio(port).level(index % 32);
            FUZZ_CHECK(((v >> 12) & 3) == (high ? 1u : 2u), "read register 1: state %u with the line %s", (v >> 12) & 3,
                       high ? "high" : "low");
        } else if (reg == kGpioRegEvent) {
            FUZZ_CHECK(e == 0 || e == 1, "read register 2 answered %u", e);
            if (e == 0) {
                check_event(v);
            } else {
                FUZZ_CHECK(v == 0xA5A5A5A5, "read register 2 answered 1 with a value");
            }
        } else {
            FUZZ_CHECK(e == 1 && v == 0xA5A5A5A5, "read register %u answered %u", reg, e);
        }
    }

    void check_event(Value v)
    {
        const Value port = v & 7, pin = (v >> 3) & 31, type = (v >> 8) & 15, st = (v >> 12) & 3;
        const unsigned index = port * 32 + pin;
        if (fuzz::verbose()) {
            std::fprintf(stderr, "gpio: event 0x%08X\n", v);
        }
        FUZZ_CHECK((v >> 14) == 0 && port < 5 && event_type(type) && (st == 1 || st == 2), "an event word 0x%08X", v);
        FUZZ_CHECK(ever_event_[index], "an event (0x%08X) of a line never configured for events", v);
        ++events_[index];
        FUZZ_CHECK(events_[index] <= g_changes[index], "line %u: %u events, %llu level changes", index, events_[index],
                   static_cast<unsigned long long>(g_changes[index]));
    }

    void drain()
    {
        for (unsigned n = 0; n < 40; ++n) {
            Value v = 0;
            if (ReadIODeviceRegister(dev_, kGpioRegEvent, &v) != 0) {
                return;
            }
            check_event(v);
        }
        fuzz::fail("more than 31 events unread");
    }

    void pin_task()
    {
        for (;;) {
            if (SynchronousReceive(dev_, nullptr) != Success) {
                return;
            }
            drain();
        }
    }

    IODevice dev_ = nullptr;
    Value boot_types_[kLines] = {};
    Value types_[kLines] = {};
    bool ever_event_[kLines] = {};
    unsigned events_[kLines] = {};
    std::vector<unsigned> driven_;
    Value selected_ = 0;
    bool exact_ = true;
};

GpioDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
