// Software I2C bus, 24LC16 parameter EEPROM store and the device "TwiDev0".
//
// The bus is a single master that toggles PB4 (SDA) and PB5 (SCL) as PIO
// lines, open drain by hand: a line is only ever driven low (its output latch
// stays cleared) or released to the board's pull-up. Every transfer runs to
// completion in the calling task by busy waiting.
//
// The store keeps short parameter records in one of two images in the
// 24LC16, at EEPROM addresses 0 and 1024, so that a new image is complete in
// the part before the old one is given up.
//
// "TwiDev0" runs a client's request inside its status write; the data pass
// through the shared region "_twibuf0", reached through the uncached alias.
#include "at91sam9263_sw_i2c.h"

#include <string.h>

#include "at91sam9263.h"
#include "at91sam9263_pio.h"
#include "hw.h"
#include "kernel/iodevice.h"
#include "kernel/tables.h"

using namespace at91;

// ---------------------------------------------------------------------------
// Software I2C bus
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kPiob = kPiobBase;
constexpr uint32_t kSda = PIO_LINE(4); // PB4, the TWI controller's TWD
constexpr uint32_t kScl = PIO_LINE(5); // PB5, the TWI controller's TWCK

// One iteration of the delay loop (compare, decrement, branch plus the loop's
// share of the bus timing) in processor cycles. With it W1 is 11 x 24 cycles
// = 1.32 us at 200 MHz: the shortest SCL low phase of the bus, the one before
// a repeated start, is one W1 plus a few register accesses, which keeps it
// above the 24LC16's 1.3 us minimum; the longer W20 is the start hold and the
// stop set-up time.
constexpr uint32_t kDelayLoopCycles = 24;

// A device may stretch the clock for this many low readings of SCL.
constexpr unsigned kSclWaitReadings = 101;
// Clock pulses given to a device that holds SDA low after a stop: after each
// of the first 101 SDA is checked; a 102nd follows before giving up.
constexpr unsigned kRecoveryPulses = 101;

constexpr uint8_t kReadBit = 0x01;

void TWIDelay(uint32_t n)
{
    for (uint32_t i = 10 * n + 1; i != 0; --i) {
        cpu_spin(kDelayLoopCycles);
    }
}

// Line operations; each writes only its own line's mask.
void SCLINPUT()
{
    write32(kPiob + PIO_ODR, kScl);
    write32(kPiob + PIO_PER, kScl);
}
void SDAINPUT()
{
    write32(kPiob + PIO_ODR, kSda);
    write32(kPiob + PIO_PER, kSda);
}
void SCLOUTPUT()
{
    write32(kPiob + PIO_PER, kScl);
    write32(kPiob + PIO_OER, kScl);
}
void SDAOUTPUT()
{
    write32(kPiob + PIO_PER, kSda);
    write32(kPiob + PIO_OER, kSda);
}
void SCLCLEAR()
{
    write32(kPiob + PIO_CODR, kScl);
}
void SDACLEAR()
{
    write32(kPiob + PIO_CODR, kSda);
}
uint32_t SCLSTAT()
{
    return read32(kPiob + PIO_PDSR) & kScl;
}
uint32_t SDASTAT()
{
    return read32(kPiob + PIO_PDSR) & kSda;
}

// Level 0 drives the line low (the latch cleared before and after the driver
// goes on); any other level releases it.
void TWISetSCL(int level)
{
    if (level == 0) {
        SCLCLEAR();
        SCLOUTPUT();
        SCLCLEAR();
    } else {
        SCLINPUT();
    }
}
void TWISetSDA(int level)
{
    if (level == 0) {
        SDACLEAR();
        SDAOUTPUT();
        SDACLEAR();
    } else {
        SDAINPUT();
    }
}

// Reading a line releases it first: 1 high, 0 low.
int TWIGetSCL()
{
    SCLINPUT();
    return SCLSTAT() != 0 ? 1 : 0;
}
int TWIGetSDA()
{
    SDAINPUT();
    return SDASTAT() != 0 ? 1 : 0;
}

// Waits while a device stretches the clock: false after 101 low readings.
bool TWIWaitSCL()
{
    for (unsigned lows = 0;;) {
        if (TWIGetSCL() != 0) {
            return true;
        }
        TWIDelay(1);
        if (++lows == kSclWaitReadings) {
            return false;
        }
    }
}

int TWIStart()
{
    if (TWIGetSCL() == 0) {
        return TWI_BUS_BUSY;
    }
    TWIDelay(1);
    TWISetSDA(1);
    TWIDelay(1);
    TWISetSCL(1);
    TWIDelay(1);
    TWISetSDA(0);
    TWIDelay(20);
    TWISetSCL(0);
    return TWI_OK;
}

int TWIWriteBit(int bit)
{
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    TWISetSDA(bit);
    TWIDelay(1);
    TWISetSCL(1);
    TWIDelay(1);
    const bool high = TWIWaitSCL();
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    return high ? TWI_OK : TWI_CLOCK_TIMEOUT;
}

// The bit is stored only when the clock came back high.
int TWIReadBit(int* bit)
{
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    TWISetSDA(1);
    TWIDelay(1);
    TWISetSCL(1);
    TWIDelay(1);
    if (!TWIWaitSCL()) {
        TWISetSCL(0);
        TWIDelay(1);
        return TWI_CLOCK_TIMEOUT;
    }
    TWIDelay(1);
    *bit = TWIGetSDA();
    TWISetSCL(0);
    TWIDelay(1);
    return TWI_OK;
}

int TWISendAck()
{
    return TWIWriteBit(0);
}
int TWISendNack()
{
    return TWIWriteBit(1);
}

// 0 acknowledged, 1 not acknowledged (SCL is released), 2 clock time-out.
int TWIGetAck()
{
    int bit = 0;
    if (TWIReadBit(&bit) != TWI_OK) {
        return TWI_CLOCK_TIMEOUT;
    }
    if (bit != 0) {
        TWISetSCL(1);
        return 1;
    }
    return TWI_OK;
}

int TWIWriteByte(uint8_t byte)
{
    for (int i = 7; i >= 0; --i) {
        if (TWIWriteBit((byte >> i) & 1) != TWI_OK) {
            return TWI_CLOCK_TIMEOUT;
        }
    }
    return TWI_OK;
}

int TWIReadByte(uint8_t* byte)
{
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
        int bit = 0;
        if (TWIReadBit(&bit) != TWI_OK) {
            return TWI_CLOCK_TIMEOUT;
        }
        value = static_cast<uint8_t>((value << 1) | bit);
    }
    *byte = value;
    return TWI_OK;
}

// A byte out and its acknowledge; a not-acknowledge becomes nack.
int TWISendAcked(uint8_t byte, int nack)
{
    if (TWIWriteByte(byte) != TWI_OK) {
        return TWI_CLOCK_TIMEOUT;
    }
    const int ack = TWIGetAck();
    return ack == 1 ? nack : ack;
}

int TWISendAddrWrite(uint8_t address)
{
    return TWISendAcked(address & ~kReadBit, TWI_ADDRESS_NACK);
}
int TWISendAddrRead(uint8_t address)
{
    return TWISendAcked(address | kReadBit, TWI_ADDRESS_NACK);
}
int TWISendSubByte(uint8_t byte)
{
    return TWISendAcked(byte, TWI_SUBADDRESS_NACK);
}

int TWIStop()
{
    TWIDelay(1);
    TWISetSCL(0);
    TWIDelay(1);
    TWISetSDA(0);
    TWIDelay(1);
    TWISetSCL(1);
    if (!TWIWaitSCL()) {
        return TWI_STOP_TIMEOUT;
    }
    TWIDelay(20);
    TWISetSDA(1);
    if (TWIGetSDA() != 0) {
        return TWI_OK;
    }
    // A device still holds SDA low: clock it until it lets go.
    int sample = 0;
    for (unsigned pulse = 0; pulse < kRecoveryPulses; ++pulse) {
        TWIReadBit(&sample);
        if (sample != 0) {
            TWISetSDA(1);
            TWISetSCL(1);
            return TWI_OK;
        }
    }
    TWIReadBit(&sample);
    TWISetSDA(1);
    TWISetSCL(1);
    return TWI_SDA_STUCK;
}

// Sub-address bytes, most significant first.
int TWISendSubAddress(uint32_t sub, unsigned bytes)
{
    while (bytes-- != 0) {
        const int r = TWISendSubByte(static_cast<uint8_t>(sub >> (8 * bytes)));
        if (r != TWI_OK) {
            return r;
        }
    }
    return TWI_OK;
}

// A failure before the stop ends the transfer without a stop and with the
// count unchanged.
int TWIWriteTransfer(uint8_t address, uint32_t sub, unsigned subBytes, const uint8_t* data, uint16_t* count)
{
    int r = TWIStart();
    if (r == TWI_OK) {
        r = TWISendAddrWrite(address);
    }
    if (r == TWI_OK) {
        r = TWISendSubAddress(sub, subBytes);
    }
    const uint16_t n = *count;
    for (uint16_t i = 0; r == TWI_OK && i < n; ++i) {
        r = TWISendAcked(data[i], TWI_DATA_NACK);
    }
    if (r != TWI_OK) {
        return r;
    }
    *count = n;
    return TWIStop();
}

// A failure in the data phase shows only in the short count.
int TWIReadTransfer(uint8_t address, uint32_t sub, unsigned subBytes, uint8_t* data, uint16_t* count)
{
    int r = TWIStart();
    if (r == TWI_OK && subBytes != 0) {
        r = TWISendAddrWrite(address);
        if (r == TWI_OK) {
            r = TWISendSubAddress(sub, subBytes);
        }
        if (r == TWI_OK) {
            r = TWIStart();
        }
    }
    if (r == TWI_OK) {
        r = TWISendAddrRead(address);
    }
    if (r != TWI_OK) {
        return r;
    }
    const uint16_t n = *count;
    uint16_t stored = 0;
    while (stored < n) {
        uint8_t byte;
        if (TWIReadByte(&byte) != TWI_OK) {
            break;
        }
        data[stored++] = byte;
        if ((stored == n ? TWISendNack() : TWISendAck()) != TWI_OK) {
            break;
        }
    }
    *count = stored;
    return TWIStop();
}

} // namespace

extern "C" {

// Releases SCL, then SDA. A transfer that failed may have left both low: SDA
// rising after SCL is then a stop, which gets the stop's set-up time.
void TWIInit(void)
{
    SCLINPUT();
    TWIDelay(20);
    SDAINPUT();
}

int TWIWrite(uint8_t address, const uint8_t* data, uint16_t* count)
{
    return TWIWriteTransfer(address, 0, 0, data, count);
}
int TWIWriteSub1(uint8_t address, uint8_t sub, const uint8_t* data, uint16_t* count)
{
    return TWIWriteTransfer(address, sub, 1, data, count);
}
int TWIWriteSub2(uint8_t address, uint16_t sub, const uint8_t* data, uint16_t* count)
{
    return TWIWriteTransfer(address, sub, 2, data, count);
}
int TWIWriteSub3(uint8_t address, uint32_t sub, const uint8_t* data, uint16_t* count)
{
    return TWIWriteTransfer(address, sub & 0xFFFFFF, 3, data, count);
}
int TWIRead(uint8_t address, uint8_t* data, uint16_t* count)
{
    return TWIReadTransfer(address, 0, 0, data, count);
}
int TWIReadSub1(uint8_t address, uint8_t sub, uint8_t* data, uint16_t* count)
{
    return TWIReadTransfer(address, sub, 1, data, count);
}
int TWIReadSub2(uint8_t address, uint16_t sub, uint8_t* data, uint16_t* count)
{
    return TWIReadTransfer(address, sub, 2, data, count);
}
int TWIReadSub3(uint8_t address, uint32_t sub, uint8_t* data, uint16_t* count)
{
    return TWIReadTransfer(address, sub & 0xFFFFFF, 3, data, count);
}

} // extern "C"

// ---------------------------------------------------------------------------
// 24LC16 access and the EEPROM parameter store
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kEepromSize = 2048;   // EEPROM addresses 0 to 2047
constexpr uint16_t kEepromPage = 16;     // write page of the 24LC16
constexpr uint16_t kEepromBlock = 256;   // read block: one device-select value
constexpr uint8_t kEepromSelect = 0xA0;  // device-select byte, A >> 8 in bits 2-0
constexpr unsigned kBusyRetries = 10000; // failed page transfers per write call

// Image in a sector (EEpromSector): big-endian header, records, end marker.
constexpr uint16_t kSectorGeneration = 0;
constexpr uint16_t kSectorLength = 2;
constexpr uint16_t kSectorChecksum = 4;
constexpr uint16_t kSectorRecords = 6;
constexpr uint16_t kSectorHeader = 6;
constexpr uint16_t kImageMax = 256; // an image fits in one block of the part
constexpr uint16_t kSector0 = 0;
constexpr uint16_t kSector1 = 1024;
constexpr uint16_t kNoSector = 0xFFFF;
constexpr uint16_t kNoGeneration = 0xFFFF; // erased or invalidated
constexpr uint8_t kErased = 0xFF;

// Record (EEpromParameterRecord): 12-bit identifier and 4-bit data length.
constexpr uint16_t kRecordHeader = 2;
constexpr uint8_t kRecordDataMax = 15;
constexpr uint16_t kEndMarker = 0xFFF; // reads as identifier 0xFFF, length 15
constexpr uint16_t kIdentifierMax = 0xFFE;

constexpr unsigned kRamImage = 1000;

// The store: two RAM images that swap roles on each parameter write.
struct EEpromStore {
    uint8_t image1[kRamImage];
    uint8_t image2[kRamImage];
    uint8_t* current; // what lookups search and a commit writes; null before start-up
    uint8_t* other;   // where a parameter write builds the next image
    uint16_t activeSector;
    uint16_t commitTarget;
};

EEpromStore g_store = {{}, {}, nullptr, nullptr, kNoSector, kNoSector};

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t imageLength(const uint8_t* image)
{
    return get16(image + kSectorLength);
}
uint16_t otherSector(uint16_t sector)
{
    return sector == kSector0 ? kSector1 : kSector0;
}

bool inRange(uint16_t address, uint16_t count)
{
    return address <= kEepromSize && static_cast<uint32_t>(address) + count <= kEepromSize;
}

uint8_t selectByte(uint32_t address)
{
    return static_cast<uint8_t>(kEepromSelect | (address >> 8));
}

// A parameter without data may come without a buffer.
void copyData(uint8_t* to, const uint8_t* from, uint8_t length)
{
    if (length != 0) {
        memcpy(to, from, length);
    }
}

// What a load that failed its check read is no image: the current image is
// left erased, so that lookups find nothing in it and a commit refuses it.
int discardFailedLoad(int result)
{
    memset(g_store.current, kErased, kRamImage);
    return result;
}

} // namespace

extern "C" {

int ReadEEprom_24LC16(uint16_t address, uint8_t* buffer, uint16_t* count)
{
    if (!inRange(address, *count)) {
        return EEPROM_FAILED;
    }
    uint32_t done = 0;
    while (done < *count) {
        const uint32_t a = address + done;
        uint32_t block = kEepromBlock - (a & 0xFF);
        if (block > *count - done) {
            block = *count - done;
        }
        uint16_t n = static_cast<uint16_t>(block);
        const int r = TWIReadSub1(selectByte(a), static_cast<uint8_t>(a), buffer + done, &n);
        if (r != TWI_OK) {
            return r;
        }
        // A block cut short by a clock-stretch time-out goes on from its first
        // unread byte; one that delivered nothing would never end.
        if (n == 0) {
            return TWI_CLOCK_TIMEOUT;
        }
        done += n;
    }
    return TWI_OK;
}

// Pages never cross a 16-byte boundary; a page the busy part does not
// acknowledge is sent again at once.
int WriteEEprom_24LC16(uint16_t address, const uint8_t* buffer, uint16_t* count)
{
    const uint16_t total = *count;
    if (!inRange(address, total)) {
        return EEPROM_FAILED;
    }
    unsigned failures = 0;
    uint16_t written = 0;
    while (written < total) {
        const uint16_t a = static_cast<uint16_t>(address + written);
        uint16_t page = static_cast<uint16_t>(total - written);
        if (page > kEepromPage - (a & (kEepromPage - 1))) {
            page = static_cast<uint16_t>(kEepromPage - (a & (kEepromPage - 1)));
        }
        for (;;) {
            uint16_t n = page;
            const int r = TWIWriteSub1(selectByte(a), static_cast<uint8_t>(a), buffer + written, &n);
            if (r == TWI_OK) {
                break;
            }
            ++failures;
            if (r != TWI_ADDRESS_NACK || failures >= kBusyRetries) {
                *count = written;
                return r;
            }
        }
        written = static_cast<uint16_t>(written + page);
    }
    *count = written;
    return TWI_OK;
}

uint16_t generateChkSum(const uint8_t* image)
{
    uint16_t length = imageLength(image);
    if (length > kRamImage) {
        length = kRamImage;
    }
    uint16_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (i != kSectorChecksum && i != kSectorChecksum + 1) {
            sum = static_cast<uint16_t>(sum + image[i]);
        }
    }
    return static_cast<uint16_t>(0x10000 - sum);
}

int checkChkSum(const uint8_t* image)
{
    const uint16_t sum = static_cast<uint16_t>(0x10000 - generateChkSum(image));
    return static_cast<uint16_t>(sum + get16(image + kSectorChecksum)) == 0 ? 0 : 1;
}

void decodeParam(const uint8_t* header, uint16_t* identifier, uint8_t* length)
{
    *identifier = static_cast<uint16_t>((header[0] << 4) | (header[1] >> 4));
    *length = header[1] & 0x0F;
}

void encodeParam(uint8_t* header, uint16_t identifier, uint8_t length)
{
    header[0] = static_cast<uint8_t>(identifier >> 4);
    header[1] = static_cast<uint8_t>(((identifier & 0x0F) << 4) | (length & 0x0F));
}

// Records are taken only from inside the image's total length: a record
// whose header or data run past it is not found, nor any after it, since the
// RAM image beyond the total length holds what an earlier read left there.
int readEEpromParameter(uint16_t identifier, uint8_t* destination, uint8_t* length)
{
    const uint8_t* image = g_store.current;
    if (image == nullptr) {
        return EEPROM_FAILED;
    }
    const uint16_t total = imageLength(image);
    if (total > kImageMax) {
        return EEPROM_FAILED;
    }
    uint16_t offset = kSectorRecords;
    while (offset + kRecordHeader <= total) {
        uint16_t id;
        uint8_t n;
        decodeParam(image + offset, &id, &n);
        if (id == kEndMarker || offset + kRecordHeader + n > total) {
            return EEPROM_FAILED;
        }
        if (id == identifier) {
            copyData(destination, image + offset + kRecordHeader, n);
            *length = n;
            return TWI_OK;
        }
        offset = static_cast<uint16_t>(offset + kRecordHeader + n);
    }
    return EEPROM_FAILED;
}

// Builds the next image in the other RAM image: every record of the
// identifier replaced, or the record appended; only the RAM images change.
int WriteEEpromParameter(uint16_t identifier, const uint8_t* data, uint8_t length)
{
    if (g_store.current == nullptr) {
        return EEPROM_FULL;
    }
    // The length field has four bits and 0xFFF is the end marker: such a
    // record cannot be stored.
    if (length > kRecordDataMax || identifier > kIdentifierMax) {
        return EEPROM_FAILED;
    }
    const uint8_t* from = g_store.current;
    uint8_t* to = g_store.other;
    memcpy(to, from, kSectorHeader);
    const uint16_t total = imageLength(from);
    if (static_cast<uint32_t>(total) + length + kRecordHeader > kImageMax) {
        return EEPROM_FULL;
    }
    uint16_t in = kSectorRecords;
    uint16_t out = kSectorRecords;
    bool replaced = false;
    // The walk ends at the end marker or at a record that runs past the total
    // length: such a record is no part of the image, as for the lookup.
    while (in + kRecordHeader <= total) {
        uint16_t id;
        uint8_t n;
        decodeParam(from + in, &id, &n);
        if (id == kEndMarker || in + kRecordHeader + n > total) {
            break;
        }
        const uint16_t size = static_cast<uint16_t>(kRecordHeader + (id == identifier ? length : n));
        if (out + size + kRecordHeader > kImageMax) {
            return EEPROM_FULL;
        }
        if (id == identifier) {
            encodeParam(to + out, identifier, length);
            copyData(to + out + kRecordHeader, data, length);
            replaced = true;
        } else {
            memcpy(to + out, from + in, size);
        }
        out = static_cast<uint16_t>(out + size);
        in = static_cast<uint16_t>(in + kRecordHeader + n);
    }
    if (!replaced) {
        if (out + kRecordHeader + length + kRecordHeader > kImageMax) {
            return EEPROM_FULL;
        }
        encodeParam(to + out, identifier, length);
        copyData(to + out + kRecordHeader, data, length);
        out = static_cast<uint16_t>(out + kRecordHeader + length);
    }
    put16(to + out, 0xFFFF);
    out = static_cast<uint16_t>(out + kRecordHeader);

    g_store.other = g_store.current;
    g_store.current = to;
    put16(to + kSectorLength, out);
    put16(to + kSectorChecksum, 0);
    put16(to + kSectorChecksum, generateChkSum(to));
    return TWI_OK;
}

// A length that does not cover the header fails like one above 256, without a
// read: a shorter read would leave the rest of the header, and the checksum
// taken over it, as the RAM image held them before.
int ReadAndCheckSector(uint16_t sector, uint16_t length)
{
    if (g_store.current == nullptr || length > kImageMax || length < kSectorHeader) {
        return EEPROM_FAILED;
    }
    const int r = ReadEEprom_24LC16(sector, g_store.current, &length);
    if (r != TWI_OK) {
        return r;
    }
    return checkChkSum(g_store.current);
}

int cleanSector(uint16_t sector)
{
    static const uint8_t erased[kSectorHeader] = {kErased, kErased, kErased, kErased, kErased, kErased};
    uint16_t n = kSectorHeader;
    return WriteEEprom_24LC16(sector, erased, &n);
}

// A header that cannot be read is never taken as an image: the check then
// fails with the read's code and leaves the part and the store as they were.
int IdentifyValidSector(void)
{
    if (g_store.current == nullptr) {
        return EEPROM_FAILED;
    }
    uint8_t header[2][kSectorHeader];
    const uint16_t sectors[2] = {kSector0, kSector1};
    uint16_t raw[2];
    uint16_t gen[2];
    for (int s = 0; s < 2; ++s) {
        uint16_t n = kSectorHeader;
        const int r = ReadEEprom_24LC16(sectors[s], header[s], &n);
        if (r != TWI_OK) {
            return r;
        }
        raw[s] = get16(header[s] + kSectorGeneration);
        gen[s] = raw[s] == kNoGeneration ? 0 : raw[s];
    }
    if (gen[0] == 0 && gen[1] == 0) {
        memset(g_store.current, kErased, kRamImage);
        return EEPROM_NO_IMAGE;
    }
    const int p = gen[0] != 0 && gen[0] >= gen[1] ? 0 : 1;
    const int q = 1 - p;
    const int rp = ReadAndCheckSector(sectors[p], get16(header[p] + kSectorLength));
    if (rp == TWI_OK) {
        g_store.activeSector = sectors[p];
        g_store.commitTarget = sectors[q];
        if (gen[q] != 0) {
            cleanSector(sectors[q]);
        }
        return TWI_OK;
    }
    if (raw[q] == kNoGeneration) {
        return discardFailedLoad(rp);
    }
    const int rq = ReadAndCheckSector(sectors[q], get16(header[q] + kSectorLength));
    if (rq == TWI_OK) {
        g_store.activeSector = sectors[q];
        g_store.commitTarget = sectors[p];
        cleanSector(sectors[p]);
        return TWI_OK;
    }
    return discardFailedLoad(rq);
}

// The image goes to the commit target, its generation bytes last: until they
// are written the target still reads as no image, so a commit cut short at
// any byte leaves the old image to be loaded. Then the old sector is
// invalidated.
int CommitBuffer(void)
{
    const uint8_t* image = g_store.current;
    if (image == nullptr) {
        return EEPROM_FAILED;
    }
    const uint16_t length = imageLength(image);
    if (length > kImageMax || length < kSectorHeader) {
        return EEPROM_FAILED;
    }
    const uint16_t target = g_store.commitTarget;
    if (target == kNoSector) {
        return EEPROM_FAILED;
    }
    uint16_t n = static_cast<uint16_t>(length - kSectorLength);
    int r = WriteEEprom_24LC16(static_cast<uint16_t>(target + kSectorLength), image + kSectorLength, &n);
    if (r == TWI_OK) {
        n = kSectorLength;
        r = WriteEEprom_24LC16(target, image + kSectorGeneration, &n);
    }
    if (r != TWI_OK) {
        return r;
    }
    g_store.activeSector = target;
    g_store.commitTarget = otherSector(target);
    cleanSector(g_store.commitTarget);
    return TWI_OK;
}

int InitEEpromParameters(void)
{
    g_store.current = g_store.image1;
    g_store.other = g_store.image2;
    g_store.activeSector = kNoSector;
    g_store.commitTarget = kNoSector;
    memset(g_store.image1, kErased, kRamImage);
    memset(g_store.image2, kErased, kRamImage);
    IdentifyValidSector();
    return TWI_OK;
}

int readNetParameter(uint16_t identifier, uint8_t* destination, uint8_t* length)
{
    return readEEpromParameter(identifier, destination, length) == TWI_OK ? 0 : 1;
}

} // extern "C"

// ---------------------------------------------------------------------------
// The device "TwiDev0"
// ---------------------------------------------------------------------------

KERNEL_NAMED_REGION(twibuf0, rwec, _twibuf0, 4096);

namespace {

constexpr Value kTwiBufSize = 4096;
constexpr uint32_t kTwiControllerBase = 0xFFF88000; // the TWI controller, never touched
constexpr uint16_t kRequestTag = 100;
constexpr uint32_t kLineMask = kSda | kScl;
constexpr Error kRejected = 1;

static_assert(sizeof(TwiRequest) == 12, "TwiRequest is a 12-byte record");

struct TwiDevice {
    IODeviceVectorStruct vector; // first: the kernel hands the record back as the vector
    // Descriptor.
    Value number;
    const char* name;
    const char* interruptName;
    uint32_t base;
    TwiRequest request; // the fields of the last request
    uint8_t* data;      // "_twibuf0" through the uncached alias
    Value readCount;
    Value writeCount;
    Value status;
};

TwiDevice g_twi;

// Kinds 1 and 4: an I2C transfer with 0 to 3 sub-address bytes. A longer
// sub-address or a count beyond "_twibuf0" moves nothing and fails.
int twiTransfer(bool write)
{
    TwiRequest& q = g_twi.request;
    if (q.subLength > 3 || q.count > kTwiBufSize) {
        return EEPROM_FAILED;
    }
    const uint8_t address = static_cast<uint8_t>(q.slave << 1);
    uint8_t* data = g_twi.data;
    switch (q.subLength) {
    case 0:
        return write ? TWIWrite(address, data, &q.count) : TWIRead(address, data, &q.count);
    case 1:
        return write ? TWIWriteSub1(address, static_cast<uint8_t>(q.address), data, &q.count)
                     : TWIReadSub1(address, static_cast<uint8_t>(q.address), data, &q.count);
    case 2:
        return write ? TWIWriteSub2(address, static_cast<uint16_t>(q.address), data, &q.count)
                     : TWIReadSub2(address, static_cast<uint16_t>(q.address), data, &q.count);
    default:
        return write ? TWIWriteSub3(address, q.address, data, &q.count)
                     : TWIReadSub3(address, q.address, data, &q.count);
    }
}

int twiParameterRead()
{
    TwiRequest& q = g_twi.request;
    uint8_t length = static_cast<uint8_t>(q.count);
    const int r = readEEpromParameter(static_cast<uint16_t>(q.address), g_twi.data, &length);
    if (r == TWI_OK) {
        q.count = static_cast<uint16_t>((q.count & 0xFF00) | length);
    }
    return r;
}

} // namespace

extern "C" {

Error twiCreate(IODeviceVector)
{
    return Success;
}

Error twiReadStatus(IODeviceVector, Value, Address, Value)
{
    return Success;
}

Error twiReadRegister(IODeviceVector, Value reg, Value* value)
{
    switch (reg) {
    case TWI_REG_CHECK: {
        const int r = IdentifyValidSector();
        *value = r == TWI_OK ? TWI_ST_CHECK_LOADED : r == EEPROM_NO_IMAGE ? TWI_ST_CHECK_EMPTY : TWI_ST_FAILED;
        return Success;
    }
    case TWI_REG_READ_COUNT:
        *value = g_twi.readCount;
        g_twi.readCount = 0;
        return Success;
    case TWI_REG_WRITE_COUNT:
        *value = g_twi.writeCount;
        g_twi.writeCount = 0;
        return Success;
    case TWI_REG_STATUS:
        *value = g_twi.status;
        return Success;
    case TWI_REG_LINES:
        // The lines as they are, without releasing them.
        *value = read32(kPiob + PIO_PDSR) & kLineMask;
        return Success;
    default:
        return kRejected;
    }
}

Error twiWriteRegister(IODeviceVector device, Value reg, Value)
{
    switch (reg) {
    case TWI_REG_BUS_RESET:
        TWIInit();
        return Success;
    case TWI_REG_SET_STATUS:
        g_twi.status = TWI_ST_SET;
        INTERRUPT_IODeviceNotifyTask(device);
        return Success;
    default:
        return reg < TWI_REGISTERS ? Success : kRejected;
    }
}

Error twiWriteStatus(IODeviceVector device, Value kind, Address buffer, Value length)
{
    memcpy(&g_twi.request, reinterpret_cast<const void*>(static_cast<uintptr_t>(buffer)),
           length < sizeof(TwiRequest) ? length : sizeof(TwiRequest));
    TwiRequest& q = g_twi.request;
    const uint16_t eepromAddress = static_cast<uint16_t>(q.address);
    int r;
    switch (kind) {
    case TWI_KIND_I2C_READ:
        g_twi.status = TWI_ST_I2C_READ;
        g_twi.readCount = 0;
        r = twiTransfer(false);
        g_twi.readCount = q.count;
        break;
    case TWI_KIND_EEPROM_READ:
        g_twi.status = TWI_ST_EEPROM_READ;
        g_twi.readCount = 0;
        r = ReadEEprom_24LC16(eepromAddress, g_twi.data, &q.count);
        g_twi.readCount = q.count;
        break;
    case TWI_KIND_PARAMETER_READ:
        g_twi.status = TWI_ST_PARAMETER_READ;
        g_twi.readCount = 0;
        r = twiParameterRead();
        g_twi.readCount = q.count;
        break;
    case TWI_KIND_I2C_WRITE:
        g_twi.status = TWI_ST_I2C_WRITE;
        r = twiTransfer(true);
        g_twi.writeCount = q.count;
        break;
    case TWI_KIND_EEPROM_WRITE:
        g_twi.status = TWI_ST_EEPROM_WRITE;
        r = WriteEEprom_24LC16(eepromAddress, g_twi.data, &q.count);
        g_twi.writeCount = q.count;
        break;
    case TWI_KIND_PARAMETER_WRITE:
        g_twi.status = TWI_ST_PARAMETER_WRITE;
        r = WriteEEpromParameter(eepromAddress, g_twi.data, static_cast<uint8_t>(q.count));
        g_twi.writeCount = q.count;
        break;
    case TWI_KIND_COMMIT:
        g_twi.status = TWI_ST_COMMIT;
        r = CommitBuffer();
        break;
    default:
        INTERRUPT_IODeviceNotifyTask(device);
        return Success;
    }
    updateStatus(kind, r);
    INTERRUPT_IODeviceNotifyTask(device);
    return Success;
}

void updateStatus(Value kind, int result)
{
    static const Value done[] = {
        TWI_ST_NONE,                 // (kind 0)
        TWI_ST_I2C_READ_DONE,        // 1
        TWI_ST_EEPROM_READ_DONE,     // 2
        TWI_ST_PARAMETER_READ_DONE,  // 3
        TWI_ST_I2C_WRITE_DONE,       // 4
        TWI_ST_EEPROM_WRITE_DONE,    // 5
        TWI_ST_PARAMETER_WRITE_DONE, // 6
        TWI_ST_NONE,                 // (kind 7)
        TWI_ST_COMMIT,               // 8
    };
    static const Value failed[] = {
        TWI_ST_NONE,            // (0)
        TWI_ST_FAILED,          // 1
        TWI_ST_CLOCK_TIMEOUT,   // 2
        TWI_ST_BUS_BUSY,        // 3
        TWI_ST_STOP_TIMEOUT,    // 4
        TWI_ST_ADDRESS_NACK,    // 5
        TWI_ST_SUBADDRESS_NACK, // 6
        TWI_ST_DATA_NACK,       // 7
        TWI_ST_FULL,            // 8
    };
    if (result == TWI_OK) {
        if (kind < sizeof done / sizeof done[0] && done[kind] != TWI_ST_NONE) {
            g_twi.status = done[kind];
        }
    } else if (result > 0 && static_cast<unsigned>(result) < sizeof failed / sizeof failed[0]) {
        g_twi.status = failed[result];
    }
}

Value dev_at91sam926x_twi_init(Value deviceNumber)
{
    g_twi.data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bus_address(twibuf0) + kUncachedAliasOffset));
    g_twi.number = deviceNumber;
    g_twi.name = "TwiDev0";
    g_twi.interruptName = "TwiDev0 Interrupt";
    g_twi.base = kTwiControllerBase;
    g_twi.request = TwiRequest{kRequestTag, 0, 0, 0, 0, 0};
    g_twi.readCount = 0;
    g_twi.writeCount = 0;
    g_twi.status = TWI_ST_NONE;

    TWIInit();

    memset(&g_twi.vector, 0, sizeof g_twi.vector);
    g_twi.vector.Open = twiCreate;
    g_twi.vector.ReadRegister = twiReadRegister;
    g_twi.vector.WriteRegister = twiWriteRegister;
    g_twi.vector.ReadStatus = twiReadStatus;
    g_twi.vector.WriteStatus = twiWriteStatus;
    g_twi.vector.Name = g_twi.name;
    if (RegisterIODeviceVector(&g_twi.vector, g_twi.name) != Success) {
        return 1;
    }
    InitEEpromParameters();
    return 0;
}

} // extern "C"
