// The USB device port model with the USB host on its connector: reset values,
// the CSR's write-zero-to-clear flags and settings, SETUP, OUT and IN with
// both banks, stalls, toggles and the address, bus reset, suspend and resume
// with the interrupt line, the frame number; the host's transfers and VBUS;
// and the host port's OHCI window.
#include <gtest/gtest.h>

#include <vector>

#include "at91sam9263.h"
#include "at91sam9263_aic.h"
#include "at91sam9263_pio.h"
#include "at91sam9263_pmc.h"
#include "at91sam9263_udp.h"
#include "at91sam9263_uhp.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;
using sim::UsbBus;
using sim::UsbHandshake;

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture that plays both sides of the port: the firmware, through register accesses on the
// board's bus, and the USB host, through host(). A typical test enumerates, lets the host send a
// token, and then checks the handshake and what the registers show. Helpers that start bulk
// traffic rely on enumerate() having run first, because a bus reset clears the endpoint settings.
class UdpTest : public ::testing::Test {
protected:
    void SetUp() override { sim::board().power_on(); }
    // An access that is expected to throw leaves the halt set, and some tests end on one, so it is
    // cleared here before the next test.
    void TearDown() override { sim::clear_halt(); }

    static sim::Udp& udp() { return sim::board().udp; }
    static sim::UsbHost& host() { return sim::board().usb_host; }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kUdpBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kUdpBase + offset); }
    static void advance(sim::Picoseconds t) { sim::board().events.advance_to(sim::board().events.now() + t); }

    // Two separate clocks: PCER opens the registers to the bus, SCER turns on the USB clock of the
    // device port.
    static void clock_on()
    {
        sim::board().bus.write32(kPmcBase + PMC_PCER, PMC_PID(kIdUdp));
        sim::board().bus.write32(kPmcBase + PMC_SCER, PMC_UDP);
    }
    // Clocked, pulled up, a host with VBUS that has reset the bus, endpoint
    // 0 enabled as control and the given endpoint configured.
    void enumerate(unsigned endpoint = 0, uint32_t type = UDP_EPTYPE_CTRL)
    {
        // The order matters. Registers ignore writes until clocked, the host needs both the
        // pull-up and VBUS to see a device, and the CSRs must be written after the reset because
        // its end sets them to 0.
        clock_on();
        write(UDP_TXVC, UDP_PUON);
        host().set_vbus(true);
        host().bus_reset();
        // Taken before time advances: now() is still the start of the reset, so adding its length
        // gives the moment frame 0 begins.
        frames_from_ = sim::board().events.now() + sim::UsbHost::kResetTime;
        advance(sim::UsbHost::kResetTime);
        // End of bus reset cannot be masked, so unless it is cleared here the interrupt line would
        // stay high through the test.
        write(UDP_ICR, UDP_ENDBUSRES);
        write(UDP_CSR(0), UDP_EPEDS);
        // Endpoint 0 is already enabled as control, so with the default arguments the type is not
        // used.
        if (endpoint != 0) {
            write(UDP_CSR(endpoint), UDP_EPEDS | (type << UDP_EPTYPE_SHIFT));
        }
    }
    static uint32_t csr(unsigned endpoint) { return read(UDP_CSR(endpoint)); }
    // UDP_ISR without SOFINT, which every frame sets.
    static uint32_t isr() { return read(UDP_ISR) & ~UDP_SOFINT; }
    static unsigned byte_count(unsigned endpoint)
    {
        // The count belongs to the bank that is read next, not to both together: with 64 and 10
        // bytes waiting it gives 64, and 10 once the first bank is released.
        return (csr(endpoint) & UDP_RXBYTECNT_MASK) >> UDP_RXBYTECNT_SHIFT;
    }
    // The CSR written with the status flags kept and one bit changed.
    static void csr_clear(unsigned endpoint, uint32_t bit)
    {
        // Status flags are written 1 to be kept, except the one to clear. TXPKTRDY and FORCESTALL
        // lie in the masked low bits and are not in the status set, so they are written 0: this
        // call also cancels an IN packet made ready and ends a forced stall. Direction, type and
        // enable are carried over from the read.
        write(UDP_CSR(endpoint), ((csr(endpoint) & ~0x7Fu) | UDP_CSR_STATUS) & ~bit);
    }
    static void csr_set(unsigned endpoint, uint32_t bit)
    {
        // No status flag is cleared, since all are written 1. As in csr_clear, TXPKTRDY and
        // FORCESTALL are not carried over, so setting one of them drops the other.
        write(UDP_CSR(endpoint), (csr(endpoint) & ~0x7Fu) | UDP_CSR_STATUS | bit);
    }
    // Reading consumes: each access to the data register takes the next byte of the current bank,
    // so the same packet cannot be fetched twice.
    static Bytes fifo(unsigned endpoint, unsigned n)
    {
        Bytes b;
        for (unsigned i = 0; i < n; ++i) {
            b.push_back(static_cast<uint8_t>(read(UDP_FDR(endpoint))));
        }
        return b;
    }
    // Fills the bank the firmware currently owns. Nothing goes to the host until TXPKTRDY is set.
    static void load(unsigned endpoint, const Bytes& data)
    {
        for (uint8_t v : data) {
            write(UDP_FDR(endpoint), v);
        }
    }
    sim::Picoseconds frames_from_ = 0; // the first frame after the bus reset
    // Counts up from first and wraps at 256. Consecutive pieces join up: pattern(64, 0) followed
    // by pattern(5, 64) equals pattern(69, 0), which lets a whole transfer be compared at once.
    static Bytes pattern(size_t n, uint8_t first)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) {
            b[i] = static_cast<uint8_t>(first + i);
        }
        return b;
    }
};

TEST_F(UdpTest, ResetValuesAndTheRegisterMap)
{
    clock_on();
    EXPECT_EQ(0u, read(UDP_GLB_STAT));
    EXPECT_EQ(UDP_FEN, read(UDP_FADDR));
    EXPECT_EQ(UDP_ENDBUSRES, read(UDP_IMR)); // cannot be masked
    EXPECT_EQ(0u, read(UDP_ISR));
    EXPECT_EQ(0u, read(UDP_RST_EP));
    EXPECT_EQ(0u, read(UDP_TXVC));
    for (unsigned n = 0; n < UDP_ENDPOINTS; ++n) {
        EXPECT_EQ(0u, csr(n));
    }
    EXPECT_FALSE(udp().irq_line());
    // Sizes are per bank: endpoint 2 holds a 64-byte packet in each of its two. Endpoints 6 and 7
    // have no FIFO at all.
    const unsigned sizes[] = {8, 64, 64, 8, 256, 256, 0, 0};
    for (unsigned n = 0; n < UDP_ENDPOINTS; ++n) {
        EXPECT_EQ(sizes[n], udp().fifo_size(n));
        EXPECT_EQ(n == 1 || n == 2 || n == 4 || n == 5, udp().dual_bank(n));
    }

    struct Bad {
        uint32_t offset;
        bool write;
    };
    // Each row is an access the port must refuse in that direction. The enable and clear registers
    // cannot be read, the status and frame number cannot be written, and 0x31 is not a multiple of
    // four.
    const Bad bad[] = {{0x0C, false},    {0x24, true},     {0x2C, false},   {0x70, false},       {0x78, true},
                       {UDP_IER, false}, {UDP_ICR, false}, {UDP_ISR, true}, {UDP_FRM_NUM, true}, {0x31, false}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.offset);
        if (b.write) {
            EXPECT_THROW(write(b.offset, 0), sim::Halt);
        } else {
            EXPECT_THROW(read(b.offset), sim::Halt);
        }
        sim::clear_halt();
    }
    // The FIFO takes one byte per 32-bit access; a byte-wide access is a bus error even on a valid
    // offset.
    EXPECT_THROW(sim::board().bus.write8(kUdpBase + UDP_FDR(1), 0), sim::Halt);
}

TEST_F(UdpTest, RegistersNeedThePeripheralClock)
{
    // Both writes come before the clock is enabled and are lost, as the reads after PCER show:
    // TXVC is 0 and the mask holds just its fixed bit.
    write(UDP_TXVC, UDP_PUON);
    write(UDP_IER, UDP_RXSUSP);
    sim::board().bus.write32(kPmcBase + PMC_PCER, PMC_PID(kIdUdp));
    EXPECT_EQ(0u, read(UDP_TXVC));
    EXPECT_EQ(UDP_ENDBUSRES, read(UDP_IMR));
    // Bit 0x400 is not implemented, so it is missing from the value read back.
    write(UDP_TXVC, UDP_PUON | UDP_TXVDIS | 0x400);
    EXPECT_EQ(UDP_PUON | UDP_TXVDIS, read(UDP_TXVC));
    sim::board().bus.write32(kPmcBase + PMC_PCDR, PMC_PID(kIdUdp));
    EXPECT_EQ(0u, read(UDP_TXVC)); // reads answer 0 without the clock
}

TEST_F(UdpTest, CsrStatusFlagsClearOnlyWhenWrittenZero)
{
    enumerate(1, UDP_EPTYPE_BULK_OUT);
    // The first packet goes to bank 0 and the second to bank 1, so both flags are up before any
    // CSR write is tried.
    host().out(1, Bytes{1});
    host().out(1, Bytes{2, 3});
    const uint32_t both = UDP_RX_DATA_BK0 | UDP_RX_DATA_BK1;
    EXPECT_EQ(both, csr(1) & UDP_CSR_STATUS);
    write(UDP_CSR(1), csr(1) | UDP_CSR_STATUS); // all written 1: nothing changes
    EXPECT_EQ(both, csr(1) & UDP_CSR_STATUS);
    // Settings are plain bits; DTGLE and RXBYTECNT cannot be written.
    write(UDP_CSR(1), UDP_CSR_STATUS | UDP_FORCESTALL | UDP_DIR | UDP_EPEDS |
                          (UDP_EPTYPE_BULK_OUT << UDP_EPTYPE_SHIFT) | UDP_DTGLE | UDP_RXBYTECNT_MASK);
    // The count is still 1, the length of the packet in bank 0, although the whole field was
    // written as ones. DTGLE reads 0 despite being written 1: it flips with each accepted packet,
    // and two packets bring it back.
    EXPECT_EQ(both | UDP_FORCESTALL | UDP_DIR | UDP_EPEDS | (UDP_EPTYPE_BULK_OUT << UDP_EPTYPE_SHIFT) | (1u << 16),
              csr(1));
    csr_clear(1, UDP_RX_DATA_BK0);
    EXPECT_EQ(UDP_RX_DATA_BK1, csr(1) & UDP_CSR_STATUS);
    EXPECT_EQ(2u, byte_count(1)); // bank 1 is read next
    // Bank 1 still holds a packet, so the endpoint's interrupt bit stays up. It goes down through
    // the CSR, without a write to UDP_ICR.
    EXPECT_EQ(UDP_EPINT(1), isr());
    csr_clear(1, UDP_RX_DATA_BK1);
    EXPECT_EQ(0u, isr()); // the endpoint bit follows the CSR's flags
}

TEST_F(UdpTest, SetupIsAlwaysTakenAndHoldsTheEndpoint)
{
    enumerate();
    const Bytes request = {0x80, 6, 0, 1, 0, 0, 18, 0};
    host().out(0, Bytes{9}); // an earlier packet waits in the FIFO
    load(0, Bytes{1, 2, 3});
    csr_set(0, UDP_TXPKTRDY);
    // Written out by hand because csr_set(0, UDP_FORCESTALL) would write TXPKTRDY as 0 and cancel
    // the packet that the SETUP is meant to discard.
    write(UDP_CSR(0), (csr(0) & ~0x7Fu) | UDP_CSR_STATUS | UDP_TXPKTRDY | UDP_FORCESTALL);
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, request));
    // The SETUP replaced everything: the flag of the earlier OUT packet and the ready IN packet
    // are both gone.
    EXPECT_EQ(UDP_RXSETUP, csr(0) & (UDP_CSR_STATUS | UDP_TXPKTRDY));
    EXPECT_NE(0u, csr(0) & UDP_FORCESTALL); // a stall stays for the firmware to clear
    EXPECT_EQ(8u, byte_count(0));
    EXPECT_EQ(0u, udp().tx_bytes(0)); // the pending IN packet is gone
    // Leaves FORCESTALL out to end the stall, and writes the status flags as 1 so that RXSETUP
    // stays set.
    write(UDP_CSR(0), UDP_CSR_STATUS | UDP_EPEDS);
    // Until RXSETUP is cleared the data stage is held off.
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));
    EXPECT_EQ(UsbHandshake::Nak, host().out(0, Bytes{}));
    // The request has to be read before RXSETUP is cleared, because clearing it releases the FIFO
    // and the count falls to 0.
    EXPECT_EQ(request, fifo(0, 8));
    csr_clear(0, UDP_RXSETUP);
    EXPECT_EQ(0u, byte_count(0));
    // Still Nak, but now because no packet is ready and no longer because the setup stage is open.
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));

    // Malformed or misdirected SETUPs get no answer.
    EXPECT_EQ(UsbHandshake::None, host().setup(0, Bytes(9, 0)));
    write(UDP_CSR(1), UDP_EPEDS | (UDP_EPTYPE_BULK_OUT << UDP_EPTYPE_SHIFT));
    EXPECT_EQ(UsbHandshake::None, host().setup(1, request));
    EXPECT_EQ(UsbHandshake::Ack, host().setup(0, Bytes{1, 2, 3}));
    EXPECT_EQ(3u, byte_count(0)); // a short one is kept as it came
}

// DIR as RXSETUP is cleared sets the direction of the data stage until the
// next SETUP: after a host-to-device setup stage only the zero-length status
// packet goes IN; DIR written afterwards changes nothing.
TEST_F(UdpTest, DirAtTheEndOfTheSetupStageGivesTheDataStageDirection)
{
    enumerate();
    const Bytes request = {0x80, 6, 0, 1, 0, 0, 18, 0};
    struct Case {
        const char* name;
        bool dirBeforeClear;
        bool dirAfterClear;
        UsbHandshake data;
    };
    const Case cases[] = {
        {"DIR 1, then RXSETUP cleared", true, true, UsbHandshake::Ack},
        {"DIR 0", false, false, UsbHandshake::Nak},
        {"RXSETUP cleared, then DIR 1", false, true, UsbHandshake::Nak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(UsbHandshake::Ack, host().setup(0, request));
        const uint32_t settings = UDP_EPEDS | UDP_CSR_STATUS;
        write(UDP_CSR(0), settings | (c.dirBeforeClear ? UDP_DIR : 0));
        // RXSETUP is written 0 together with the DIR value set just before; this is the write at
        // which the direction is taken.
        write(UDP_CSR(0), (settings | (c.dirBeforeClear ? UDP_DIR : 0)) & ~UDP_RXSETUP);
        // RXSETUP is written 1 here, which does not raise it again, so this write changes DIR
        // alone.
        write(UDP_CSR(0), settings | (c.dirAfterClear ? UDP_DIR : 0));
        load(0, pattern(8, 1));
        csr_set(0, UDP_TXPKTRDY);
        std::vector<uint8_t> data;
        EXPECT_EQ(c.data, host().in(0, &data));
        // The host's zero-length OUT is the status stage in either direction.
        EXPECT_EQ(UsbHandshake::Ack, host().out(0, Bytes{}));
        // Also writes TXPKTRDY as 0, which withdraws the 8-byte packet in the cases where the host
        // was refused.
        csr_clear(0, UDP_RX_DATA_BK0);
        csr_clear(0, UDP_TXCOMP);
        // A zero-length IN packet goes in either direction.
        write(UDP_RST_EP, UDP_EP(0));
        // The endpoint reset has emptied the FIFO. Without it the 8 refused bytes would still be
        // in the bank, and TXPKTRDY would make them ready instead of a zero-length packet.
        write(UDP_RST_EP, 0);
        csr_set(0, UDP_TXPKTRDY);
        EXPECT_EQ(UsbHandshake::Ack, host().in(0, &data));
        EXPECT_TRUE(data.empty());
        csr_clear(0, UDP_TXCOMP);
    }
}

TEST_F(UdpTest, OutPacketsFillBothBanksInTurn)
{
    enumerate(2, UDP_EPTYPE_BULK_OUT);
    EXPECT_EQ(UsbHandshake::Ack, host().out(2, pattern(64, 0)));
    EXPECT_EQ(UsbHandshake::Ack, host().out(2, pattern(10, 100)));
    EXPECT_EQ(UsbHandshake::Nak, host().out(2, pattern(5, 200))); // both banks full
    EXPECT_EQ(64u, byte_count(2));
    EXPECT_EQ(pattern(64, 0), fifo(2, 64));
    // Releasing bank 0 does two things: reads move on to bank 1, and the host gets room for
    // another packet.
    csr_clear(2, UDP_RX_DATA_BK0);
    EXPECT_EQ(10u, byte_count(2));
    EXPECT_EQ(UsbHandshake::Ack, host().out(2, pattern(5, 200))); // into bank 0 again
    EXPECT_EQ(pattern(10, 100), fifo(2, 10));
    csr_clear(2, UDP_RX_DATA_BK1);
    EXPECT_EQ(5u, byte_count(2));
    EXPECT_EQ(pattern(5, 200), fifo(2, 5));
    EXPECT_EQ(0u, read(UDP_FDR(2))); // past the packet

    // A single-bank endpoint holds one packet; a packet over the bank gets no answer.
    write(UDP_CSR(3), UDP_EPEDS | (UDP_EPTYPE_INT_OUT << UDP_EPTYPE_SHIFT));
    EXPECT_EQ(UsbHandshake::None, host().out(3, pattern(9, 0)));
    // The oversized packet left nothing behind, so the bank is still free for a full 8 bytes.
    EXPECT_EQ(UsbHandshake::Ack, host().out(3, pattern(8, 0)));
    EXPECT_EQ(UsbHandshake::Nak, host().out(3, pattern(8, 0)));
}

TEST_F(UdpTest, InPacketsGoFromTheBankMadeReady)
{
    enumerate(4, UDP_EPTYPE_BULK_IN);
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::Nak, host().in(4, &data));
    load(4, pattern(256, 0));
    load(4, Bytes{0xEE}); // beyond the bank: lost
    csr_set(4, UDP_TXPKTRDY);
    EXPECT_NE(0u, csr(4) & UDP_TXPKTRDY);
    // Once TXPKTRDY hands the first bank over, writes to the data register go to the other one, so
    // the next packet can be prepared while this one waits.
    load(4, pattern(3, 50)); // the second bank, not yet ready
    EXPECT_EQ(UsbHandshake::Ack, host().in(4, &data));
    EXPECT_EQ(pattern(256, 0), data);
    EXPECT_EQ(UDP_TXCOMP, csr(4) & (UDP_TXCOMP | UDP_TXPKTRDY));
    // The second bank holds 3 bytes but was never declared ready; each bank needs its own
    // TXPKTRDY.
    EXPECT_EQ(UsbHandshake::Nak, host().in(4, &data));
    // TXCOMP must be cleared before TXPKTRDY is set: in the opposite order csr_clear would cancel
    // the new packet.
    csr_clear(4, UDP_TXCOMP);
    csr_set(4, UDP_TXPKTRDY);
    EXPECT_EQ(UsbHandshake::Ack, host().in(4, &data));
    EXPECT_EQ(pattern(3, 50), data);

    // Writing TXPKTRDY 0 cancels; the bytes stay until the endpoint is reset.
    load(4, Bytes{7, 8});
    csr_set(4, UDP_TXPKTRDY);
    csr_clear(4, UDP_TXPKTRDY);
    EXPECT_EQ(UsbHandshake::Nak, host().in(4, &data));
    EXPECT_EQ(2u, udp().tx_bytes(4));
    write(UDP_RST_EP, UDP_EP(4));
    load(4, Bytes{1}); // held in reset: lost
    write(UDP_RST_EP, 0);
    EXPECT_EQ(0u, udp().tx_bytes(4));
    csr_set(4, UDP_TXPKTRDY);
    EXPECT_EQ(UsbHandshake::Ack, host().in(4, &data));
    EXPECT_TRUE(data.empty()); // a zero-length packet
}

TEST_F(UdpTest, TokensOnlyReachAnEnabledEndpointOfTheirDirection)
{
    enumerate(1, UDP_EPTYPE_BULK_IN);
    std::vector<uint8_t> data;
    // The wrong direction gets silence, whereas an enabled endpoint with nothing to send answers
    // Nak.
    EXPECT_EQ(UsbHandshake::None, host().out(1, Bytes{1}));
    EXPECT_EQ(UsbHandshake::Nak, host().in(1, &data));
    EXPECT_EQ(UsbHandshake::None, host().in(2, &data)); // not enabled
    EXPECT_EQ(UsbHandshake::None, host().in(6, &data)); // no FIFO
    write(UDP_CSR(6), UDP_EPEDS | (UDP_EPTYPE_BULK_IN << UDP_EPTYPE_SHIFT));
    EXPECT_EQ(UsbHandshake::None, host().in(6, &data));
}

TEST_F(UdpTest, ForcestallAnswersStallAndReportsIt)
{
    enumerate(1, UDP_EPTYPE_BULK_IN);
    csr_set(1, UDP_FORCESTALL);
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::Stall, host().in(1, &data));
    EXPECT_EQ(UDP_STALLSENT, csr(1) & UDP_CSR_STATUS);
    EXPECT_EQ(UDP_EPINT(1), read(UDP_ISR) & UDP_EPINT_ALL);
    // Clears STALLSENT while writing FORCESTALL as 1 again; csr_clear would end the stall as well.
    write(UDP_CSR(1), ((csr(1) & ~0x7Fu) | UDP_CSR_STATUS | UDP_FORCESTALL) & ~UDP_STALLSENT);
    EXPECT_EQ(0u, csr(1) & UDP_CSR_STATUS);
    EXPECT_EQ(UsbHandshake::Stall, host().in(1, &data)); // still forced
    // Here the side effect of csr_clear is wanted: FORCESTALL is written 0, and the endpoint
    // returns to Nak.
    csr_clear(1, UDP_STALLSENT);
    EXPECT_EQ(UsbHandshake::Nak, host().in(1, &data));
}

TEST_F(UdpTest, OutToggleDropsARepeatedPacketAndResetsWithTheEndpoint)
{
    enumerate(2, UDP_EPTYPE_BULK_OUT);
    EXPECT_EQ(UsbHandshake::Ack, host().out(2, Bytes{1}));
    EXPECT_NE(0u, csr(2) & UDP_DTGLE);
    host().reset_toggle(2); // the host sends DATA0 again: a repeat
    // The repeat is acknowledged so that the host moves on, but its data is dropped: bank 1 stays
    // empty and its flag is not set.
    EXPECT_EQ(UsbHandshake::Ack, host().out(2, Bytes{2}));
    EXPECT_EQ(UDP_RX_DATA_BK0, csr(2) & UDP_CSR_STATUS);
    write(UDP_RST_EP, UDP_EP(2));
    write(UDP_RST_EP, 0);
    // Both ends must start again from DATA0. After the last Ack the host would send DATA1, which
    // the freshly reset endpoint would drop as a repeat.
    host().reset_toggle(2);
    EXPECT_EQ(0u, csr(2) & UDP_DTGLE);
    EXPECT_EQ(0u, byte_count(2)); // the FIFO is empty; the flag stays
    EXPECT_EQ(UDP_RX_DATA_BK0, csr(2) & UDP_CSR_STATUS);
    csr_clear(2, UDP_RX_DATA_BK0);
    EXPECT_EQ(UsbHandshake::Ack, host().out(2, Bytes{3}));
    EXPECT_EQ(Bytes{3}, fifo(2, 1));
}

TEST_F(UdpTest, TheFunctionAnswersItsOwnAddress)
{
    enumerate();
    std::vector<uint8_t> data;
    host().address = 5;
    EXPECT_EQ(UsbHandshake::None, host().in(0, &data));
    // The new address is stored but not used until FADDEN is set. This matches USB's SET_ADDRESS,
    // whose status stage still runs at the old address.
    write(UDP_FADDR, UDP_FEN | 5);
    EXPECT_EQ(UsbHandshake::None, host().in(0, &data)); // FADDEN not set yet
    write(UDP_GLB_STAT, UDP_FADDEN);
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));
    write(UDP_FADDR, 5);
    EXPECT_EQ(UsbHandshake::None, host().in(0, &data)); // function disabled
}

TEST_F(UdpTest, BusResetResetsThePortAndRaisesEndOfBusReset)
{
    enumerate(4, UDP_EPTYPE_BULK_IN);
    write(UDP_FADDR, UDP_FEN | 9);
    write(UDP_GLB_STAT, UDP_FADDEN | UDP_CONFG);
    write(UDP_IER, UDP_RXSUSP | UDP_EPINT(4));
    load(4, Bytes{1, 2});
    EXPECT_FALSE(udp().irq_line());

    host().bus_reset();
    // One picosecond before the end of the reset the registers are still untouched; the port is
    // reset when the bus reset ends, not when it begins.
    advance(sim::UsbHost::kResetTime - 1);
    EXPECT_FALSE(udp().irq_line());
    EXPECT_EQ(UDP_FEN | 9, read(UDP_FADDR));
    advance(1);
    EXPECT_TRUE(udp().irq_line()); // not maskable
    EXPECT_EQ(UDP_ENDBUSRES, isr());
    EXPECT_EQ(UDP_FEN, read(UDP_FADDR));
    EXPECT_EQ(0u, read(UDP_GLB_STAT));
    EXPECT_EQ(UDP_ENDBUSRES, read(UDP_IMR));
    EXPECT_EQ(0u, csr(4));
    EXPECT_EQ(0u, udp().tx_bytes(4));
    // The line also reaches the interrupt controller, where the source shows as pending.
    EXPECT_NE(0u, sim::board().bus.read32(kAicBase + AIC_IPR) & (1u << kIdUdp));
    write(UDP_ICR, UDP_ENDBUSRES);
    EXPECT_FALSE(udp().irq_line());
}

TEST_F(UdpTest, SuspendAfterThreeIdleMillisecondsAndResume)
{
    enumerate();
    write(UDP_IER, UDP_RXSUSP | UDP_RXRSM);
    host().suspend();
    advance(sim::Udp::kSuspendDelay - 1);
    EXPECT_EQ(0u, isr());
    advance(1);
    EXPECT_EQ(UDP_RXSUSP, isr());
    EXPECT_TRUE(udp().suspended());
    EXPECT_TRUE(udp().irq_line());
    // Clearing the flag lowers the line but does not wake the port, which stays silent until the
    // host resumes.
    write(UDP_ICR, UDP_RXSUSP);
    EXPECT_FALSE(udp().irq_line());
    std::vector<uint8_t> data;
    EXPECT_EQ(UsbHandshake::None, host().in(0, &data)); // no traffic while suspended

    host().resume();
    EXPECT_EQ(UDP_RXRSM | UDP_WAKEUP, isr());
    EXPECT_TRUE(udp().irq_line());
    write(UDP_ICR, UDP_RXRSM | UDP_WAKEUP);
    advance(sim::UsbHost::kResumeTime);
    EXPECT_TRUE(host().running());
    EXPECT_EQ(UsbHandshake::Nak, host().in(0, &data));
    // Well beyond the suspend delay: a frame every millisecond keeps restarting the idle time, so
    // RXSUSP is not raised.
    advance(sim::ms(10));
    EXPECT_EQ(0u, isr()); // frames keep the bus awake
}

TEST_F(UdpTest, AnUnattachedPortSuspendsOnceConnected)
{
    clock_on();
    advance(sim::ms(10));
    EXPECT_FALSE(udp().suspended()); // no pull-up: not on the bus
    write(UDP_TXVC, UDP_PUON);
    // The idle time counts from the pull-up; the 10 ms spent detached do not count towards it.
    advance(sim::Udp::kSuspendDelay);
    EXPECT_TRUE(udp().suspended());
    EXPECT_EQ(UDP_RXSUSP, read(UDP_ISR));
    EXPECT_FALSE(host().device_present()); // no VBUS
    host().set_vbus(true);
    EXPECT_TRUE(host().device_present());
}

TEST_F(UdpTest, FrameNumberAndStartOfFrame)
{
    enumerate();
    EXPECT_EQ(UDP_FRM_OK | 0u, read(UDP_FRM_NUM));
    EXPECT_NE(0u, read(UDP_ISR) & UDP_SOFINT);
    // The flag from frame 0 is cleared before the interrupt is enabled, otherwise the line would
    // be high at once and the check just before frame 1 would fail.
    write(UDP_ICR, UDP_SOFINT);
    EXPECT_EQ(0u, read(UDP_ISR) & UDP_SOFINT);
    write(UDP_IER, UDP_SOFINT);
    sim::board().events.advance_to(frames_from_ + sim::ms(1) - 1);
    EXPECT_FALSE(udp().irq_line());
    sim::board().events.advance_to(frames_from_ + sim::ms(1));
    EXPECT_TRUE(udp().irq_line());
    sim::board().events.advance_to(frames_from_ + sim::ms(2047));
    EXPECT_EQ(UDP_FRM_OK | 2047u, read(UDP_FRM_NUM));
    sim::board().events.advance_to(frames_from_ + sim::ms(2048));
    EXPECT_EQ(UDP_FRM_OK | 0u, read(UDP_FRM_NUM)); // 11 bits
    host().suspend();
    EXPECT_EQ(0u, read(UDP_FRM_NUM) & UDP_FRM_OK);
}

TEST_F(UdpTest, HostTransfersRetryNaksAndEndOnAShortPacket)
{
    enumerate(4, UDP_EPTYPE_BULK_IN);
    // Asks for up to 1000 bytes in packets of 64. The device will send 64 + 5 = 69, so it is the
    // short packet and not the length that ends the transfer.
    auto t = host().submit_in(4, 64, 1000);
    advance(sim::us(100));
    EXPECT_FALSE(t->done);
    load(4, pattern(64, 0));
    csr_set(4, UDP_TXPKTRDY);
    advance(sim::us(100));
    EXPECT_FALSE(t->done);
    EXPECT_EQ(std::vector<size_t>{64}, t->packets);
    csr_clear(4, UDP_TXCOMP);
    load(4, pattern(5, 64));
    csr_set(4, UDP_TXPKTRDY);
    advance(sim::us(100));
    ASSERT_TRUE(t->done);
    EXPECT_EQ(UsbHandshake::Ack, t->end);
    EXPECT_EQ(pattern(69, 0), t->received);
    size_t naks = 0;
    for (const sim::UsbTransaction& x : host().log()) {
        naks += x.handshake == UsbHandshake::Nak ? 1 : 0;
    }
    EXPECT_GT(naks, 2u);

    // An OUT transfer of two full packets with a closing zero-length packet,
    // and a bus reset that ends what is queued.
    write(UDP_CSR(1), UDP_EPEDS | (UDP_EPTYPE_BULK_OUT << UDP_EPTYPE_SHIFT));
    auto o = host().submit_out(1, 64, pattern(128, 0), true);
    auto p = host().submit_in(4, 64, 64);
    // Both banks fill with the 64-byte packets, and the closing zero-length packet is answered Nak
    // until bank 0 is released.
    advance(sim::us(100));
    EXPECT_EQ((std::vector<size_t>{64, 64}), o->packets);
    csr_clear(1, UDP_RX_DATA_BK0);
    advance(sim::us(100));
    ASSERT_TRUE(o->done);
    EXPECT_EQ((std::vector<size_t>{64, 64, 0}), o->packets);
    EXPECT_FALSE(p->done);
    host().bus_reset();
    // Endpoint 4 had nothing ready, so this transfer was still retrying. The reset ends it within
    // the call, with no virtual time passing.
    EXPECT_TRUE(p->done);
    EXPECT_EQ(UsbHandshake::None, p->end);
}

TEST_F(UdpTest, VbusIsSensedOnPa25)
{
    EXPECT_FALSE(sim::board().pioa.level(sim::Board::kUsbVbusSense));
    host().set_vbus(true);
    EXPECT_TRUE(sim::board().pioa.level(sim::Board::kUsbVbusSense));
    // The same level as the firmware sees it, in the PIO's pin data status register.
    EXPECT_NE(0u, sim::board().bus.read32(kPioaBase + PIO_PDSR) & PIO_LINE(25));
    host().set_vbus(false);
    EXPECT_EQ(0u, sim::board().bus.read32(kPioaBase + PIO_PDSR) & PIO_LINE(25));
}

TEST_F(UdpTest, OhciWindowHoldsWhatIsWritten)
{
    sim::Bus& bus = sim::board().bus;
    EXPECT_EQ(OHCI_REVISION_10, bus.read32(kOhciBase + HcRevision));
    // The revision is read-only: the write is accepted without a bus error and has no effect.
    bus.write32(kOhciBase + HcRevision, 0);
    EXPECT_EQ(OHCI_REVISION_10, bus.read32(kOhciBase + HcRevision));
    bus.write32(kOhciBase + HcHCCA, 0x20001000);
    // On a real OHCI controller writes to the port status act as commands; this window stores the
    // value and reads it back unchanged.
    bus.write32(kOhciBase + HcRhPortStatus(1), 0x101);
    EXPECT_EQ(0x20001000u, bus.read32(kOhciBase + HcHCCA));
    EXPECT_EQ(0x101u, bus.read32(kOhciBase + HcRhPortStatus(1)));
    EXPECT_EQ(0u, bus.read32(kOhciBase + HcControl));
    EXPECT_THROW(bus.read32(kOhciBase + UHP_REGISTERS_END), sim::Halt);
    sim::clear_halt();
    // Power-on clears what the window holds, so nothing written here carries over into a later
    // test.
    sim::board().power_on();
    EXPECT_EQ(0u, bus.read32(kOhciBase + HcHCCA));
}

} // namespace
