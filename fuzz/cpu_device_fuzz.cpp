// The application's calls on the system device "CpuDev": register reads and
// writes with any register number and value, with time passing in between.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0  read register  (u32 number)
//   1  write register (u32 number, u32 value)
//   2  let the board run (u8 x 10 us)
// What must hold: read 1 gives the boot-strap value sensed at the
// boot and every other read answers 1 without a value; writes 1 to 5 answer 0,
// every other write answers 1 and touches no register; writes 1 and 3 reset
// the board and write 5 shuts it down within a slow-clock period or two, and
// nothing else halts it.
#include <cstring>
#include <string>

#include "at91sam9263_cpu.h"
#include "fuzz/support/harness.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "sim/board.h"

namespace {

class CpuDeviceFuzz : public fuzz::Target {
public:
    CpuDeviceFuzz()
    {
        budget = sim::seconds(1); // 64 waits of up to 2.55 ms
        interrupt_budget = 1000;
    }

    void after_boot() override
    {
        FUZZ_CHECK(RequestResource(&dev_, "CpuDev", KCFG_SYSTEM_PASSWORD) == Success, "no CpuDev");
        fuzz::add_driver_statics(state, "cpu");
        Value v = 0;
        FUZZ_CHECK(ReadIODeviceRegister(dev_, kCpuRegBootStrap, &v) == 0, "read 1 refused");
        boot_value_ = v;
    }

    void run(fuzz::Reader& in) override
    {
        expected_ = None;
        for (unsigned op = 0; op < 64 && !in.empty(); ++op) {
            switch (in.u8() % 3) {
            case 0: {
                const Value reg = in.u32();
                Value v = 0x5A5A5A5A;
                const Error e = call([&] { return ReadIODeviceRegister(dev_, reg, &v); }, reg == 1);
                if (reg == kCpuRegBootStrap) {
                    FUZZ_CHECK(e == 0 && v == boot_value_, "read 1: answer %u value %u, boot-strap %u", e, v,
                               boot_value_);
                } else {
                    FUZZ_CHECK(e == 1 && v == 0x5A5A5A5A, "read %u: answer %u, value 0x%08X", reg, e, v);
                }
                break;
            }
            case 1: {
                const Value reg = in.u32();
                const Value value = in.u32();
                const bool known = reg >= 1 && reg <= 5;
                const Error e = call([&] { return WriteIODeviceRegister(dev_, reg, value); }, known);
                FUZZ_CHECK(e == (known ? 0u : 1u), "write %u: answer %u", reg, e);
                if (reg == kCpuRegFullReset || reg == kCpuRegProcessorReset) {
                    expect(Reset);
                } else if (reg == kCpuRegShutdown) {
                    expect(Shutdown);
                }
                break;
            }
            default:
                fuzz::run_for(sim::us(10) * in.u8());
                break;
            }
        }
        // A reset or shutdown command takes effect within a slow-clock period (about 31 us).
        fuzz::run_for(sim::us(200));
        FUZZ_CHECK(expected_ == None, "a %s command did not take effect", expected_ == Reset ? "reset" : "shutdown");
    }

    bool halt_expected(const std::string& reason) override
    {
        // The first command on its way wins.
        if (expected_ == Reset) {
            return reason.rfind("reset:", 0) == 0;
        }
        if (expected_ == Shutdown) {
            return reason.rfind("shutdown:", 0) == 0;
        }
        return false;
    }

private:
    enum Effect { None, Reset, Shutdown };

    void expect(Effect e)
    {
        if (expected_ == None) {
            expected_ = e;
        }
    }

    // A call whose register accesses are traced: a rejected call touches none.
    template <typename F> Error call(F f, bool may_access)
    {
        sim::Bus& bus = sim::board().bus;
        bus.start_trace(0xF0000000, 0xFFFFFFFF);
        const Error e = f();
        const size_t accesses = bus.stop_trace().size();
        FUZZ_CHECK(may_access || accesses == 0, "a rejected call made %zu register accesses", accesses);
        return e;
    }

    IODevice dev_ = nullptr;
    Value boot_value_ = 0;
    Effect expected_ = None;
};

CpuDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
