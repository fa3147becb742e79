// RDM request handling (ANSI E1.20): at the end of an RDM frame the port's
// interrupt handler decodes the request header, tests the destination and the
// checksum, counts the request, answers DISC_UNIQUE_BRANCH from the discovery
// answer kept ready, and hands every other request for the luminaire to the
// application through the shared region: event 4 for its own UID (with the
// turnaround wait already running), event 6 for a broadcast. The ACK_TIMER
// answer for a request left unanswered is composed here as well.
#include <string.h>

#include "at91sam9263_pdc.h"
#include "at91sam9263_usart.h"
#include "at91sam926x_dmx_access.h"
#include "at91sam926x_dmx_rdm.h"
#include "hw.h"
#include "kernel/dma.h"
#include "kernel/interrupt.h"
#include "kernel/iodevice.h"

using namespace at91;

uint8_t g_rdmDiscoveryAnswer[kRdmDiscoveryMemoryBytes] KERNEL_DMA_MEMORY;

namespace {

// The last request decoded on any port.
RdmHeader g_rdmHeader;

constexpr uint8_t kDiscoveryPreamble = 0xFE;
constexpr Value kDiscoveryPreambleBytes = 7;
constexpr uint8_t kDiscoverySeparator = 0xAA;
constexpr Value kDiscoveryUid = 8; // first encoded UID byte
constexpr uint8_t kEncodeHigh = 0xAA;
constexpr uint8_t kEncodeLow = 0x55;

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
Value be32(const uint8_t* p)
{
    return (Value{p[0]} << 24) | (Value{p[1]} << 16) | (Value{p[2]} << 8) | p[3];
}
void putBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putBe32(uint8_t* p, Value v)
{
    putBe16(p, static_cast<uint16_t>(v >> 16));
    putBe16(p + 2, static_cast<uint16_t>(v));
}

// A byte of the discovery answer goes out as two, so that no encoded byte
// looks like the preamble.
uint8_t* encodeDiscoveryByte(uint8_t* p, uint8_t b)
{
    p[0] = static_cast<uint8_t>(b | kEncodeHigh);
    p[1] = static_cast<uint8_t>(b | kEncodeLow);
    return p + 2;
}

} // namespace

void handleRdmHeaderEnd(DmxDevice* dev)
{
    usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
    if ((read32(dev->usart + US_IMR) & US_TIMEOUT) != 0) {
        // The frame filled the buffer and is still going on: its time-out
        // would end the same request a second time.
        usartWrite(dev, US_IDR, US_TIMEOUT);
        usartWrite(dev, US_RTOR, 0);
        usartWrite(dev, US_CR, US_STTTO);
    }
    ASP_FlushCaches(bus_address(dev->rxBuffer), kDmxBufferSize);
    decodeRdmHeader(dev->rxBuffer);
    const Value destination = validateUidPacketDestination(dev, &g_rdmHeader);
    if (destination == kRdmNotForUs) {
        pdcWrite(dev, PERIPH_PTCR, PERIPH_RXTDIS | PERIPH_TXTDIS);
        usartWrite(dev, US_IDR, US_ENDRX | US_RXBUFF);
        dev->subState = kDmxSubWaitBreak;
        return;
    }
    decodeRdmPacket(dev, destination);
}

void decodeRdmHeader(const uint8_t* frame)
{
    RdmHeader& h = g_rdmHeader;
    h.startCode = frame[0];
    h.subStartCode = frame[kRdmSubStartCode];
    h.messageLength = frame[kRdmMessageLength];
    h.destinationManufacturerId = be16(frame + kRdmDestinationUid);
    h.destinationDeviceId = be32(frame + kRdmDestinationUid + 2);
    h.sourceManufacturerId = be16(frame + kRdmSourceUid);
    h.sourceDeviceId = be32(frame + kRdmSourceUid + 2);
    h.transactionNumber = frame[kRdmTransactionNumber];
    h.portId = frame[kRdmPortId];
    h.messageCount = frame[kRdmMessageCount];
    h.subDevice = be16(frame + kRdmSubDevice);
    h.commandClass = frame[kRdmCommandClass];
    h.parameterId = be16(frame + kRdmParameterId);
    h.parameterDataLength = frame[kRdmParameterDataLength];
    h.parameterData = frame + kRdmParameterData;
    // The message length is a byte: the checksum lies at most at bytes 255-256.
    h.checksum = be16(frame + h.messageLength);
}

uint16_t calculateRdmCrc(const uint8_t* bytes, Value length)
{
    uint16_t sum = 0;
    for (Value i = 0; i < length; ++i) {
        sum = static_cast<uint16_t>(sum + bytes[i]);
    }
    return sum;
}

Value validateRdmCrc(const uint8_t* frame)
{
    return calculateRdmCrc(frame, g_rdmHeader.messageLength) == g_rdmHeader.checksum ? 1 : 0;
}

Value validateUidPacketDestination(const DmxDevice* dev, const RdmHeader* header)
{
    if (header->destinationDeviceId == dev->rdmDeviceId) {
        return header->destinationManufacturerId == dev->rdmManufacturerId ? kRdmForOurUid : kRdmNotForUs;
    }
    if (header->destinationDeviceId == kRdmAllDevices && (header->destinationManufacturerId == dev->rdmManufacturerId ||
                                                          header->destinationManufacturerId == kRdmAllManufacturers)) {
        return kRdmBroadcast;
    }
    return kRdmNotForUs;
}

void decodeRdmPacket(DmxDevice* dev, Value destination)
{
    if (validateRdmCrc(dev->rxBuffer) == 0) {
        ++dev->rdmChecksumErrors;
        return; // dropped; the next break re-arms reception
    }
    ++dev->rdmPackets;
    RdmHeader& h = g_rdmHeader;
    if (h.commandClass == kRdmDiscoveryCommand && h.parameterId == kRdmDiscUniqueBranch) {
        if (dev->rdmMuted == 0 &&
            validateDiscoveryBounds(h.parameterData, dev->rdmManufacturerId, dev->rdmDeviceId) == kRdmWithinBounds) {
            transmitDiscoveryResponce(dev);
        }
        return;
    }
    if (destination == kRdmForOurUid) {
        dev->event = kDmxEventRdmRequest;
        dev->mode = kDmxModeTransmit;
        // The application's time for its answer counts from here.
        transmitWaitVas(dev);
        dev->ackTimerSent = 0;
    } else {
        dev->event = kDmxEventRdmBroadcast; // no answer is expected
    }
    memcpy(dev->sharedBuffer + kDmxSharedRdmData, h.parameterData, h.parameterDataLength);
    h.parameterData = nullptr;
    memcpy(dev->sharedBuffer + kDmxSharedRdmHeader, &h, sizeof h);
    INTERRUPT_IODeviceNotifyTask(&dev->vector);
}

Value validateDiscoveryBounds(const uint8_t* bounds, uint16_t manufacturerId, Value deviceId)
{
    const uint16_t lowerManufacturer = be16(bounds);
    const Value lowerDevice = be32(bounds + 2);
    const uint16_t upperManufacturer = be16(bounds + 6);
    const Value upperDevice = be32(bounds + 8);
    // Each part of the UID is compared by itself.
    if (lowerManufacturer <= manufacturerId && manufacturerId <= upperManufacturer && lowerDevice <= deviceId &&
        deviceId <= upperDevice) {
        return kRdmWithinBounds;
    }
    return 0;
}

void initializeDiscoveryResponce(uint16_t manufacturerId, Value deviceId)
{
    uint8_t* const answer = g_rdmDiscoveryAnswer;
    memset(answer, kDiscoveryPreamble, kDiscoveryPreambleBytes);
    answer[kDiscoveryPreambleBytes] = kDiscoverySeparator;
    uint8_t uid[6];
    putBe16(uid, manufacturerId);
    putBe32(uid + 2, deviceId);
    uint8_t* p = answer + kDiscoveryUid;
    for (uint8_t b : uid) {
        p = encodeDiscoveryByte(p, b);
    }
    const uint16_t sum = calculateRdmCrc(answer + kDiscoveryUid, 2 * sizeof uid);
    p = encodeDiscoveryByte(p, static_cast<uint8_t>(sum >> 8));
    encodeDiscoveryByte(p, static_cast<uint8_t>(sum));
    ASP_FlushCaches(bus_address(answer), kRdmDiscoveryMemoryBytes);
}

// E1.20 knows ACK_TIMER only as the answer to a GET or SET that cannot be
// served in time; a discovery request, or one of a class E1.20 does not
// define, gets none.
bool rdmRequestTakesAckTimer(void)
{
    return g_rdmHeader.commandClass == kRdmGetCommand || g_rdmHeader.commandClass == kRdmSetCommand;
}

void generateTimedNack(DmxDevice* dev)
{
    const RdmHeader& h = g_rdmHeader;
    uint8_t* const a = dev->txBuffer;
    dev->txFrame = a;
    a[0] = h.startCode;
    a[kRdmSubStartCode] = h.subStartCode;
    a[kRdmMessageLength] = kRdmAckTimerMessageLength;
    putBe16(a + kRdmDestinationUid, h.sourceManufacturerId);
    putBe32(a + kRdmDestinationUid + 2, h.sourceDeviceId);
    putBe16(a + kRdmSourceUid, h.destinationManufacturerId);
    putBe32(a + kRdmSourceUid + 2, h.destinationDeviceId);
    a[kRdmTransactionNumber] = h.transactionNumber;
    a[kRdmPortId] = kRdmResponseAckTimer;
    a[kRdmMessageCount] = h.messageCount;
    putBe16(a + kRdmSubDevice, h.subDevice);
    a[kRdmCommandClass] = h.commandClass == kRdmGetCommand ? kRdmGetCommandResponse : kRdmSetCommandResponse;
    putBe16(a + kRdmParameterId, h.parameterId);
    a[kRdmParameterDataLength] = 2;
    putBe16(a + kRdmParameterData, kRdmAckTimerDelay);
    putBe16(a + kRdmAckTimerMessageLength, calculateRdmCrc(a, kRdmAckTimerMessageLength));
    dev->txLength = kRdmAckTimerBytes;
    ASP_FlushCaches(bus_address(a), kRdmAckTimerBytes);
}
