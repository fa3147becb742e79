// The console "SerialDev0" (its driver under the platform's serial framework):
// the application's calls on it (character output, client buffer lists in
// both directions, the line-settings registers and any other register number,
// the device's reset) and the characters that the terminal sends, with line
// errors and at other rates.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 write characters (count, bytes)          4 the terminal types (count, bytes)
//   1 post receive buffers (records, lengths)  5 a framing error, or bytes at another rate
//   2 post transmit buffers (records, bytes)   6 reset the device
//   3 register read or write (number, value)   7 let the board run
//
// Client buffers lie in SDRAM, where the PDC reaches them, with a guard
// pattern after each. What must hold: no buffer is written beyond its length
// (nor the guard); a receive buffer holds only characters the terminal sent,
// in order; while the line settings stay as the boot left them, only
// characters are written and the line brings no error (whose handling resets
// the transmitter as well), the terminal shows exactly what was
// written, in order; and every call returns.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/at91sam9263_usart.h"
#include "fuzz/support/harness.h"
#include "kernel/dma.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "kernel/serial.h"
#include "sim/board.h"

namespace {

constexpr size_t kArea = 8192;
uint8_t g_area[kArea] KERNEL_DMA_MEMORY; // the application's buffers
constexpr uint8_t kGuard = 0xC5;

class SerialDeviceFuzz : public fuzz::Target {
public:
    SerialDeviceFuzz()
    {
        budget = sim::seconds(5);
        interrupt_budget = 200000;
    }

    void after_boot() override
    {
        FUZZ_CHECK(RequestResource(&dev_, "SerialDev0", KCFG_SYSTEM_PASSWORD) == Success, "no SerialDev0");
        fuzz::add_driver_statics(state, "serial");
        pins.add(2, 0xC0000000); // PC30, PC31
        sim::Usart& u = sim::board().dbgu;
        mr_ = u.read(at91::US_MR, 4);
        brgr_ = u.read(at91::US_BRGR, 4);
        imr_ = u.read(at91::US_IMR, 4);
        ptsr_ = u.read(0x100 + 0x24, 4);
        shown_ = sim::board().console.size();
    }

    void reset() override
    {
        // The terminal first: the DBGU, once set up, looks ahead on its line,
        // which must then no longer carry what the last input typed.
        sim::Board& b = sim::board();
        b.terminal.reset();
        // The DBGU as the boot left it: reset, then set up as its driver does.
        sim::Usart& u = b.dbgu;
        u.reset();
        u.write(at91::US_BRGR, brgr_, 4);
        u.write(at91::US_MR, mr_, 4);
        u.write(at91::US_CR, at91::US_TXEN, 4);
        u.write(at91::US_CR, at91::US_RXEN, 4);
        u.write(at91::US_IER, imr_, 4);
        u.write(0x100 + 0x20, ptsr_ & 0x101, 4); // PTCR: the enabled channels
        std::memset(g_area, kGuard, sizeof g_area);
        next_ = 0;
        written_.clear();
        typed_.clear();
        posted_.clear();
        exact_ = true;
        garbage_ = false;
        typing_until_ = 0;
        shown_ = b.console.size();
        lists_.clear();
    }

    void run(fuzz::Reader& in) override
    {
        for (unsigned op = 0; op < 48 && !in.empty(); ++op) {
            switch (in.u8() % 8) {
            case 0: {
                const std::vector<uint8_t> b = in.bytes(in.u8() % 80 + 1u);
                uint8_t* p = take(b.size());
                if (p == nullptr) {
                    break;
                }
                std::copy(b.begin(), b.end(), p);
                const Error e = WriteIODeviceBuffer(dev_, 0, 0, address(p), static_cast<Value>(b.size()));
                FUZZ_CHECK(e == Success || e == TooManyOutstandingRequests, "character output answered %u", e);
                if (e == Success) {
                    written_.insert(written_.end(), b.begin(), b.end());
                } else {
                    exact_ = false;
                }
                break;
            }
            case 1:
            case 2:
                post(in, in.u8() % 2 == 0);
                break;
            case 3: {
                const uint8_t r = in.u8();
                const Value regs[] = {SerialRegisterDataBits, SerialRegisterStopBits, SerialRegisterParity,
                                      SerialRegisterBaudRate, SerialRegisterDriver};
                const Value reg = r < 0xC0 ? regs[r % 5] : in.u32();
                Value v = in.u32();
                if ((r & 0x20) != 0) {
                    ReadIODeviceRegister(dev_, reg, &v);
                } else {
                    exact_ = false; // the line may change rate or format
                    garbage_ = true;
                    WriteIODeviceRegister(dev_, reg, v % 8 == 0 ? v : v % 8);
                }
                break;
            }
            case 4: {
                const std::vector<uint8_t> b = in.bytes(in.u8() % 64 + 1u);
                typed_.insert(typed_.end(), b.begin(), b.end());
                sim::board().terminal.type(b);
                // They are on the line for about 87 us each.
                typing_until_ = std::max(typing_until_, sim::board().events.now()) + sim::us(90) * (b.size() + 1);
                break;
            }
            case 5: {
                const uint8_t form = in.u8();
                sim::DmxByteFormat f;
                f.baud = (form & 1) != 0 ? 115200 : 9600.0 + 2000.0 * in.u8();
                f.stop_bits = 1;
                garbage_ = true;
                exact_ = false; // a line error resets the transmitter too: a character being sent is cut
                if ((form & 1) != 0) {
                    sim::board().terminal.line().framing_error(in.u8(), f);
                } else {
                    sim::board().terminal.line().bytes(in.bytes(in.u8() % 8 + 1u), f);
                }
                break;
            }
            case 6: {
                if (sim::board().events.now() < typing_until_) {
                    garbage_ = true; // the receiver's reset may cut a character
                }
                const Error e = ResetIODevice(dev_);
                FUZZ_CHECK(e == Success, "the device's reset answered %u", e);
                exact_ = false;
                break;
            }
            default:
                fuzz::run_for(sim::us(100) * in.u8());
                break;
            }
        }
        // Everything written goes out at 115200 baud: about 87 us a character.
        fuzz::run_for(sim::us(90) * (written_.size() + 20));
    }

    void check() override
    {
        for (size_t i = next_; i < kArea; ++i) {
            FUZZ_CHECK(g_area[i] == kGuard, "the application's memory changed at %zu, past every buffer", i);
        }
        for (const Posted& p : posted_) {
            for (size_t i = 0; i < 4; ++i) {
                FUZZ_CHECK(p.at[p.length + i] == kGuard, "a %s buffer of %zu bytes was written past its end",
                           p.receive ? "receive" : "transmit", p.length);
            }
            if (fuzz::verbose()) {
                std::fprintf(stderr, "serial: %s buffer of %zu, %u transferred:", p.receive ? "receive" : "transmit",
                             p.length, p.record->Transferred);
                for (size_t i = 0; i < p.length; ++i) {
                    std::fprintf(stderr, " %02X", p.at[i]);
                }
                std::fprintf(stderr, "\n");
            }
            if (p.receive && !garbage_) {
                // Received bytes are characters typed, in order, from the start of the buffer.
                const Value n = std::min<Value>(p.record->Transferred, static_cast<Value>(p.length));
                const std::vector<uint8_t> got(p.at, p.at + n);
                FUZZ_CHECK(got.empty() ||
                               std::search(typed_.begin(), typed_.end(), got.begin(), got.end()) != typed_.end(),
                           "a receive buffer holds %u bytes that were not typed in that order", n);
            }
        }
        const std::string& c = sim::board().console;
        const std::string shown = c.substr(std::min(shown_, c.size()));
        if (fuzz::verbose()) {
            std::fprintf(stderr, "serial: %zu written, %zu shown%s, %zu typed, %zu buffers\n", written_.size(),
                         shown.size(), exact_ && lists_.empty() ? " (compared)" : "", typed_.size(), posted_.size());
            for (unsigned char ch : shown) {
                std::fprintf(stderr, " %02X", ch);
            }
            std::fprintf(stderr, "\n");
        }
        if (exact_ && lists_.empty()) {
            FUZZ_CHECK(shown == std::string(written_.begin(), written_.end()),
                       "the terminal does not show exactly the %zu characters written (it shows %zu)", written_.size(),
                       shown.size());
        }
    }

private:
    struct Posted {
        uint8_t* at;
        size_t length;
        bool receive;
        unsigned index;
        Buffer* record = nullptr;
    };

    static Address address(const void* p) { return static_cast<Address>(reinterpret_cast<uintptr_t>(p)); }

    // A buffer in the application's SDRAM area, with four guard bytes after it.
    uint8_t* take(size_t n)
    {
        if (next_ + n + 4 > kArea) {
            return nullptr;
        }
        uint8_t* p = g_area + next_;
        next_ += (n + 4 + 3) & ~size_t{3};
        return p;
    }

    void post(fuzz::Reader& in, bool receive)
    {
        if (receive && sim::board().events.now() < typing_until_) {
            // The mode change resets the receiver, which may cut a character
            // on the line into another byte.
            garbage_ = true;
        }
        const unsigned records = in.u8() % 3 + 1u;
        std::vector<Buffer> list(records);
        std::vector<Posted> posted;
        for (unsigned i = 0; i < records; ++i) {
            const size_t length = in.u8() % 200 + 1u;
            uint8_t* p = take(length);
            if (p == nullptr) {
                return;
            }
            if (!receive) {
                const std::vector<uint8_t> b = in.bytes(length);
                std::copy(b.begin(), b.end(), p);
                std::fill(p + b.size(), p + length, 0x41);
            }
            list[i] = Buffer{i + 1 == records ? LastBuffer | DataBuffer : DataBuffer, address(p),
                             static_cast<Value>(length), 0};
            posted.push_back(Posted{p, length, receive, i});
        }
        // The records live as long as the input: the device keeps them.
        lists_.push_back(std::move(list));
        Buffer* const first = lists_.back().data();
        for (Posted& q : posted) {
            q.record = first + q.index;
            posted_.push_back(q);
        }
        const Error e = receive ? ReadIODeviceBuffers(dev_, 0, 0, first) : WriteIODeviceBuffers(dev_, 0, 0, first);
        (void)e;
        exact_ = exact_ && receive;
    }

    IODevice dev_ = nullptr;
    uint32_t mr_ = 0, brgr_ = 0, imr_ = 0, ptsr_ = 0;
    size_t next_ = 0;
    std::vector<uint8_t> written_;
    std::vector<uint8_t> typed_;
    std::vector<Posted> posted_;
    std::vector<std::vector<Buffer>> lists_;
    bool exact_ = true;
    bool garbage_ = false;
    size_t shown_ = 0;
    sim::Picoseconds typing_until_ = 0;
};

SerialDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
