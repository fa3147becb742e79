/*
 * Simulates a NAND flash chip behind three byte-wide addresses: command, address and data. Write
 * cycles move a small state machine: a command selects what the next cycles mean, address cycles
 * fill the row and column, and a confirm command starts a timed busy period. The array, status or
 * settings change when the period's event fires, not when the command arrives. Data passes through
 * a one-page register between bus and array, and a page without storage counts as erased. With an
 * image attached, changed pages also go straight to the file. The ready line and the status bits
 * both follow the same busy flag.
 */
#include "sim/k9f2g08uXa.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chip/at91sam9263_smc.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "sim/image_file.h"
#include "sim/pio.h"
#include "sim/pmc.h"
#include "sim/smc.h"

namespace sim {

namespace {

// The ID bytes after the maker and device ID (cell type, page and block
// size, organisation), as each data sheet gives them.
const uint8_t kSamsungId[3] = {0x10, 0x95, 0x44};
const uint8_t kMicronId[3] = {0x90, 0x95, 0x06};
// Read out by data_out() when the ID index starts at 0x80 instead of 0.
const uint8_t kOnfiSignature[4] = {'O', 'N', 'F', 'I'};

// Besides erased cells, this is what the host reads from a deselected part, or from a busy one
// outside READ STATUS and READ ID.
constexpr uint8_t kErased = 0xFF;
constexpr size_t kLoggedDataBytes = 8;

// A cycle field of SMC_CYCLE: bits 8-7 count 256 cycles, bits 6-0 one.
uint32_t smc_cycles(uint32_t field)
{
    // For example 0x083 has bit 7 set and 3 in the low bits: 1 * 256 + 3 = 259 cycles. The masks
    // drop whatever the caller's shift leaves above bit 8.
    return ((field >> 7) & 0x3) * 256 + (field & 0x7F);
}

} // namespace

// Any maker other than Micron gets the Samsung times. The tables are static, so the returned
// reference stays valid.
const K9f2g08::Timing& K9f2g08::timing_of(uint8_t maker)
{
    // K9F2G08U0A: tR 25 us, tPROG 200 us, tBERS 1.5 ms, tRST 5 us, tRC 25 ns.
    static const Timing samsung = {us(25), us(25), us(200), us(200), us(1500), us(5), us(1), ns(25)};
    // MT29F2G08ABAEA: tR 25 us (70 us with ECC), tPROG 200 us (220 us with
    // ECC), tBERS 700 us, tRST 5 us, tFEAT 1 us, tRC 20 ns.
    static const Timing micron = {us(25), us(70), us(200), us(220), us(700), us(5), us(1), ns(20)};
    return maker == kMakerMicron ? micron : samsung;
}

// The page table starts without storage, which makes the whole array erased. reset() can run
// before wire() because update() skips a ready line that is not wired yet.
K9f2g08::K9f2g08() : Model("NAND"), pages_(kPages), program_fails_(kBlocks), erase_fails_(kBlocks)
{
    reset();
}

K9f2g08::~K9f2g08()
{
    detach_image();
}

void K9f2g08::wire(Pio* ready_pio, unsigned ready_line, Pio* enable_pio, unsigned enable_line, const Smc* smc,
                   unsigned chip_select, const Pmc* pmc)
{
    ready_pio_ = ready_pio;
    ready_line_ = ready_line;
    enable_pio_ = enable_pio;
    enable_line_ = enable_line;
    smc_ = smc;
    chip_select_ = chip_select;
    pmc_ = pmc;
    // The part either pulls the line low or lets it float, so without the pull-up nothing would
    // define the level when it is ready.
    ready_pio_->set_board_pullup(ready_line_, true);
    update();
}

// Power-on state of the interface, unlike the RESET command: it takes no time and also turns ECC
// off. The array, IDs, injected failures, erase time, stuck ready line and attached image are
// kept.
void K9f2g08::reset()
{
    pending_ = Pending::None;
    output_ = Output::Data;
    address_count_ = 0;
    register_.fill(kErased);
    column_ = 0;
    row_ = 0;
    status_ = STATUS_WP | STATUS_RDY | STATUS_ARDY;
    std::memset(features_, 0, sizeof features_);
    feature_index_ = 0;
    feature_address_ = 0;
    id_index_ = 0;
    ecc_on_ = false;
    busy_ = false;
    busy_event_ = 0; // the board's power-on drops every event
    update();
}

// The ready line: low while busy (or stuck low), else released to the pull-up.
void K9f2g08::update()
{
    if (ready_pio_ != nullptr) {
        ready_pio_->drive_external(ready_line_, busy_ || stuck_low_ ? Drive::Low : Drive::Float);
    }
}

void K9f2g08::set_ids(uint8_t maker, uint8_t device)
{
    maker_ = maker;
    device_ = device;
}

void K9f2g08::factory_new()
{
    // Detached before anything is cleared, so the file keeps its contents and later changes to the
    // new part do not reach it.
    detach_image();
    for (auto& p : pages_) {
        p.reset();
    }
    program_fails_.assign(kBlocks, false);
    erase_fails_.assign(kBlocks, false);
    stuck_low_ = false;
    erase_time_ = 0;
    maker_ = kMakerSamsung;
    device_ = kDevice;
    operations_.clear();
    cycles_.clear();
    logging_ = false;
    ignored_ = 0;
    reset();
}

// Puts a zero in the first byte after the page's data area. It is ordinary array content: a
// successful erase of the block removes it.
void K9f2g08::mark_factory_bad(uint32_t block, uint32_t page)
{
    const uint8_t mark = 0x00;
    preload(block, page, kDataBytes, &mark, 1);
}

void K9f2g08::fail_program(uint32_t block, bool fail)
{
    // at() throws for a block out of range. The flag stays set until it is changed here or by
    // factory_new(), so each program of the block fails meanwhile.
    program_fails_.at(block) = fail;
}
void K9f2g08::fail_erase(uint32_t block, bool fail)
{
    erase_fails_.at(block) = fail;
}

void K9f2g08::set_ready_stuck_low(bool stuck)
{
    stuck_low_ = stuck;
    update();
}

void K9f2g08::set_erase_time(Picoseconds duration)
{
    // Zero selects the maker's data sheet time again. The value is read when an erase starts, so
    // one already running keeps its length.
    erase_time_ = duration;
}

// Looks into the array without a bus cycle: no time passes and neither the register nor the column
// moves.
uint8_t K9f2g08::byte(uint32_t block, uint32_t page, uint32_t column) const
{
    const Page* p = page_at(block * kPagesPerBlock + page);
    return p != nullptr && column < kPageBytes ? (*p)[column] : kErased;
}

// Writes the array directly, with no busy time. Unlike a program it replaces bytes, so it can turn
// 0 bits back into 1. Data past the end of the page is dropped, and the rest of the page keeps its
// contents.
void K9f2g08::preload(uint32_t block, uint32_t page, uint32_t column, const uint8_t* data, size_t length)
{
    const uint32_t r = block * kPagesPerBlock + page;
    auto& p = pages_.at(r);
    if (!p) {
        p = std::make_unique<Page>();
        p->fill(kErased);
    }
    for (size_t i = 0; i < length && column + i < kPageBytes; ++i) {
        (*p)[column + i] = data[i];
    }
    write_through(r);
}

// ---- bus cycles ------------------------------------------------------------

bool K9f2g08::selected() const
{
    // Chip enable is active low. A part with no enable pin wired counts as selected.
    return enable_pio_ == nullptr || !enable_pio_->level(enable_line_);
}

// A byte cycle lasts NRD_CYCLE (read) or NWE_CYCLE (write) master-clock periods.
void K9f2g08::charge(bool write_cycle) const
{
    // Leaves the time alone when the part is not wired, and avoids dividing by a stopped clock.
    if (smc_ == nullptr || pmc_ == nullptr || pmc_->master_clock_hz() == 0) {
        return;
    }
    const uint32_t cycle = smc_->cycle(chip_select_);
    const uint32_t cycles =
        smc_cycles(write_cycle ? (cycle >> at91::SMC_NWE_CYCLE_SHIFT) : (cycle >> at91::SMC_NRD_CYCLE_SHIFT));
    EventQueue& q = board().events;
    // Multiplying first keeps the fraction of a clock period: 5 cycles at 100 MHz are 10^12 * 5 /
    // 10^8 = 50000 ps, or 50 ns.
    q.advance_to(q.now() + seconds(1) * cycles / pmc_->master_clock_hz());
}

uint32_t K9f2g08::read(uint32_t offset, unsigned size)
{
    // bad_access() does not return: it ends in a thrown Halt, so a wrong access neither takes time
    // nor touches the part.
    if (size != 1 || offset != kData) {
        bad_access(offset, false);
    }
    // Charged before the select check, since the controller runs the cycle whether or not a part
    // answers. The value is then taken as of the end of the cycle.
    charge(false);
    if (!selected()) {
        ++ignored_;
        return kErased; // the bus floats high
    }
    const uint8_t value = data_out();
    log('R', value);
    return value;
}

void K9f2g08::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 1 || (offset != kData && offset != kAle && offset != kCle)) {
        bad_access(offset, true);
    }
    charge(true);
    if (!selected()) {
        ++ignored_;
        return;
    }
    const uint8_t byte_value = static_cast<uint8_t>(value);
    switch (offset) {
    case kCle:
        log('C', byte_value);
        command(byte_value);
        break;
    case kAle:
        log('A', byte_value);
        address(byte_value);
        break;
    default:
        log('W', byte_value);
        data_in(byte_value);
        break;
    }
}

// ---- commands --------------------------------------------------------------

void K9f2g08::command(uint8_t value)
{
    if (busy_ && value != CMD_STATUS && value != CMD_RESET) {
        return; // only READ STATUS and RESET are taken while busy
    }
    const bool micron = maker_ == kMakerMicron;
    switch (value) {
    case CMD_READ:
        // When READ is sent just to leave status output, no address follows, so the register and
        // column_ are untouched and data continues where it stopped.
        pending_ = Pending::Read;
        address_count_ = 0;
        output_ = Output::Data; // also how READ STATUS returns to the data
        break;
    case CMD_READ_CONFIRM:
        // An incomplete address makes the confirm a no-op: the part does not go busy and the
        // register keeps its old data.
        if (pending_ == Pending::Read && address_count_ == 5) {
            start_busy(ecc_on_ ? timing().read_ecc : timing().read, &K9f2g08::finish_read);
        }
        pending_ = Pending::None;
        break;
    case CMD_RANDOM_OUT:
        pending_ = Pending::RandomOut;
        address_count_ = 0;
        break;
    case CMD_RANDOM_OUT_CONFIRM:
        if (pending_ == Pending::RandomOut && address_count_ == 2) {
            // The column moves at the confirm, not at the second address cycle. RANDOM_IN has no
            // confirm, so address() moves it there.
            column_ = column();
            output_ = Output::Data;
        }
        pending_ = Pending::None;
        break;
    case CMD_PROGRAM:
        pending_ = Pending::Program;
        address_count_ = 0;
        // Programming ANDs the register into the page, so bytes the host does not load must be
        // 0xFF to leave their cells unchanged.
        register_.fill(kErased);
        break;
    case CMD_RANDOM_IN:
        // Accepted inside a program sequence, any number of times. The register and row are kept,
        // so several pieces of one page can be loaded before the confirm.
        if (pending_ == Pending::Program || pending_ == Pending::RandomIn) {
            pending_ = Pending::RandomIn;
            address_count_ = 0;
        }
        break;
    case CMD_PROGRAM_CONFIRM:
        if (pending_ == Pending::Program || pending_ == Pending::RandomIn) {
            start_busy(ecc_on_ ? timing().program_ecc : timing().program, &K9f2g08::finish_program);
        }
        pending_ = Pending::None;
        break;
    case CMD_ERASE:
        pending_ = Pending::Erase;
        address_count_ = 0;
        break;
    case CMD_ERASE_CONFIRM:
        // An erase takes the three row cycles and no column, hence 3 here against 5 for a read.
        if (pending_ == Pending::Erase && address_count_ == 3) {
            start_busy(erase_time_ != 0 ? erase_time_ : timing().erase, &K9f2g08::finish_erase);
        }
        pending_ = Pending::None;
        break;
    case CMD_STATUS:
        output_ = Output::Status;
        break;
    case CMD_READ_ID:
        pending_ = Pending::ReadId;
        address_count_ = 0;
        break;
    case CMD_RESET:
        // Cancelling drops the completion, so an interrupted program or erase leaves the array as
        // it was. Left queued, the old event would also end the reset's own busy period too early.
        if (busy_event_ != 0) {
            board().events.cancel(busy_event_);
            busy_event_ = 0;
            busy_ = false;
        }
        pending_ = Pending::None;
        output_ = Output::Data;
        start_busy(timing().reset, &K9f2g08::finish_reset);
        break;
    case CMD_SET_FEATURES:
    case CMD_GET_FEATURES:
        // With another maker's ID the feature commands are ignored and a sequence in progress
        // stays pending.
        if (micron) {
            pending_ = value == CMD_SET_FEATURES ? Pending::SetFeatures : Pending::GetFeatures;
            address_count_ = 0;
        }
        break;
    default:
        break; // not a command of the part
    }
}

void K9f2g08::address(uint8_t value)
{
    if (busy_) {
        return;
    }
    switch (pending_) {
    case Pending::Read:
    case Pending::Program:
        // Extra cycles are dropped rather than counted, so the exact checks in command() still
        // hold after too many.
        if (address_count_ < 5) {
            addresses_[address_count_++] = value;
        }
        if (address_count_ == 5) {
            row_ = row();
            column_ = column();
        }
        break;
    case Pending::RandomOut:
    case Pending::RandomIn:
        if (address_count_ < 2) {
            addresses_[address_count_++] = value;
        }
        // Writes over the two column bytes alone. row_ was latched at the fifth cycle of the
        // program, so the target page does not change.
        if (pending_ == Pending::RandomIn && address_count_ == 2) {
            column_ = column();
        }
        break;
    case Pending::Erase:
        // The three row cycles.
        if (address_count_ < 3) {
            // Stored from slot 2 on, where row() expects the row bytes, as if the two column
            // cycles had been sent.
            addresses_[2 + address_count_++] = value;
        }
        if (address_count_ == 3) {
            row_ = row();
        }
        break;
    case Pending::ReadId:
        output_ = Output::Id;
        // The high bit of the index selects the second ID sequence: a Micron part addressed with
        // 0x20 starts at 0x80 and returns the signature, any other case starts at the maker byte.
        id_index_ = value == 0x20 && maker_ == kMakerMicron ? 0x80 : 0;
        pending_ = Pending::None;
        break;
    case Pending::SetFeatures:
        // Stays pending because four parameter bytes still follow through data_in().
        feature_address_ = value;
        feature_index_ = 0;
        break;
    case Pending::GetFeatures:
        feature_address_ = value;
        feature_index_ = 0;
        pending_ = Pending::None;
        output_ = Output::Feature;
        start_busy(timing().feature, &K9f2g08::finish_get_features);
        break;
    case Pending::None:
        break;
    }
}

void K9f2g08::data_in(uint8_t value)
{
    if (busy_) {
        return;
    }
    // Bytes past the end of the page are ignored and do not wrap to its start.
    if ((pending_ == Pending::Program || pending_ == Pending::RandomIn) && column_ < kPageBytes) {
        register_[column_++] = value;
    } else if (pending_ == Pending::SetFeatures && feature_index_ < 4) {
        features_[feature_index_++] = value;
        // There is no confirm command for this sequence: the fourth parameter byte starts the busy
        // time itself.
        if (feature_index_ == 4) {
            pending_ = Pending::None;
            start_busy(timing().feature, &K9f2g08::finish_set_features);
        }
    }
}

uint8_t K9f2g08::data_out()
{
    switch (output_) {
    case Output::Status:
        // Polling moves no index, so status can be read any number of times. While busy just the
        // ready bits are masked, and the fail bit still shows the last program or erase.
        return busy_ ? static_cast<uint8_t>(status_ & ~(STATUS_RDY | STATUS_ARDY)) : status_;
    case Output::Id: {
        // Counting from 0 gives maker, device, three further bytes, then zeros. From 0x80 it gives
        // the four signature letters, then zeros.
        const unsigned i = id_index_++;
        if (i >= 0x80) {
            return i - 0x80 < sizeof kOnfiSignature ? kOnfiSignature[i - 0x80] : 0x00;
        }
        if (i == 0) {
            return maker_;
        }
        if (i == 1) {
            return device_;
        }
        const uint8_t* more = maker_ == kMakerMicron ? kMicronId : kSamsungId;
        return i < 5 ? more[i - 2] : 0x00;
    }
    case Output::Feature:
        // A read during the busy time does not advance the index, so the first parameter is not
        // lost.
        if (busy_) {
            return kErased;
        }
        return feature_index_ < 4 ? features_[feature_index_++] : 0x00;
    case Output::Data:
        break;
    }
    if (busy_) {
        return kErased;
    }
    return column_ < kPageBytes ? register_[column_++] : 0x00;
}

uint32_t K9f2g08::row() const
{
    // Low byte first, 17 bits in all: cycles 0x41, 0x02, 0x01 give 0x41 + 0x200 + 0x10000 =
    // 0x10241. Higher bits of the last cycle are ignored.
    return addresses_[2] | (addresses_[3] << 8) | ((addresses_[4] & 0x01u) << 16);
}

uint32_t K9f2g08::column() const
{
    // Cycles 0x00, 0x08 give column 0x800 = 2048. Twelve bits can point past the page, so the data
    // paths check column_ before each use.
    return addresses_[0] | ((addresses_[1] & 0x0Fu) << 8);
}

// ---- array operations ------------------------------------------------------

void K9f2g08::start_busy(Picoseconds duration, void (K9f2g08::*done)())
{
    // Goes low before the event is queued, so the host sees the part busy from the confirm on.
    busy_ = true;
    update();
    busy_event_ = board().events.after(duration, [this, done] {
        // Forgotten first, so a later RESET does not try to cancel an event that has already
        // fired.
        busy_event_ = 0;
        busy_ = false;
        (this->*done)();
        // The line rises after the completion has run, so whoever reacts to the edge finds the
        // register and status already final.
        update();
    });
}

void K9f2g08::finish_read()
{
    // A row outside the array reads as erased. Reads leave the fail bit alone.
    const Page* p = row_ < kPages ? page_at(row_) : nullptr;
    if (p != nullptr) {
        register_ = *p;
    } else {
        register_.fill(kErased);
    }
    output_ = Output::Data;
    if (logging_) {
        operations_.push_back({Operation::Read, row_ / kPagesPerBlock, row_ % kPagesPerBlock, ecc_on_, false});
    }
}

void K9f2g08::finish_program()
{
    const uint32_t block = row_ / kPagesPerBlock;
    // The range check comes first because the failure table is indexed without one. A failed
    // program leaves the page and the image untouched.
    const bool failed = row_ >= kPages || program_fails_[block];
    if (!failed) {
        auto& p = pages_[row_];
        if (!p) {
            p = std::make_unique<Page>();
            p->fill(kErased);
        }
        for (uint32_t i = 0; i < kPageBytes; ++i) {
            (*p)[i] &= register_[i]; // a program only clears bits
        }
        write_through(row_);
    }
    // Each program or erase replaces the fail bit of the one before, so the host has to read it
    // before starting the next.
    status_ = static_cast<uint8_t>((status_ & ~STATUS_FAIL) | (failed ? STATUS_FAIL : 0));
    if (logging_) {
        operations_.push_back({Operation::Program, block, row_ % kPagesPerBlock, ecc_on_, failed});
    }
}

void K9f2g08::finish_erase()
{
    const uint32_t block = row_ / kPagesPerBlock;
    const bool failed = block >= kBlocks || erase_fails_[block];
    if (!failed) {
        for (uint32_t n = 0; n < kPagesPerBlock; ++n) {
            // Freeing the storage is the erase. The image still needs the 0xFF bytes, which
            // write_through() supplies for a page without storage.
            pages_[block * kPagesPerBlock + n].reset();
            write_through(block * kPagesPerBlock + n);
        }
    }
    status_ = static_cast<uint8_t>((status_ & ~STATUS_FAIL) | (failed ? STATUS_FAIL : 0));
    if (logging_) {
        operations_.push_back({Operation::Erase, block, 0, ecc_on_, failed});
    }
}

void K9f2g08::finish_set_features()
{
    // One feature address has an effect, through its first parameter byte. ECC changes the read
    // and program times and the logged flag, not the data.
    if (feature_address_ == FEATURE_ARRAY_OPERATION) {
        ecc_on_ = (features_[0] & FEATURE_ECC_ENABLE) != 0;
    }
    if (logging_) {
        operations_.push_back({Operation::SetFeatures, 0, 0, ecc_on_, false});
    }
}

// The parameters of the feature address, read out after tFEAT.
void K9f2g08::finish_get_features()
{
    if (feature_address_ == FEATURE_ARRAY_OPERATION) {
        // Rebuilt from ecc_on_ instead of from what was last written, so parameters set at other
        // addresses read back as zero.
        std::memset(features_, 0, sizeof features_);
        features_[0] = ecc_on_ ? FEATURE_ECC_ENABLE : 0;
    } else {
        std::memset(features_, 0, sizeof features_);
    }
}

void K9f2g08::finish_reset()
{
    // Clears the fail bit. ECC stays as it was, and so does the page register.
    status_ = STATUS_WP | STATUS_RDY | STATUS_ARDY;
    if (logging_) {
        operations_.push_back({Operation::Reset, 0, 0, ecc_on_, false});
    }
}

// ---- image file ------------------------------------------------------------

bool K9f2g08::attach_image(const std::string& path, std::string* error)
{
    detach_image();
    bool blank = false;
    const int fd = open_image_file(path, kImageSize,
                                   "an image of the 2 Gbit NAND part (" + std::to_string(kImageSize) + " bytes, " +
                                       std::to_string(kBlocks) + " blocks x " + std::to_string(kPagesPerBlock) +
                                       " pages x " + std::to_string(kPageBytes) + " bytes)",
                                   &blank, error);
    if (fd < 0) {
        return false;
    }
    // Dropped once the file is open, so a refused file leaves the array contents as they were.
    for (auto& p : pages_) {
        p.reset();
    }
    image_blank_ = blank;
    // A blank file has nothing to load. It is filled at the first write, so a part that is never
    // written leaves it empty.
    if (!image_blank_) {
        // One block at a time; erased pages take no storage.
        std::vector<uint8_t> block(size_t{kPagesPerBlock} * kPageBytes);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            const off_t at = static_cast<off_t>(b) * static_cast<off_t>(block.size());
            if (pread(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
                *error = path + ": " + std::strerror(errno);
                close(fd);
                return false;
            }
            for (uint32_t n = 0; n < kPagesPerBlock; ++n) {
                const uint8_t* data = block.data() + size_t{n} * kPageBytes;
                bool erased = true;
                for (uint32_t i = 0; i < kPageBytes && erased; ++i) {
                    erased = data[i] == kErased;
                }
                if (!erased) {
                    auto& p = pages_[b * kPagesPerBlock + n];
                    p = std::make_unique<Page>();
                    std::memcpy(p->data(), data, kPageBytes);
                }
            }
        }
    }
    // Taken over after the whole array has loaded. Until then the descriptor belongs to this
    // function, which closes it on failure.
    image_fd_ = fd;
    return true;
}

// The pages stay in memory, and nothing needs flushing because each change was written as it
// happened. Calling it with no image attached is harmless.
void K9f2g08::detach_image()
{
    if (image_fd_ >= 0) {
        close(image_fd_);
        image_fd_ = -1;
    }
    image_blank_ = false;
}

void K9f2g08::write_through(uint32_t r)
{
    if (image_fd_ < 0) {
        return;
    }
    Page erased;
    erased.fill(kErased);
    // Writing one page alone would leave the file short, or with gaps that read as zeros, and the
    // next attach would refuse it or take the gaps for programmed pages. If filling fails the flag
    // stays set, so the next write starts over.
    if (image_blank_) {
        // The erased part, written out once.
        std::vector<uint8_t> block(size_t{kPagesPerBlock} * kPageBytes, kErased);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            const off_t at = static_cast<off_t>(b) * static_cast<off_t>(block.size());
            if (pwrite(image_fd_, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
                std::fprintf(stderr, "NAND image: %s\n", std::strerror(errno));
                return;
            }
        }
        image_blank_ = false;
    }
    const Page* p = page_at(r);
    // Pages lie in row order without gaps, the layout attach_image() reads. A failed write is
    // reported and the simulation goes on with the copy in memory.
    const off_t at = static_cast<off_t>(r) * kPageBytes;
    if (pwrite(image_fd_, p != nullptr ? p->data() : erased.data(), kPageBytes, at) != kPageBytes) {
        std::fprintf(stderr, "NAND image: %s\n", std::strerror(errno));
    }
}

// ---- log -------------------------------------------------------------------

void K9f2g08::start_log()
{
    clear_log();
    logging_ = true;
}

void K9f2g08::clear_log()
{
    cycles_.clear();
    operations_.clear();
}

void K9f2g08::log(char kind, uint8_t value)
{
    if (!logging_) {
        return;
    }
    // Neighbouring data cycles of one direction merge into one entry, which keeps page transfers
    // short in the log. Commands and addresses each get their own.
    if ((kind == 'W' || kind == 'R') && !cycles_.empty() && cycles_.back().kind == kind) {
        Cycle& c = cycles_.back();
        ++c.count;
        // The count covers the whole run, the stored bytes its start: 2112 writes give count 2112
        // and 8 bytes.
        if (c.data.size() < kLoggedDataBytes) {
            c.data.push_back(value);
        }
        return;
    }
    cycles_.push_back(Cycle{kind, value, 1, {value}});
}

// Entries are separated by spaces: command 0x70 and one read give "C70 R1".
std::string K9f2g08::log_text() const
{
    std::string out;
    char text[32];
    for (const Cycle& c : cycles_) {
        if (!out.empty()) {
            out += ' ';
        }
        if (c.kind == 'C' || c.kind == 'A') {
            std::snprintf(text, sizeof text, "%c%02X", c.kind, c.value);
            out += text;
            continue;
        }
        std::snprintf(text, sizeof text, "%c%u", c.kind, static_cast<unsigned>(c.count));
        out += text;
        // Bytes are printed when the run was stored whole: two writes give "W2:0AFF", nine give
        // just "W9". Reads show their count alone.
        if (c.kind == 'W' && c.count <= kLoggedDataBytes) {
            out += ':';
            for (uint8_t b : c.data) {
                std::snprintf(text, sizeof text, "%02X", b);
                out += text;
            }
        }
    }
    return out;
}

} // namespace sim
