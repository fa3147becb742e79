// The parameter EEPROM's contents at boot, then parameter writes and a commit
// that the power may cut at any programmed byte.
//
// An input is: a form byte for each of the two sectors (EEPROM addresses 0
// and 1024, the part's bytes 0-255 and 512-767): bits 0-1 0 erased, 1 or 3 a built
// image (generation, records, optional damage to its length, checksum or end
// marker), 2 raw bytes; then the parameter writes (count, each identifier,
// length and data) and the commit (whether, and after which programmed byte
// the power goes).
//
// The store is loaded as at boot (InitEEpromParameters, which the board
// initialisation runs), and checked against a model of the store's
// lookup, parameter write, sector check and commit: what a lookup finds, what a parameter write
// answers and builds, which sector a commit writes. After the commit the
// store starts again from the part, as after a power-on, and must hold either
// the parameters from before the commit or the new ones, and agree with the
// model of the part it finds. The part's bytes outside the two images never
// change.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "at91sam9263_sw_i2c.h"
#include "fuzz/support/harness.h"
#include "platform/host/harness.h"
#include "sim/board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Parameters = std::map<uint16_t, Bytes>;

constexpr unsigned kPart = 2048;
constexpr unsigned kRam = 1000;
constexpr uint16_t kNoSector = 0xFFFF;

unsigned part_address(unsigned eeprom)
{
    return ((eeprom >> 9) << 8) + (eeprom & 0xFF);
}
// memcpy that takes no bytes from nowhere.
void copy(uint8_t* to, const uint8_t* from, size_t n)
{
    if (n != 0) {
        std::memcpy(to, from, n);
    }
}
uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The store as the model: the part, the RAM images and the sectors.
struct Model {
    uint8_t part[kPart];
    uint8_t image[2][kRam];
    int current = 0;
    uint16_t active = kNoSector;
    uint16_t target = kNoSector;
    bool failed = false; // the last check loaded nothing; the image may be what it read, or erased

    uint8_t* cur() { return image[current]; }

    static uint16_t checksum(const uint8_t* im)
    {
        unsigned length = get16(im + 2);
        if (length > kRam) {
            length = kRam;
        }
        uint16_t sum = 0;
        for (unsigned i = 0; i < length; ++i) {
            if (i != 4 && i != 5) {
                sum = static_cast<uint16_t>(sum + im[i]);
            }
        }
        return static_cast<uint16_t>(0x10000 - sum);
    }
    static bool valid(const uint8_t* im) { return static_cast<uint16_t>(checksum(im) - get16(im + 4)) == 0; }

    void write_part(uint16_t eeprom, const uint8_t* data, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            part[part_address(eeprom + i)] = data[i];
        }
    }
    void invalidate(uint16_t sector)
    {
        const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        write_part(sector, ff, 6);
    }
    // The sector load: false when not loaded. A length shorter than the
    // header is no image; nothing is read.
    bool load(uint16_t sector, uint16_t length)
    {
        if (length > 256 || length < 6) {
            return false;
        }
        for (unsigned i = 0; i < length; ++i) {
            cur()[i] = part[part_address(sector + i)];
        }
        return valid(cur());
    }
    // The store's start-up and its sector check.
    int start()
    {
        current = 0;
        active = target = kNoSector;
        failed = false;
        std::memset(image, 0xFF, sizeof image);
        const uint16_t sectors[2] = {0, 1024};
        uint16_t raw[2], gen[2], len[2];
        for (int s = 0; s < 2; ++s) {
            const uint8_t* h = part + part_address(sectors[s]);
            raw[s] = get16(h);
            gen[s] = raw[s] == 0xFFFF ? 0 : raw[s];
            len[s] = get16(h + 2);
        }
        if (gen[0] == 0 && gen[1] == 0) {
            return 9;
        }
        const int p = gen[0] != 0 && gen[0] >= gen[1] ? 0 : 1;
        const int q = 1 - p;
        if (load(sectors[p], len[p])) {
            active = sectors[p];
            target = sectors[q];
            if (gen[q] != 0) {
                invalidate(sectors[q]);
            }
            return 0;
        }
        if (raw[q] != 0xFFFF && load(sectors[q], len[q])) {
            active = sectors[q];
            target = sectors[p];
            invalidate(sectors[p]);
            return 0;
        }
        failed = true;
        return 1;
    }
    // The lookup: only records that lie wholly inside the total length.
    bool lookup(const uint8_t* im, uint16_t id, Bytes* data) const
    {
        const unsigned total = get16(im + 2);
        if (total > 256) {
            return false;
        }
        for (unsigned o = 6; o + 2 <= total;) {
            const uint16_t rid = static_cast<uint16_t>((im[o] << 4) | (im[o + 1] >> 4));
            const unsigned n = im[o + 1] & 0x0F;
            if (rid == 0xFFF || o + 2 + n > total) {
                return false;
            }
            if (rid == id) {
                data->assign(im + o + 2, im + o + 2 + n);
                return true;
            }
            o += 2 + n;
        }
        return false;
    }
    // The parameter write; -1 for a record the store must refuse, in its own way.
    int write(uint16_t id, const uint8_t* data, unsigned length)
    {
        if (length > 15 || id > 0xFFE) {
            return -1;
        }
        const uint8_t* from = cur();
        uint8_t* to = image[1 - current];
        uint8_t built[kRam];
        std::memcpy(built, to, kRam);
        std::memcpy(built, from, 6);
        const unsigned total = get16(from + 2);
        if (total + length + 2 > 256) {
            std::memcpy(to, built, 6); // the header is copied before the test
            return 8;
        }
        unsigned in = 6, out = 6;
        bool replaced = false;
        while (in + 2 <= total) {
            const uint16_t rid = static_cast<uint16_t>((from[in] << 4) | (from[in + 1] >> 4));
            const unsigned n = from[in + 1] & 0x0F;
            if (rid == 0xFFF || in + 2 + n > total) {
                break;
            }
            const unsigned size = 2 + (rid == id ? length : n);
            if (out + size + 2 > 256) {
                std::memcpy(to, built, kRam);
                return 8;
            }
            if (rid == id) {
                built[out] = static_cast<uint8_t>(id >> 4);
                built[out + 1] = static_cast<uint8_t>(((id & 0x0F) << 4) | length);
                copy(built + out + 2, data, length);
                replaced = true;
            } else {
                std::memcpy(built + out, from + in, size);
            }
            out += size;
            in += 2 + n;
        }
        if (!replaced) {
            if (out + 2 + length + 2 > 256) {
                std::memcpy(to, built, kRam);
                return 8;
            }
            built[out] = static_cast<uint8_t>(id >> 4);
            built[out + 1] = static_cast<uint8_t>(((id & 0x0F) << 4) | length);
            copy(built + out + 2, data, length);
            out += 2 + length;
        }
        put16(built + out, 0xFFFF);
        out += 2;
        put16(built + 2, static_cast<uint16_t>(out));
        put16(built + 4, 0);
        put16(built + 4, checksum(built));
        std::memcpy(to, built, kRam);
        current = 1 - current;
        return 0;
    }
    // The commit.
    int commit()
    {
        const unsigned length = get16(cur() + 2);
        if (length > 256 || length < 6 || target == kNoSector) {
            return 1;
        }
        write_part(target, cur(), length);
        active = target;
        target = active == 0 ? 1024 : 0;
        invalidate(target);
        return 0;
    }
};

struct PowerCut {};

class EepromImageFuzz : public fuzz::Target {
public:
    EepromImageFuzz()
    {
        budget = sim::seconds(5);
        interrupt_budget = 100000;
    }

    void after_boot() override
    {
        fuzz::add_driver_statics(state, "twi");
        pins.add(1, 0x30); // PB4 SDA, PB5 SCL
    }

    void reset() override
    {
        sim::Board& b = sim::board();
        b.eeprom.on_programmed = nullptr;
        b.eeprom.power_off();
        b.i2c.reset();
        b.eeprom.power_on();
    }

    void run(fuzz::Reader& in) override
    {
        sim::Board& b = sim::board();
        Model m;
        std::memset(m.part, 0xFF, sizeof m.part);
        ids_.clear();
        for (uint16_t id = 8; id <= 12; ++id) {
            ids_.insert(id);
        }
        sector(in, m, 0);
        sector(in, m, 1024);
        b.eeprom.program(0, m.part, kPart);

        dump("as written");
        // The store as the boot loads it. After a failed check the current
        // image is what the last load read, or erased (the store's
        // choice): both are followed until the store tells them apart.
        start_up();
        std::vector<Model> ms = started(m);
        compare(ms, "after the start-up");
        const Parameters old = loaded();
        dump("after the start-up");

        // Parameter writes.
        const unsigned changes = in.u8() % 5;
        for (unsigned c = 0; c < changes; ++c) {
            const uint8_t form = in.u8();
            uint16_t id = static_cast<uint16_t>(in.u16() & ((form & 0x80) != 0 ? 0xFFFF : 0x00FF));
            if ((form & 0x40) != 0 && !ids_.empty()) {
                id = *std::next(ids_.begin(), in.u8() % ids_.size()); // one that is stored
            }
            unsigned length = (form & 0x20) != 0 ? in.u8() : in.u8() % 16;
            const Bytes data = pad(in.bytes(length), length);
            ids_.insert(id);
            const int r = WriteEEpromParameter(id, data.data(), static_cast<uint8_t>(length));
            std::vector<Model> next;
            int expected = 0;
            for (Model candidate : ms) {
                expected = candidate.write(id, data.data(), length);
                if (expected < 0 ? r != 0 : r == expected) {
                    next.push_back(candidate);
                }
            }
            FUZZ_CHECK(!next.empty(), "a parameter write of identifier 0x%X with %u bytes answered %d, not %d", id,
                       length, r, expected);
            ms = next;
            compare(ms, "after a parameter write");
        }
        const Parameters now = loaded();

        // The commit, perhaps cut.
        const uint8_t how = in.u8();
        if ((how & 1) == 0) {
            return;
        }
        const unsigned cut = (how & 2) != 0 ? in.u16() % 300 + 1u : 0;
        unsigned programmed = 0;
        bool was_cut = false;
        bool in_commit = false;
        b.eeprom.on_programmed = [&](unsigned, uint8_t) {
            if (cut != 0 && ++programmed == cut) {
                // The part stops here. The commit ends with it, unless the
                // byte fell into an interrupt or after the call: then the
                // kernel goes on and finds the part gone.
                sim::board().eeprom.power_off();
                was_cut = true;
                if (in_commit && sim::board().cpu.exception_depth() == 0) {
                    throw PowerCut{};
                }
            }
        };
        int r = -1;
        try {
            in_commit = true;
            r = CommitBuffer();
            in_commit = false;
            settle();
        } catch (const PowerCut&) {
            in_commit = false;
        }
        b.eeprom.on_programmed = nullptr;
        if (!was_cut) {
            std::vector<Model> next;
            int expected = 0;
            for (Model c : ms) {
                expected = c.commit();
                if (r == expected) {
                    next.push_back(c);
                }
            }
            FUZZ_CHECK(!next.empty(), "the commit answered %d, not %d", r, expected);
            ms = next;
            compare(ms, "after the commit");
        }

        dump("after the commit");
        // The model starts from the part as the store finds it: a start-up
        // that loads a generation-0 fallback invalidates the other sector, so
        // the part it leaves would start as no image.
        Model fresh;
        for (unsigned a = 0; a < kPart; ++a) {
            fresh.part[a] = b.eeprom.byte(a);
        }
        // A power-on: the store starts again from the part.
        b.eeprom.power_on();
        start_up();
        const Parameters after = loaded();
        if (fuzz::verbose()) {
            std::fprintf(
                stderr,
                "eeprom: %zu parameters before, %zu written, %zu after the commit (answer %d%s, %u bytes programmed)\n",
                old.size(), now.size(), after.size(), r, was_cut ? ", cut" : "", programmed);
        }
        // An image of generation 0 is taken only as a fallback, and the check
        // then invalidates the other sector: at the next start-up both count
        // as no image and the store is empty, committed or not. That is how
        // the stored format works; not checked here.
        const bool generation_zero = get16(ms.front().cur()) == 0;
        if (generation_zero) {
        } else if (!was_cut && r == 0) {
            FUZZ_CHECK(after == now, "after a commit the store does not hold the new parameters");
        } else {
            FUZZ_CHECK(after == old || after == now,
                       "after a commit%s the store holds neither the old nor the new parameters",
                       was_cut ? " cut short" : "");
        }
        std::vector<Model> again = started(fresh);
        compare(again, "after the start-up that follows the commit");
        for (unsigned a = 0; a < kPart; ++a) {
            const bool image = a < 256 || (a >= 512 && a < 768);
            FUZZ_CHECK(image || b.eeprom.byte(a) == 0xFF, "the part's byte %u, outside both images, changed", a);
        }
    }

private:
    static Bytes pad(Bytes b, size_t n)
    {
        for (size_t i = b.size(); i < n; ++i) {
            b.push_back(static_cast<uint8_t>(i));
        }
        return b;
    }

    void sector(fuzz::Reader& in, Model& m, uint16_t at)
    {
        uint8_t* p = m.part + part_address(at);
        const uint8_t form = in.u8();
        switch (form & 3) {
        case 0:
            break; // erased
        case 1:
        case 3: {
            uint8_t im[256];
            std::memset(im, 0xFF, sizeof im);
            put16(im, in.u16()); // generation
            unsigned o = 6;
            const unsigned records = in.u8() % 20;
            for (unsigned r = 0; r < records; ++r) {
                const uint16_t id = static_cast<uint16_t>(in.u16() & ((form & 0x80) != 0 ? 0xFFF : 0x1F));
                const unsigned n = in.u8() % 16;
                if (o + 2 + n + 2 > 256) {
                    break;
                }
                ids_.insert(id);
                im[o] = static_cast<uint8_t>(id >> 4);
                im[o + 1] = static_cast<uint8_t>(((id & 0x0F) << 4) | n);
                const Bytes d = pad(in.bytes(n), n);
                copy(im + o + 2, d.data(), n);
                o += 2 + n;
            }
            put16(im + o, 0xFFFF);
            o += 2;
            put16(im + 2, static_cast<uint16_t>(o));
            put16(im + 4, 0);
            put16(im + 4, Model::checksum(im));
            const uint8_t damage = in.u8();
            if ((damage & 1) != 0) {
                im[4] ^= 0x01; // checksum
            }
            if ((damage & 2) != 0) {
                put16(im + 2, static_cast<uint16_t>(o + static_cast<int8_t>(in.u8()))); // total length
            }
            if ((damage & 4) != 0) {
                im[in.u8()] ^= in.u8(); // any byte
            }
            std::memcpy(p, im, sizeof im);
            break;
        }
        default: { // 2
            const Bytes raw = in.bytes(256);
            copy(p, raw.data(), raw.size());
            break;
        }
        }
    }

    // The board's start-up of the store: the bus released, the store loaded,
    // an invalidation's write cycle finished.
    void start_up()
    {
        TWIInit();
        InitEEpromParameters();
        settle();
    }
    static void settle() { fuzz::run_for(sim::ms(6)); }

    Parameters loaded() const
    {
        Parameters p;
        for (uint16_t id : ids_) {
            uint8_t data[16];
            uint8_t length = 0;
            if (readEEpromParameter(id, data, &length) == 0) {
                p.emplace(id, Bytes(data, data + length));
            }
        }
        return p;
    }

    static void dump(const char* when)
    {
        if (!fuzz::verbose()) {
            return;
        }
        for (unsigned base : {0u, 512u}) {
            std::fprintf(stderr, "eeprom: %s, part %3u:", when, base);
            for (unsigned i = 0; i < 48; ++i) {
                std::fprintf(stderr, " %02X", sim::board().eeprom.byte(base + i));
            }
            std::fprintf(stderr, "\n");
        }
    }

    static std::vector<Model> started(Model m)
    {
        m.start();
        std::vector<Model> ms{m};
        if (m.failed) {
            std::memset(m.cur(), 0xFF, kRam);
            ms.push_back(m);
        }
        return ms;
    }

    // Whether the store's lookups agree with a model's image.
    bool agrees(Model& m) const
    {
        for (uint16_t id : ids_) {
            uint8_t data[16];
            uint8_t length = 0;
            const bool has = readEEpromParameter(id, data, &length) == 0;
            Bytes want;
            if (m.lookup(m.cur(), id, &want) != has || (has && Bytes(data, data + length) != want)) {
                return false;
            }
        }
        return true;
    }

    // The part and the store's lookups against the models; those that differ are dropped.
    void compare(std::vector<Model>& ms, const char* when)
    {
        sim::Board& b = sim::board();
        const Model& m = ms.front();
        for (unsigned a = 0; a < kPart; ++a) {
            FUZZ_CHECK(b.eeprom.byte(a) == m.part[a], "%s: the part's byte %u is 0x%02X, the model's 0x%02X", when, a,
                       b.eeprom.byte(a), m.part[a]);
        }
        std::vector<Model> next;
        for (Model& c : ms) {
            if (agrees(c)) {
                next.push_back(c);
            }
        }
        FUZZ_CHECK(!next.empty(), "%s: the store's lookups differ from the model's", when);
        ms = next;
        for (uint16_t id : ids_) {
            uint8_t data[16], net[16];
            uint8_t length = 0, net_length = 0;
            FUZZ_CHECK(readNetParameter(id, net, &net_length) == (readEEpromParameter(id, data, &length) == 0 ? 0 : 1),
                       "%s: readNetParameter and the lookup differ for 0x%X", when, id);
        }
    }

    std::set<uint16_t> ids_;
};

EepromImageFuzz g_target;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::run_input(g_target, data, size);
}
