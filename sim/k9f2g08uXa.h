// A 2 Gbit NAND flash part with an 8-bit bus, as the data sheets of its two
// makers describe it: Samsung K9F2G08U0A (maker ID 0xEC) and Micron
// MT29F2G08ABAEA (maker ID 0x2C, with internal ECC), both device ID 0xDA.
// 2048 blocks of 64 pages; a page is 2048 data bytes and 64 spare bytes
// (columns 0-2111), held in a page register between the array and the bus.
//
// The board wires it to EBI0 chip select 3: a byte access at the window's
// base is a data cycle, with A21 (ALE) an address cycle, with A22 (CLE) a
// command cycle; each costs the cycle time that the SMC gives chip select 3
// (NRD_CYCLE or NWE_CYCLE master-clock periods). Chip enable is PD15 (low
// selects; a cycle while it is high is ignored); ready/busy is PA22, open
// drain with a pull-up on the board (low while the part is busy).
//
// Commands: READ 0x00-0x30 (tR), RANDOM DATA OUTPUT 0x05-0xE0, PROGRAM
// 0x80-0x10 (tPROG) with RANDOM DATA INPUT 0x85, ERASE 0x60-0xD0 (tBERS),
// READ STATUS 0x70, READ ID 0x90, RESET 0xFF (tRST); the Micron part also
// SET FEATURES 0xEF and GET FEATURES 0xEE (tFEAT), where feature 0x90 bit 3
// switches internal ECC (off at power-on; with it on a read takes tR_ECC and a
// program tPROG_ECC). While busy only READ STATUS and RESET are taken. A
// program only clears bits. Status: bit 7 not write protected, bit 6 and 5
// ready, bit 0 failed.
//
// The array is kept sparse (erased pages hold no storage), survives power
// cycles and can live in an image file of the whole part (2048 x 64 x 2112
// bytes, page after page). Factory bad-block marks, program, erase and
// ready-line failures and an erase slower than the data sheet's are set by
// the board's owner (a test, the runner).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/time.h"

namespace sim {

class Pio;
class Smc;
class Pmc;

class K9f2g08 : public Model {
public:
    static constexpr uint32_t kBlocks = 2048;
    static constexpr uint32_t kPagesPerBlock = 64;
    static constexpr uint32_t kPages = kBlocks * kPagesPerBlock;
    static constexpr uint32_t kDataBytes = 2048;
    static constexpr uint32_t kPageBytes = 2112;
    static constexpr uint64_t kImageSize = uint64_t{kPages} * kPageBytes;

    // The window on EBI0 chip select 3 and its latch offsets.
    static constexpr uint32_t kWindowSize = 0x800000;
    static constexpr uint32_t kData = 0;
    static constexpr uint32_t kAle = 1u << 21;
    static constexpr uint32_t kCle = 1u << 22;

    static constexpr uint8_t kMakerSamsung = 0xEC;
    static constexpr uint8_t kMakerMicron = 0x2C;
    static constexpr uint8_t kDevice = 0xDA;

    // Commands.
    static constexpr uint8_t CMD_READ = 0x00;
    static constexpr uint8_t CMD_READ_CONFIRM = 0x30;
    static constexpr uint8_t CMD_RANDOM_OUT = 0x05;
    static constexpr uint8_t CMD_RANDOM_OUT_CONFIRM = 0xE0;
    static constexpr uint8_t CMD_PROGRAM = 0x80;
    static constexpr uint8_t CMD_RANDOM_IN = 0x85;
    static constexpr uint8_t CMD_PROGRAM_CONFIRM = 0x10;
    static constexpr uint8_t CMD_ERASE = 0x60;
    static constexpr uint8_t CMD_ERASE_CONFIRM = 0xD0;
    static constexpr uint8_t CMD_STATUS = 0x70;
    static constexpr uint8_t CMD_READ_ID = 0x90;
    static constexpr uint8_t CMD_RESET = 0xFF;
    static constexpr uint8_t CMD_SET_FEATURES = 0xEF;
    static constexpr uint8_t CMD_GET_FEATURES = 0xEE;
    static constexpr uint8_t FEATURE_ARRAY_OPERATION = 0x90;
    static constexpr uint8_t FEATURE_ECC_ENABLE = 0x08;

    // Status register.
    static constexpr uint8_t STATUS_FAIL = 0x01;
    static constexpr uint8_t STATUS_ARDY = 0x20;
    static constexpr uint8_t STATUS_RDY = 0x40;
    static constexpr uint8_t STATUS_WP = 0x80;

    // The data sheets' typical array times and the minimum byte cycle.
    struct Timing {
        Picoseconds read;        // tR
        Picoseconds read_ecc;    // tR with internal ECC on
        Picoseconds program;     // tPROG
        Picoseconds program_ecc; // tPROG with internal ECC on
        Picoseconds erase;       // tBERS
        Picoseconds reset;       // tRST (idle)
        Picoseconds feature;     // tFEAT
        Picoseconds byte_cycle;  // tRC = tWC, minimum
    };
    static const Timing& timing_of(uint8_t maker);
    const Timing& timing() const { return timing_of(maker_); }

    K9f2g08();
    ~K9f2g08() override;

    // The board's wiring: ready/busy, chip enable, the SMC chip select that
    // times the cycles and the master clock.
    void wire(Pio* ready_pio, unsigned ready_line, Pio* enable_pio, unsigned enable_line, const Smc* smc,
              unsigned chip_select, const Pmc* pmc);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // Power-on of the part: no operation, page register erased, internal ECC
    // off, ready. The array, the IDs and the faults stay.
    void reset() override;

    // The part fitted: its maker and device ID (a test may fit another).
    void set_ids(uint8_t maker, uint8_t device = kDevice);
    uint8_t maker() const { return maker_; }
    // A new part: erased, no bad block, no fault, maker 0xEC, no image file.
    void factory_new();

    // Faults: a factory bad-block mark (spare byte 0 of the page is 0x00), a
    // block whose program or erase fails (status bit 0), a ready line that
    // stays low, every erase busy for duration instead of tBERS (a worn
    // part; 0 gives tBERS back).
    void mark_factory_bad(uint32_t block, uint32_t page = 0);
    void fail_program(uint32_t block, bool fail = true);
    void fail_erase(uint32_t block, bool fail = true);
    void set_ready_stuck_low(bool stuck);
    void set_erase_time(Picoseconds duration);

    bool busy() const { return busy_; }
    bool internal_ecc() const { return ecc_on_; }
    // The array as a programmer sees it.
    uint8_t byte(uint32_t block, uint32_t page, uint32_t column) const;
    bool page_erased(uint32_t block, uint32_t page) const { return !page_at(block * kPagesPerBlock + page); }
    // Writes bytes into the array directly (as a programmer before assembly).
    void preload(uint32_t block, uint32_t page, uint32_t column, const uint8_t* data, size_t length);

    // Keeps the array in a file of kImageSize bytes: a present file is
    // loaded, an absent or empty one is an erased part (written out at the
    // first program or erase); every program and erase is written through.
    // False with a one-line reason when the file cannot be used.
    bool attach_image(const std::string& path, std::string* error);
    void detach_image();

    // What the part saw, for tests: every cycle while selected ("C30"
    // command, "A05" address, "W4:08000000" / "W2048" data in, "R2" data
    // out; runs of data cycles merge), and each array operation it ran.
    void start_log();
    std::string log_text() const;
    void clear_log();
    struct Operation {
        enum Kind { Read, Program, Erase, SetFeatures, Reset } kind;
        uint32_t block;
        uint32_t page;
        bool ecc;    // internal ECC on while it ran
        bool failed; // status bit 0 it left
    };
    const std::vector<Operation>& operations() const { return operations_; }
    // Cycles that came while the part was deselected (ignored).
    uint64_t ignored_cycles() const { return ignored_; }

private:
    using Page = std::array<uint8_t, kPageBytes>;
    enum class Output { Data, Status, Id, Feature };
    enum class Pending { None, Read, RandomOut, Program, RandomIn, Erase, ReadId, SetFeatures, GetFeatures };

    bool selected() const;
    void charge(bool write_cycle) const;
    void command(uint8_t value);
    void address(uint8_t value);
    void data_in(uint8_t value);
    uint8_t data_out();
    void start_busy(Picoseconds duration, void (K9f2g08::*done)());
    void update();
    void finish_read();
    void finish_program();
    void finish_erase();
    void finish_set_features();
    void finish_get_features();
    void finish_reset();
    uint32_t row() const;
    uint32_t column() const;
    const Page* page_at(uint32_t row) const { return pages_[row].get(); }
    void write_through(uint32_t row);
    void log(char kind, uint8_t value);

    // Wiring.
    Pio* ready_pio_ = nullptr;
    unsigned ready_line_ = 0;
    Pio* enable_pio_ = nullptr;
    unsigned enable_line_ = 0;
    const Smc* smc_ = nullptr;
    unsigned chip_select_ = 0;
    const Pmc* pmc_ = nullptr;

    // The part and its faults (kept across power cycles).
    uint8_t maker_ = kMakerSamsung;
    uint8_t device_ = kDevice;
    std::vector<std::unique_ptr<Page>> pages_;
    std::vector<bool> program_fails_;
    std::vector<bool> erase_fails_;
    bool stuck_low_ = false;
    Picoseconds erase_time_ = 0; // 0: tBERS
    int image_fd_ = -1;
    bool image_blank_ = false; // the file is still to be written out as an erased part

    // Interface state (reset at power-on).
    Pending pending_ = Pending::None;
    Output output_ = Output::Data;
    uint8_t addresses_[5] = {};
    unsigned address_count_ = 0;
    Page register_{};
    uint32_t column_ = 0;
    uint32_t row_ = 0;
    uint8_t status_ = 0;
    uint8_t features_[4] = {};
    unsigned feature_index_ = 0;
    uint8_t feature_address_ = 0;
    unsigned id_index_ = 0;
    bool ecc_on_ = false;
    bool busy_ = false;
    EventId busy_event_ = 0;

    // Log.
    bool logging_ = false;
    struct Cycle {
        char kind; // 'C', 'A', 'W', 'R'
        uint8_t value;
        uint32_t count;
        std::vector<uint8_t> data; // the first bytes of a data run
    };
    std::vector<Cycle> cycles_;
    std::vector<Operation> operations_;
    uint64_t ignored_ = 0;
};

} // namespace sim
