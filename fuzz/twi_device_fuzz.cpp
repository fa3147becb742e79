// The application's calls on "TwiDev0": status writes of any
// kind with any request record (slave, sub-address length, address, count),
// of any length, register reads and writes of any number, and the data the
// client puts into "_twibuf0", on a board whose parameter EEPROM holds a valid
// image of the network parameters.
//
// An input is a list of operations, each an opcode byte and its arguments:
//   0 status write (kind, record length, record fields)
//   1 register read (number)          3 data into the region (offset, bytes)
//   2 register write (number, value)  4 let the board run
//   5 a parameter write, a commit, a re-check and the parameter read back
//
// What must hold: the answers of the register table and 0 for every status
// write; register 15 shows one of the documented values and, after a request,
// its kind's done value or a failure's; the kind-7 and unknown kinds leave it;
// register 7 gives 29, 30 or 27; register 16 only the two line bits; reads
// write the region only within their count, and nothing past the region's end
// changes; the part's bytes 1024-2047, which no EEPROM address reaches, never
// change; an EEPROM read counts what was asked for; a parameter written and
// committed is there after the re-check.
#include <cstring>
#include <vector>

#include "at91sam9263_sw_i2c.h"
#include "fuzz/support/harness.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "platform/host/registry.h"
#include "sim/board.h"

namespace {

constexpr size_t kRegion = 4096;
constexpr size_t kAfter = 0x1000; // the DMX ports' buffers follow the region

uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(0x5A ^ (i * 13));
}

bool done_or_failed(Value status, Value done)
{
    return status == done || status == 15 || status == 16 || status == 17 || status == 19 || status == 20 ||
           status == 22 || status == 27 || status == 28;
}

class TwiDeviceFuzz : public fuzz::Target {
public:
    TwiDeviceFuzz()
    {
        budget = sim::seconds(20);
        interrupt_budget = 100000;
    }

    void before_boot() override
    {
        // A valid image at EEPROM address 0: generation 1, identifiers 8 to 12.
        const uint8_t image[] = {0x00, 0x01, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x86, 0x00, 0x50, 0xC2, 0x11, 0x22, 0x33,
                                 0x00, 0x94, 10,   0,    0,    7,    0x00, 0xA4, 0,    0,    0,    0,    0x00, 0xB4,
                                 255,  255,  255,  0,    0x00, 0xC4, 10,   0,    0,    254,  0xFF, 0xFF, 0xFF, 0xFF};
        uint8_t im[sizeof image];
        std::memcpy(im, image, sizeof im);
        const uint16_t length = 40;
        im[2] = 0;
        im[3] = static_cast<uint8_t>(length);
        uint16_t sum = 0;
        for (uint16_t i = 0; i < length; ++i) {
            if (i != 4 && i != 5) {
                sum = static_cast<uint16_t>(sum + im[i]);
            }
        }
        const uint16_t check = static_cast<uint16_t>(0x10000 - sum);
        im[4] = static_cast<uint8_t>(check >> 8);
        im[5] = static_cast<uint8_t>(check);
        sim::board().eeprom.erase();
        sim::board().eeprom.program(0, im, length);
    }

    void after_boot() override
    {
        // The board initialisation of this tree does not set the device up
        // yet: it is set up here as that would, and published.
        if (RequestResource(&dev_, "TwiDev0", KCFG_SYSTEM_PASSWORD) != Success) {
            FUZZ_CHECK(dev_at91sam926x_twi_init(1) == 0, "dev_at91sam926x_twi_init failed");
            platform::publish_system_resources();
            fuzz::run_for(sim::ms(6)); // an invalidation of the store's start-up
        }
        FUZZ_CHECK(RequestResource(&dev_, "TwiDev0", KCFG_SYSTEM_PASSWORD) == Success, "no TwiDev0");
        Object region = nullptr;
        FUZZ_CHECK(RequestResource(&region, "_twibuf0", KCFG_SYSTEM_PASSWORD) == Success, "no _twibuf0");
        Address first = 0, last = 0;
        FUZZ_CHECK(GetMemoryRegionAddresses(region, &first, &last) == Success && last - first + 1 == kRegion,
                   "_twibuf0 is no 4 KB region");
        region_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
        uint8_t id[16];
        uint8_t n = 0;
        FUZZ_CHECK(readNetParameter(9, id, &n) == 0 && n == 4, "the store did not load the image at boot");
        fuzz::add_driver_statics(state, "twi");
        state.add_size(region_, kRegion + kAfter);
        pins.add(1, 0x30);
        for (unsigned a = 0; a < sizeof part_; ++a) {
            part_[a] = sim::board().eeprom.byte(a);
        }
    }

    void reset() override
    {
        sim::Board& b = sim::board();
        b.eeprom.power_off();
        b.i2c.reset();
        b.eeprom.program(0, part_, sizeof part_);
        b.eeprom.power_on();
        for (size_t i = 0; i < kAfter; ++i) {
            region_[kRegion + i] = pattern(i);
        }
        status_ = read(15);
        high_blocks_ = false;
    }

    void run(fuzz::Reader& in) override
    {
        for (unsigned op = 0; op < 24 && !in.empty(); ++op) {
            switch (in.u8() % 6) {
            case 0:
                request(in);
                break;
            case 1: {
                const uint8_t r = in.u8();
                read(r < 0xF0 ? r % 22 : in.u32());
                break;
            }
            case 2: {
                const uint8_t r = in.u8();
                const Value reg = r < 0xF0 ? r % 22 : in.u32();
                // Register 11 resets the bus; 17 sets the status to 25.
                const Error e = WriteIODeviceRegister(dev_, reg, in.u32());
                FUZZ_CHECK(e == (reg < 20 ? 0u : 1u), "write register %u answered %u", reg, e);
                if (reg == 17) {
                    status_ = 25;
                }
                FUZZ_CHECK(read(15) == status_, "register 15 after write register %u", reg);
                break;
            }
            case 3: {
                const size_t offset = in.u16() % kRegion;
                const std::vector<uint8_t> b = in.bytes(in.u8());
                for (size_t i = 0; i < b.size() && offset + i < kRegion; ++i) {
                    region_[offset + i] = b[i];
                }
                break;
            }
            case 4:
                fuzz::run_for(sim::us(100) * in.u8());
                break;
            default:
                parameter(in);
                break;
            }
        }
    }

    void check() override
    {
        for (size_t i = 0; i < kAfter; ++i) {
            FUZZ_CHECK(region_[kRegion + i] == pattern(i), "the memory after _twibuf0 changed at +%zu", i);
        }
        for (unsigned a = 1024; !high_blocks_ && a < sizeof part_; ++a) {
            FUZZ_CHECK(sim::board().eeprom.byte(a) == part_[a], "the part's byte %u changed", a);
        }
    }

private:
    Value read(Value reg)
    {
        Value v = 0xA5A5A5A5;
        const Error e = ReadIODeviceRegister(dev_, reg, &v);
        const bool known = reg == 7 || reg == 9 || reg == 10 || reg == 15 || reg == 16;
        FUZZ_CHECK(e == (known ? 0u : 1u), "read register %u answered %u", reg, e);
        switch (reg) {
        case 7:
            FUZZ_CHECK(v == 29 || v == 30 || v == 27, "register 7: %u", v);
            break;
        case 15:
            FUZZ_CHECK(v <= 6 || (v >= 8 && v <= 13) || v == 15 || v == 16 || v == 17 || v == 19 || v == 20 ||
                           v == 22 || v == 25 || v == 27 || v == 28 || v == 31,
                       "register 15: %u", v);
            break;
        case 16:
            FUZZ_CHECK((v & ~0x30u) == 0, "register 16: 0x%X", v);
            break;
        default:
            break;
        }
        return known ? v : 0;
    }

    void request(fuzz::Reader& in)
    {
        const uint8_t k = in.u8();
        const Value kind = k < 0xF0 ? k % 10 : in.u32();
        const uint8_t l = in.u8();
        const Value length = l < 0xE0 ? 12 : l % 34;
        uint8_t record[32] = {};
        const uint16_t tag = 100;
        std::memcpy(record, &tag, 2);
        const uint8_t form = in.u8();
        record[2] = (form & 1) != 0 ? in.u8() : static_cast<uint8_t>(0x50 + in.u8() % 8); // slave
        record[3] = (form & 2) != 0 ? in.u8() : in.u8() % 4;                              // sub-address length
        const uint32_t address = (form & 4) != 0 ? in.u32() : in.u16() % 2100;
        std::memcpy(record + 4, &address, 4);
        // Counts up to 512, and the region's edges; longer transfers only cost time.
        const uint16_t edges[] = {255, 256, 257, 4096, 4097, 65535};
        uint16_t count = (form & 8) != 0 ? edges[in.u8() % 6] : in.u16() % ((form & 16) != 0 ? 513 : 64);
        if (count > 512 && count <= 4096 && (form & 32) == 0) {
            count = 512;
        }
        std::memcpy(record + 8, &count, 2);
        send(kind, record, length);
    }

    // One request, its outcome checked.
    void send(Value kind, const uint8_t* record, Value length)
    {
        for (size_t i = 0; i < kRegion; ++i) {
            before_[i] = region_[i];
        }
        const Error e = WriteIODeviceStatus(dev_, kind, record, length);
        if (length == 0 || length > kIODeviceStatusMax) {
            FUZZ_CHECK(e != 0, "a status write of %u bytes was accepted", length);
            return;
        }
        FUZZ_CHECK(e == 0, "status write kind %u answered %u", kind, e);
        const Value status = read(15);
        const Value done[9] = {0, 2, 4, 6, 9, 11, 13, 0, 31};
        if (kind >= 1 && kind <= 8 && kind != 7) {
            FUZZ_CHECK(done_or_failed(status, done[kind]), "kind %u: status %u", kind, status);
            status_ = status;
        } else {
            FUZZ_CHECK(status == status_, "kind %u changed the status from %u to %u", kind, status_, status);
        }
        // What the read kinds may write into the region.
        uint16_t count = 0;
        std::memcpy(&count, record + 8, 2);
        if (kind == 4 && length >= 3 && (record[2] & 0x7C) == 0x54) {
            high_blocks_ = true; // a raw I2C request reaches the part's blocks 4-7
        }
        size_t limit = 0;
        if (length >= 10) {
            if (kind == 1) {
                limit = count;
            } else if (kind == 2) {
                limit = count;
            } else if (kind == 3) {
                limit = 15;
            }
        } else if (kind == 1 || kind == 2 || kind == 3) {
            limit = kRegion; // the count comes from an earlier request
        }
        for (size_t i = limit; i < kRegion; ++i) {
            FUZZ_CHECK(region_[i] == before_[i], "kind %u with count %u wrote byte %zu of the region", kind, count, i);
        }
        if (kind == 2 && length >= 10) {
            FUZZ_CHECK(read(9) == count, "an EEPROM read of %u bytes counted %u", count, read(9));
        }
    }

    void parameter(fuzz::Reader& in)
    {
        const uint16_t id = in.u16() & 0xFFF;
        const uint8_t n = in.u8() % 16;
        const std::vector<uint8_t> data = in.bytes(n);
        for (size_t i = 0; i < data.size(); ++i) {
            region_[i] = data[i];
        }
        uint8_t record[12] = {100, 0, 0, 0};
        const uint32_t address = id;
        std::memcpy(record + 4, &address, 4);
        const uint16_t count = static_cast<uint16_t>(data.size());
        std::memcpy(record + 8, &count, 2);
        send(6, record, 12);
        if (read(15) != 13) {
            return;
        }
        send(8, record, 12);
        if (read(15) != 31) {
            return;
        }
        fuzz::run_for(sim::ms(6)); // the old sector's invalidation
        FUZZ_CHECK(read(7) == 29, "no image after a commit");
        uint16_t zero = 0;
        std::memcpy(record + 8, &zero, 2);
        send(3, record, 12);
        FUZZ_CHECK(read(15) == 6, "parameter 0x%X not found after its commit", id);
        const Value got = read(9);
        FUZZ_CHECK((got & 0xFF) == data.size(), "parameter 0x%X: %u bytes after the commit, %zu written", id,
                   got & 0xFF, data.size());
        for (size_t i = 0; i < data.size(); ++i) {
            FUZZ_CHECK(region_[i] == data[i], "parameter 0x%X: byte %zu differs after the commit", id, i);
        }
    }

    IODevice dev_ = nullptr;
    uint8_t* region_ = nullptr;
    uint8_t part_[2048] = {};
    uint8_t before_[kRegion] = {};
    Value status_ = 0;
    bool high_blocks_ = false;
};

TwiDeviceFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
