// The board initialisation's parameter store and network settings, as the
// booted board shows them: "TwiDev0" registered with the store loaded, the
// first network entry filled from the EEPROM parameters 8 to 12, the banner's
// "IP Address" line, and a store written through "TwiDev0" in one run found by
// the next run of kernelimage on the same image file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "at91sam9263-8495-mainController.h"
#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_sw_i2c.h"
#include "global_table.h"
#include "kernel/iodevice.h"
#include "kernel/resource.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"
#include "platform/host/serial_console.h"
#include "sim/board.h"
#include "support/eeprom_images.h"
#include "support/kernelimage_run.h"

namespace {

using namespace at91;
using test::Bytes;
using test::get_eeprom;
using test::put_eeprom;
using test::store_image;

const Bytes kErasedHeader(6, 0xFF);

// The first network entry as the board initialisation leaves it.
struct Network {
    Bytes hardware;
    uint32_t ip, word1, word2, word3;
};
const Network kDefaults = {{1, 2, 3, 4, 5, 6}, 0x0A000001, 0, 0xFFFFFF00, 0};

Network network()
{
    const NetDev& n = NetDevs[0];
    return {Bytes(n.hardwareAddress, n.hardwareAddress + 6), n.ipAddress, n.network1, n.network2, n.network3};
}

void expect_network(const Network& expected)
{
    const Network n = network();
    EXPECT_EQ(expected.hardware, n.hardware);
    EXPECT_EQ(expected.ip, n.ip);
    EXPECT_EQ(expected.word1, n.word1);
    EXPECT_EQ(expected.word2, n.word2);
    EXPECT_EQ(expected.word3, n.word3);
    // What the board initialisation does not write keeps its value.
    EXPECT_EQ(0, NetDevs[0].unused0[0] | NetDevs[0].unused0[1]);
    EXPECT_EQ(0u, NetDevs[0].unused1);
    EXPECT_STREQ("tk8495", NetDevs[0].hostName);
}

std::string ip_line(uint32_t ip)
{
    char text[64];
    std::snprintf(text, sizeof text, "IP Address: %u.%u.%u.%u\n", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF);
    return text;
}

// The banner as the console sent it.
std::string banner()
{
    EXPECT_TRUE(platform::drain_console(sim::seconds(1)));
    return sim::board().console;
}

// A client of "TwiDev0" on the booted board: the device and its region by name.
class TwiClient {
public:
    TwiClient()
    {
        Object o = nullptr;
        EXPECT_EQ(Success, RequestResource(&o, "TwiDev0", KCFG_SYSTEM_PASSWORD));
        dev_ = o;
        Object r = nullptr;
        EXPECT_EQ(Success, RequestResource(&r, "_twibuf0", KCFG_SYSTEM_PASSWORD));
        Address first = 0, last = 0;
        EXPECT_EQ(Success, GetMemoryRegionAddresses(r, &first, &last));
        buffer_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first));
    }

    Value reg(Value n)
    {
        Value v = 0xDEADBEEF;
        EXPECT_EQ(Success, ReadIODeviceRegister(dev_, n, &v)) << "register " << n;
        return v;
    }
    // A request with its data through the region; answers the status.
    Value request(Value kind, uint32_t address, const Bytes& data, uint16_t count)
    {
        std::copy(data.begin(), data.end(), buffer_);
        const TwiRequest q{100, 0, 0, address, count, 0};
        EXPECT_EQ(Success, WriteIODeviceStatus(dev_, kind, &q, sizeof q));
        platform::run_for(sim::ms(6)); // the part's last write cycle
        return reg(TWI_REG_STATUS);
    }
    Value raw_write(uint32_t address, const Bytes& data)
    {
        return request(TWI_KIND_EEPROM_WRITE, address, data, static_cast<uint16_t>(data.size()));
    }
    Value recheck() { return reg(TWI_REG_CHECK); }

private:
    IODevice dev_ = nullptr;
    uint8_t* buffer_ = nullptr;
};

// ---- kernelimage on an image file ---------------------------------------------

using test::RunResult;

RunResult kernelimage(const std::string& config, const std::string& arguments)
{
    return test::run_kernelimage(arguments, {false, "/dev/null", config});
}

class ImageFile {
public:
    ImageFile()
    {
        char dir[] = "/tmp/board_init_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        path_ = dir_ + "/eeprom.bin";
    }
    ~ImageFile()
    {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
    // The part's bytes at an EEPROM address, as the file holds them.
    Bytes at(unsigned eeprom_address, size_t count) const
    {
        std::ifstream f(path_, std::ios::binary);
        const Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const unsigned a = test::part_address(eeprom_address);
        return a + count <= all.size() ? Bytes(all.begin() + a, all.begin() + a + count) : Bytes();
    }

private:
    std::string dir_;
    std::string path_;
};

// ---- the booted board ----------------------------------------------------------

TEST(BoardInitStore, AnEmptyStoreLeavesTheDefaultsAndTheBannerShowsThem)
{
    platform::power_on();
    sim::board().eeprom.erase();
    platform::boot();
    expect_network(kDefaults);
    for (unsigned e = 1; e < kNetDevCount; ++e) {
        EXPECT_EQ(0u, NetDevs[e].ipAddress) << "entry " << e;
    }
    const std::string console = banner();
    EXPECT_NE(std::string::npos, console.find("BSP: AT91SAM9263-8495 @ 200 MHz\nIP Address: 10.0.0.1\n")) << console;
    // "TwiDev0" was set up first of the board's devices, and its store is empty.
    ASSERT_FALSE(platform::registered_iodevices().empty());
    EXPECT_EQ("TwiDev0", platform::registered_iodevices().front());
    TwiClient twi;
    EXPECT_EQ(static_cast<Value>(TWI_ST_CHECK_EMPTY), twi.recheck());
}

// A refused registration of "TwiDev0" leaves the store unloaded: the boot goes
// on with the built-in network settings, and the console vector still gets
// its priority.
TEST(BoardInitStore, ARefusedTwiDev0LeavesTheDefaultsAndTheBootGoesOn)
{
    platform::power_on();
    sim::board().eeprom.erase();
    put_eeprom(0, store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}}));
    static IODeviceVectorStruct taken;
    taken = IODeviceVectorStruct{}; // a vector of an earlier run holds its registration
    ASSERT_EQ(Success, RegisterIODeviceVector(&taken, "TwiDev0"));
    platform::boot();
    expect_network(kDefaults);
    EXPECT_NE(std::string::npos, banner().find("IP Address: 10.0.0.1\n"));
    EXPECT_EQ(257u, platform::vector_priority(6));
}

// The store loads after the timer has started and before the console's
// vector is enabled: the bus traffic of the EEPROM lies between the two.
TEST(BoardInitStore, TheStoreLoadsBetweenTheTimerAndTheConsoleVector)
{
    platform::power_on();
    sim::board().eeprom.erase();
    put_eeprom(0, store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}}));
    sim::Bus& bus = sim::board().bus;
    bus.start_trace();
    BSP_Initialize();
    const std::vector<sim::Access> t = bus.stop_trace();
    size_t timer = t.size(), first_line = t.size(), last_line = 0, console = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        const sim::Access& a = t[i];
        if (a.write && a.address == kPmcBase + PMC_PCER && a.value == PMC_PID(kIdTc012)) {
            timer = i;
        } else if (!a.write && a.address == kPiobBase + PIO_PDSR) { // the I2C lines sensed
            first_line = std::min(first_line, i);
            last_line = i;
        } else if (a.write && a.address == kAicBase + AIC_IECR && (a.value & (1u << kIdSysc)) != 0) {
            console = std::min(console, i);
        }
    }
    ASSERT_LT(first_line, t.size()) << "the store was loaded";
    EXPECT_LT(timer, first_line);
    EXPECT_LT(last_line, console);
    EXPECT_EQ(0x0A010203u, NetDevs[0].ipAddress);
}

// The layout table that the kernel reads at start-up: version 5, then the
// image's layout symbols in ascending order; and the board location word.
TEST(BoardData, TheLayoutTableAndTheBoardLocation)
{
    EXPECT_EQ(5u, TheGlobalTable.version);
    const uintptr_t layout[] = {
        reinterpret_cast<uintptr_t>(TheGlobalTable.imageStart), reinterpret_cast<uintptr_t>(TheGlobalTable.textEnd),
        reinterpret_cast<uintptr_t>(TheGlobalTable.dataEnd), reinterpret_cast<uintptr_t>(TheGlobalTable.bssStart),
        reinterpret_cast<uintptr_t>(TheGlobalTable.imageEnd)};
    for (size_t i = 1; i < sizeof layout / sizeof layout[0]; ++i) {
        EXPECT_LE(layout[i - 1], layout[i]) << "field " << i;
    }
    EXPECT_NE(0u, layout[0]);
    EXPECT_LT(layout[0], layout[4]);
    EXPECT_LT(reinterpret_cast<uintptr_t>(TheGlobalTable.kernelStaticsStart),
              reinterpret_cast<uintptr_t>(TheGlobalTable.kernelStaticsEnd));
    EXPECT_EQ(1u, hardcode_board_location);
}

struct StoreCase {
    const char* name;
    Bytes sector0; // empty: erased
    Network expected;
};

void PrintTo(const StoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoardInitParameters : public ::testing::TestWithParam<StoreCase> {};

TEST_P(BoardInitParameters, TheFirstNetworkEntryAndTheBanner)
{
    const StoreCase& c = GetParam();
    platform::power_on();
    sim::board().eeprom.erase();
    if (!c.sector0.empty()) {
        put_eeprom(0, c.sector0);
    }
    platform::boot();
    expect_network(c.expected);
    EXPECT_NE(std::string::npos, banner().find(ip_line(c.expected.ip)));
}

Bytes bad_checksum(Bytes image)
{
    image[4] ^= 0x01;
    return image;
}

const StoreCase kStoreCases[] = {
    // An IP address, and network word 2 without word 1.
    {"Ip0A010203", store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}}), {{1, 2, 3, 4, 5, 6}, 0x0A010203, 0, 0xFFFFFF00, 0}},
    {"Word2WithoutWord1",
     store_image(1, {{11, {0xFF, 0xFF, 0xF0, 0x00}}}),
     {{1, 2, 3, 4, 5, 6}, 0x0A000001, 0, 0xFFFFF000, 0}},
    // Every parameter, among others and not in the order of the fields.
    {"AllFive",
     store_image(7, {{12, {0x0A, 0x00, 0x00, 0xFE}},
                     {0x123, {0x55}},
                     {8, {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56}},
                     {10, {0x0A, 0x00, 0x00, 0x00}},
                     {9, {0x0A, 0x14, 0x1E, 0x28}},
                     {11, {0xFF, 0x00, 0x00, 0x00}}}),
     {{0x00, 0x50, 0xC2, 0x12, 0x34, 0x56}, 0x0A141E28, 0x0A000000, 0xFF000000, 0x0A0000FE}},
    {"OnlyTheHardwareAddress",
     store_image(1, {{8, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}}}),
     {{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, 0x0A000001, 0, 0xFFFFFF00, 0}},
    // Longer parameters give their first bytes; shorter ones read as zeros
    // beyond their length (the implementer's choice).
    {"LongerParameters",
     store_image(1, {{8, {1, 1, 1, 1, 1, 1, 9, 9}}, {9, {0x0A, 0x09, 0x08, 0x07, 0x06}}}),
     {{1, 1, 1, 1, 1, 1}, 0x0A090807, 0, 0xFFFFFF00, 0}},
    {"ShorterParameters",
     store_image(1, {{8, {0xAA, 0xBB}}, {12, {0x0A, 0x01}}}),
     {{0xAA, 0xBB, 0, 0, 0, 0}, 0x0A000001, 0, 0xFFFFFF00, 0x0A010000}},
    // A store that does not load gives the defaults, silently.
    {"DamagedStore", bad_checksum(store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}})), kDefaults},
    {"NoNetworkParameters", store_image(1, {{0x7, {1, 2, 3, 4}}, {13, {5, 6, 7, 8}}}), kDefaults},
};

INSTANTIATE_TEST_SUITE_P(Store, BoardInitParameters, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

// The board initialisation loads the image from whichever sector the check
// chooses, here the one at 1024 after a parameter write and its commit.
TEST(BoardInitStore, TheImageAt1024IsLoadedToo)
{
    platform::power_on();
    sim::board().eeprom.erase();
    put_eeprom(1024, store_image(3, {{9, {0x0A, 0x00, 0x00, 0x63}}}));
    platform::boot();
    EXPECT_EQ(0x0A000063u, NetDevs[0].ipAddress);
    EXPECT_NE(std::string::npos, banner().find("IP Address: 10.0.0.99\n"));
}

// ---- a store written through "TwiDev0", and the next run of kernelimage --------

TEST(BoardInitStore, AStoreWrittenThroughTwiDev0ShowsInTheNextRunsBanner)
{
    ImageFile file;
    platform::power_on();
    std::string error;
    ASSERT_TRUE(sim::board().eeprom.attach_image(file.path(), &error)) << error;
    platform::boot();
    EXPECT_NE(std::string::npos, banner().find("IP Address: 10.0.0.1\n"));

    // The empty store's first image by a raw write and a re-check, then the
    // network parameters written and committed.
    TwiClient twi;
    EXPECT_EQ(static_cast<Value>(TWI_ST_EEPROM_WRITE_DONE), twi.raw_write(0, store_image(1, {})));
    EXPECT_EQ(static_cast<Value>(TWI_ST_CHECK_LOADED), twi.recheck());
    EXPECT_EQ(static_cast<Value>(TWI_ST_PARAMETER_WRITE_DONE),
              twi.request(TWI_KIND_PARAMETER_WRITE, 9, {0x0A, 0x14, 0x1E, 0x28}, 4));
    EXPECT_EQ(static_cast<Value>(TWI_ST_PARAMETER_WRITE_DONE),
              twi.request(TWI_KIND_PARAMETER_WRITE, 8, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 6));
    EXPECT_EQ(static_cast<Value>(TWI_ST_COMMIT), twi.request(TWI_KIND_COMMIT, 0, {}, 0));
    sim::board().eeprom.detach_image();

    // The commit moved the image to 1024 and gave up sector 0.
    const Bytes image = store_image(1, {{9, {0x0A, 0x14, 0x1E, 0x28}}, {8, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}}});
    EXPECT_EQ(image, file.at(1024, image.size()));
    EXPECT_EQ(kErasedHeader, file.at(0, 6));

    for (const char* config : {"performance", "factory"}) {
        SCOPED_TRACE(config);
        const RunResult r = kernelimage(config, "--eeprom-image " + file.path() + " --run-for 0.05");
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("BSP: AT91SAM9263-8495 @ 200 MHz\nIP Address: 10.20.30.40\n"))
            << r.output;
        EXPECT_EQ(image, file.at(1024, image.size())) << "a loaded store is kept";
    }
}

// Where the store's check says so, the booted image rewrites the part: of two
// valid images of equal generation the one at 0 is kept and the one at 1024
// given up, in the file too, also by a run shorter than the part's write cycle.
TEST(BoardInitStore, KernelimageRewritesThePartWhereTheCheckSaysSo)
{
    ImageFile file;
    platform::power_on();
    std::string error;
    ASSERT_TRUE(sim::board().eeprom.attach_image(file.path(), &error)) << error;
    sim::board().eeprom.erase();
    const Bytes kept = store_image(2, {{9, {0x0A, 0x00, 0x00, 0x02}}});
    put_eeprom(0, kept);
    put_eeprom(1024, store_image(2, {{9, {0x0A, 0x00, 0x00, 0x03}}}));
    sim::board().eeprom.detach_image();

    RunResult r = kernelimage("performance", "--eeprom-image " + file.path() + " --run-for 0.001");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(kept, file.at(0, kept.size()));
    EXPECT_EQ(kErasedHeader, file.at(1024, 6));

    r = kernelimage("performance", "--eeprom-image " + file.path() + " --run-for 0.05");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("IP Address: 10.0.0.2\n")) << r.output;
    EXPECT_EQ(kept, file.at(0, kept.size()));
}

// An image whose total length ends inside its record holds no such record:
// the banner shows the built-in address, not bytes that lie past the image
// in the RAM image (a rejected image's, read first, or the erased fill).
TEST(BoardInitStore, KernelimageTakesNoRecordFromPastTheImage)
{
    const Bytes header_only = test::image_of_length(store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}}), 8);
    ASSERT_EQ((Bytes{0x00, 0x01, 0x00, 0x08, 0xFF, 0x63, 0x00, 0x94}), header_only);
    const Bytes rejected = bad_checksum(store_image(2, {{9, {0x0A, 0x63, 0x63, 0x63}}}));
    for (const bool after_rejected : {true, false}) {
        SCOPED_TRACE(after_rejected ? "after a rejected image" : "alone");
        ImageFile file;
        platform::power_on();
        std::string error;
        ASSERT_TRUE(sim::board().eeprom.attach_image(file.path(), &error)) << error;
        sim::board().eeprom.erase();
        if (after_rejected) {
            put_eeprom(0, rejected);
        }
        put_eeprom(1024, header_only);
        sim::board().eeprom.detach_image();

        const RunResult r = kernelimage("performance", "--eeprom-image " + file.path() + " --run-for 0.05");
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("BSP: AT91SAM9263-8495 @ 200 MHz\nIP Address: 10.0.0.1\n"))
            << r.output;
        EXPECT_EQ(header_only, file.at(1024, header_only.size())) << "the image is loaded and kept";
    }
}

// The fault mended: a header whose length is below the header's own size,
// written through "TwiDev0" over an empty sector 0 with the generation of the
// real image at 1024, fails the check. The image at 1024 is loaded and kept,
// sector 0 is given up, and the next start finds the image. Each row's real
// image would make the short read pass: lengths 0 to 3 leave (part of) its
// header in the RAM image; with length 5 the one byte left of its checksum,
// 0xFA, completes FF FA, the checksum of 00 01 00 05.
struct ShortHeader {
    uint8_t length;
    uint8_t ip_low; // the last byte of the real image's IP address
};

void PrintTo(const ShortHeader& c, std::ostream* os)
{
    *os << "length " << int(c.length);
}

class BoardInitShortHeader : public ::testing::TestWithParam<ShortHeader> {};

TEST_P(BoardInitShortHeader, FailsTheCheckAndTheRealImageIsKept)
{
    const ShortHeader c = GetParam();
    ImageFile file;
    platform::power_on();
    std::string error;
    ASSERT_TRUE(sim::board().eeprom.attach_image(file.path(), &error)) << error;
    const uint32_t ip = 0x0A010200u | c.ip_low;
    const Bytes real = store_image(1, {{9, {0x0A, 0x01, 0x02, c.ip_low}}});
    put_eeprom(1024, real);
    platform::boot();
    EXPECT_EQ(ip, NetDevs[0].ipAddress);

    TwiClient twi;
    EXPECT_EQ(static_cast<Value>(TWI_ST_EEPROM_WRITE_DONE), twi.raw_write(0, {0x00, 0x01, 0x00, c.length}));
    EXPECT_EQ(static_cast<Value>(TWI_ST_CHECK_LOADED), twi.recheck()) << "the image at 1024";
    platform::run_for(sim::ms(6)); // the invalidation's write cycle
    sim::board().eeprom.detach_image();
    EXPECT_EQ(real, get_eeprom(1024, real.size()));
    EXPECT_EQ(kErasedHeader, get_eeprom(0, 6)) << "the bad sector is given up";
    EXPECT_EQ(static_cast<Value>(TWI_ST_PARAMETER_READ_DONE), twi.request(TWI_KIND_PARAMETER_READ, 9, {}, 0));

    const RunResult r = kernelimage("performance", "--eeprom-image " + file.path() + " --run-for 0.05");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(ip_line(ip))) << r.output;
    EXPECT_EQ(real, file.at(1024, real.size()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BoardInitShortHeader,
                         ::testing::Values(ShortHeader{0, 0x03}, ShortHeader{2, 0x03}, ShortHeader{3, 0x03},
                                           ShortHeader{5, 0x58}),
                         [](const ::testing::TestParamInfo<ShortHeader>& i) {
                             return "Length" + std::to_string(i.param.length);
                         });

} // namespace
