// The serial device framework over a recording driver: creation and
// registration, the buffer rings and their limits, completion of received and
// sent bytes, the reset of the rings, the character output and input, the
// mode changes of the IODevice buffer operations, and the registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/interrupt.h"
#include "kernel/serial.h"
#include "platform/host/harness.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/registry.h"

namespace {

struct Post {
    bool receive;
    Value count;
    Value length;
    Value kind;
    unsigned char first;
};

// A driver that keeps the rings and records what the framework asks of it.
struct FakePort {
    SerialDevice device;
    SerialBufferRing receive;
    SerialBufferRing transmit;
    std::vector<Post> posts;
    std::vector<Value> resets;
    std::vector<SerialSettings> set;
    SerialSettings settings;
    Error get_answer;
};
FakePort g_port;

Post post_of(bool receive, Buffer* r, Value n, Value kind)
{
    const unsigned char first = n != 0 && r[0].TheAddress != 0 ? *reinterpret_cast<unsigned char*>(r[0].TheAddress) : 0;
    return Post{receive, n, n != 0 ? r[0].Length : 0, kind, first};
}
Error fake_post_receive(SerialDevice*, Buffer* r, Value n, Value kind, Value arg)
{
    g_port.posts.push_back(post_of(true, r, n, kind));
    return SerialBufferPostBuffers(&g_port.receive, r, n, kind, arg);
}
Error fake_post_transmit(SerialDevice*, Buffer* r, Value n, Value kind, Value arg)
{
    g_port.posts.push_back(post_of(false, r, n, kind));
    return SerialBufferPostBuffers(&g_port.transmit, r, n, kind, arg);
}
Error fake_get(SerialDevice*, SerialSettings* s)
{
    *s = g_port.settings;
    return g_port.get_answer;
}
Error fake_set(SerialDevice*, const SerialSettings* s)
{
    g_port.set.push_back(*s);
    return Success;
}
Error fake_poll(SerialDevice*)
{
    return Success;
}
Error fake_reset(SerialDevice* d, Value which)
{
    g_port.resets.push_back(which);
    return SerialBufferHandleReset(d, &g_port.receive, &g_port.transmit, which);
}

SerialDriverTable fake_table()
{
    SerialDriverTable t{};
    t.version = 1;
    t.PostReceive = fake_post_receive;
    t.PostTransmit = fake_post_transmit;
    t.GetSettings = fake_get;
    t.SetSettings = fake_set;
    t.Poll = fake_poll;
    t.Reset = fake_reset;
    t.cacheMaintenance = 1;
    return t;
}

Buffer record(void* data, Value length, Value type = DataBuffer)
{
    return Buffer{type, static_cast<Address>(reinterpret_cast<uintptr_t>(data)), length, 0};
}

class SerialFramework : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::power_on();
        g_port = FakePort{};
        g_port.settings = SerialSettings{115200, 8, SerialStopBits1, SerialParityNone};
        const SerialDriverTable table = fake_table();
        ASSERT_EQ(Success, SerialDeviceInit(&g_port.device, &table, 2, "TEST"));
        g_port.posts.clear();
    }

    IODeviceVector device() { return &g_port.device.device; }
    bool notified() { return platform::find_iodevice("SerialDev2")->notified; }
    void clear_notified() { platform::find_iodevice("SerialDev2")->notified = false; }
};

TEST(SerialFrameworkInit, RegistersTheDeviceAndPostsOneOneByteReceiveBuffer)
{
    platform::power_on();
    g_port = FakePort{};
    const SerialDriverTable table = fake_table();
    ASSERT_EQ(Success, SerialDeviceInit(&g_port.device, &table, 2, "TEST"));
    EXPECT_EQ(std::vector<std::string>{"SerialDev2"}, platform::registered_iodevices());
    EXPECT_STREQ("SerialDev2", g_port.device.device.Name);
    EXPECT_EQ(1u, g_port.device.device.RequiresReset); // not I/O coherent
    ASSERT_EQ(1u, g_port.posts.size());
    EXPECT_TRUE(g_port.posts[0].receive);
    EXPECT_EQ(1u, g_port.posts[0].count);
    EXPECT_EQ(1u, g_port.posts[0].length);
    EXPECT_EQ(SerialBuffersCharacter, g_port.posts[0].kind);
    // The framework's own byte is cleaned from the caches before the driver gets it.
    const Address byte = static_cast<Address>(reinterpret_cast<uintptr_t>(&g_port.device.inputByte));
    ASSERT_FALSE(platform::cache_flushes().empty());
    EXPECT_EQ(byte, platform::cache_flushes().back().address);
    EXPECT_EQ(1u, platform::cache_flushes().back().length);

    // Tables the framework cannot work with are refused before anything is set up.
    FakePort other{};
    SerialDriverTable v2 = fake_table();
    v2.version = 2;
    SerialDriverTable no_reset = fake_table();
    no_reset.Reset = nullptr;
    EXPECT_EQ(IllegalObject, SerialDeviceInit(&other.device, &v2, 3, "X"));
    EXPECT_EQ(IllegalObject, SerialDeviceInit(&other.device, &no_reset, 3, "X"));
    EXPECT_EQ(nullptr, platform::find_iodevice("SerialDev3"));

    // A second creation of the port leaves the first as it is.
    const Value posted = g_port.device.inputPosted;
    EXPECT_EQ(ObjectAlreadyRegistered, SerialDeviceInit(&g_port.device, &table, 2, "TEST"));
    EXPECT_EQ(posted, g_port.device.inputPosted);
    EXPECT_EQ(1u, g_port.posts.size());
}

TEST_F(SerialFramework, RingHoldsThirtyTwoOutstandingRecordsAndRefusesMore)
{
    SerialBufferRing ring{};
    unsigned char bytes[40] = {};
    Buffer records[40];
    for (int i = 0; i < 40; ++i) {
        records[i] = record(&bytes[i], 1, DataBuffer | LastBuffer);
    }
    for (int i = 0; i < 31; ++i) {
        ASSERT_EQ(Success, SerialBufferPostBuffers(&ring, &records[i], 1, SerialBuffersClient, 0));
    }
    // A list that does not fit is not queued in part.
    EXPECT_EQ(TooManyOutstandingRequests, SerialBufferPostBuffers(&ring, &records[31], 2, SerialBuffersClient, 0));
    EXPECT_EQ(31u, ring.tail - ring.head);
    EXPECT_EQ(Success, SerialBufferPostBuffers(&ring, &records[31], 1, SerialBuffersClient, 0));
    EXPECT_EQ(TooManyOutstandingRequests, SerialBufferPostBuffers(&ring, &records[32], 1, SerialBuffersClient, 0));
    EXPECT_EQ(32u, ring.tail - ring.head);

    // Records without bytes or without an address never get into a ring.
    SerialBufferRing empty{};
    Buffer bad[2] = {record(&bytes[0], 1), record(&bytes[1], 0, LastBuffer)};
    EXPECT_EQ(IllegalLength, SerialBufferPostBuffers(&empty, bad, 2, SerialBuffersClient, 0));
    bad[1] = Buffer{LastBuffer, 0, 1, 0};
    EXPECT_EQ(IllegalAddress, SerialBufferPostBuffers(&empty, bad, 2, SerialBuffersClient, 0));
    EXPECT_EQ(0u, empty.tail);
}

TEST_F(SerialFramework, ReceivedBytesFillTheOldestBuffersAndCompleteThem)
{
    g_port.receive = SerialBufferRing{};
    char a[3] = {}, b[4] = {};
    Buffer list[2] = {record(a, 3), record(b, 4, DataBuffer | LastBuffer)};
    list[0].Transferred = 99; // whatever the client left there
    ASSERT_EQ(Success, SerialBufferPostBuffers(&g_port.receive, list, 2, SerialBuffersClient, 5));
    clear_notified();

    const unsigned char hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(Success, SerialBufferBytesReceived(&g_port.device, &g_port.receive, hello, 5));
    EXPECT_EQ(0, std::memcmp(a, "hel", 3));
    EXPECT_EQ(0, std::memcmp(b, "lo", 2));
    EXPECT_EQ(3u, list[0].Transferred); // completed, the client learns its count
    EXPECT_EQ(0u, list[1].Transferred); // still filling
    Buffer* current = nullptr;
    ASSERT_EQ(Success, SerialBufferCurrentBuffer(&g_port.receive, &current));
    EXPECT_EQ(2u, current->Transferred);
    SerialNotifyTask(&g_port.device);
    EXPECT_TRUE(notified());

    // More than one report may carry is refused whole.
    unsigned char many[129];
    std::memset(many, 'x', sizeof many);
    EXPECT_EQ(IllegalLength, SerialBufferBytesReceived(&g_port.device, &g_port.receive, many, 129));
    EXPECT_EQ(2u, current->Transferred);
    EXPECT_EQ(Success, SerialBufferBytesReceived(&g_port.device, &g_port.receive, many, 2));
    EXPECT_EQ(4u, list[1].Transferred);
    EXPECT_EQ(0, std::memcmp(b, "loxx", 4));

    // With nothing posted the bytes are dropped.
    EXPECT_EQ(1u, SerialBufferBytesReceived(&g_port.device, &g_port.receive, hello, 1));
    EXPECT_EQ(1u, SerialBufferCurrentBuffer(&g_port.receive, &current));
}

TEST_F(SerialFramework, SentBytesCompleteTheOldestBuffersInTurn)
{
    char text[] = "abcdef";
    Buffer list[2] = {record(text, 2), record(text + 2, 4, DataBuffer | LastBuffer)};
    ASSERT_EQ(Success, SerialBufferPostBuffers(&g_port.transmit, list, 2, SerialBuffersClient, 0));
    Buffer* current = nullptr;
    ASSERT_EQ(Success, SerialBufferCurrentBuffer(&g_port.transmit, &current));
    EXPECT_EQ(list[0].TheAddress, current->TheAddress);

    EXPECT_EQ(Success, SerialBufferBytesSent(&g_port.device, &g_port.transmit, 3));
    EXPECT_EQ(2u, list[0].Transferred);
    ASSERT_EQ(Success, SerialBufferCurrentBuffer(&g_port.transmit, &current));
    EXPECT_EQ(list[1].TheAddress, current->TheAddress);
    EXPECT_EQ(1u, current->Transferred);
    // Bytes beyond what is outstanding count for nothing.
    EXPECT_EQ(Success, SerialBufferBytesSent(&g_port.device, &g_port.transmit, 10));
    EXPECT_EQ(4u, list[1].Transferred);
    EXPECT_EQ(1u, SerialBufferCurrentBuffer(&g_port.transmit, &current));
}

TEST_F(SerialFramework, ResetFailsTheSelectedRingsAndNotifies)
{
    g_port.receive = SerialBufferRing{};
    char in[4] = {}, out[4] = "xyz";
    Buffer rx = record(in, 4, DataBuffer | LastBuffer);
    Buffer tx = record(out, 3, DataBuffer | LastBuffer);
    ASSERT_EQ(Success, SerialBufferPostBuffers(&g_port.receive, &rx, 1, SerialBuffersClient, 0));
    ASSERT_EQ(Success, SerialBufferPostBuffers(&g_port.transmit, &tx, 1, SerialBuffersClient, 0));
    const unsigned char ab[] = {'a', 'b'};
    ASSERT_EQ(Success, SerialBufferBytesReceived(&g_port.device, &g_port.receive, ab, 2));
    clear_notified();

    EXPECT_EQ(Success, SerialBufferHandleReset(&g_port.device, &g_port.receive, &g_port.transmit, SerialResetReceive));
    EXPECT_EQ(2u, rx.Transferred); // failed with what it had
    EXPECT_EQ(g_port.receive.head, g_port.receive.tail);
    EXPECT_EQ(1u, g_port.transmit.tail - g_port.transmit.head);
    EXPECT_TRUE(notified());

    EXPECT_EQ(Success, SerialBufferHandleReset(&g_port.device, &g_port.receive, &g_port.transmit,
                                               SerialResetReceive | SerialResetTransmit));
    EXPECT_EQ(g_port.transmit.head, g_port.transmit.tail);
    EXPECT_EQ(0u, tx.Transferred);
}

TEST_F(SerialFramework, EveryOutputCharacterIsOneOneByteTransmitBuffer)
{
    EXPECT_EQ(3u, SerialWriteCharacters(&g_port.device, "abc", 3));
    // One in flight; each completion sends the next.
    ASSERT_EQ(1u, g_port.posts.size());
    for (char c : std::string("abc")) {
        ASSERT_FALSE(g_port.posts.empty());
        const Post p = g_port.posts.back();
        EXPECT_FALSE(p.receive);
        EXPECT_EQ(1u, p.count);
        EXPECT_EQ(1u, p.length);
        EXPECT_EQ(SerialBuffersCharacter, p.kind);
        EXPECT_EQ(static_cast<unsigned char>(c), p.first);
        const Address byte = static_cast<Address>(reinterpret_cast<uintptr_t>(&g_port.device.outputByte));
        EXPECT_EQ(byte, platform::cache_flushes().back().address);
        ASSERT_EQ(Success, SerialBufferBytesSent(&g_port.device, &g_port.transmit, 1));
    }
    EXPECT_EQ(3u, g_port.posts.size());
    EXPECT_EQ(g_port.transmit.head, g_port.transmit.tail);

    // Outside a task the queue takes what fits and the rest is dropped.
    std::string lots(kSerialOutputQueue + 10, 'z');
    EXPECT_EQ(kSerialOutputQueue, SerialWriteCharacters(&g_port.device, lots.c_str(), lots.size()));
    EXPECT_EQ(10u, g_port.device.outputDropped);
}

TEST_F(SerialFramework, ReceivedCharactersAreKeptForTheCharacterInput)
{
    const unsigned char xy[] = {'x', 'y'};
    EXPECT_EQ(Success, SerialBufferBytesReceived(&g_port.device, &g_port.receive, xy, 2));
    // Each byte completed the posted buffer, which was posted again at once.
    ASSERT_EQ(2u, g_port.posts.size());
    EXPECT_TRUE(g_port.posts[0].receive && g_port.posts[1].receive);
    EXPECT_EQ(1u, g_port.receive.tail - g_port.receive.head);
    char text[4] = {};
    EXPECT_EQ(2u, SerialReadCharacters(&g_port.device, text, sizeof text));
    EXPECT_STREQ("xy", text);
    EXPECT_EQ(0u, SerialReadCharacters(&g_port.device, text, sizeof text));
}

TEST_F(SerialFramework, ClientListsTakeTheirSideIntoBufferModeAndBack)
{
    char a[4], b[4];
    Buffer list[2] = {record(a, 4), record(b, 4, DataBuffer | LastBuffer)};
    EXPECT_EQ(Success, device()->ReadBuffers(device(), 0, 7, list));
    // The receive side was reset (the framework's own buffer failed), then the list posted.
    EXPECT_EQ(std::vector<Value>{SerialResetReceive}, g_port.resets);
    ASSERT_EQ(1u, g_port.posts.size());
    EXPECT_EQ(2u, g_port.posts[0].count);
    EXPECT_EQ(SerialBuffersClient, g_port.posts[0].kind);
    EXPECT_EQ(list[0].TheAddress, g_port.receive.records[g_port.receive.head % 32].record.TheAddress);
    EXPECT_EQ(7u, g_port.receive.records[g_port.receive.head % 32].argument);
    // A second list only queues.
    EXPECT_EQ(Success, device()->ReadBuffers(device(), 0, 8, list));
    EXPECT_EQ(1u, g_port.resets.size());

    // Character output returns the transmit side only if it left it.
    EXPECT_EQ(Success,
              device()->WriteBuffer(device(), 0, 0, static_cast<Address>(reinterpret_cast<uintptr_t>("k")), 1));
    EXPECT_EQ(1u, g_port.resets.size());

    // A list without its last record within a ring's length, or with an empty record.
    Buffer endless[33];
    for (Buffer& r : endless) {
        r = record(a, 1);
    }
    EXPECT_EQ(TooManyBuffers, device()->WriteBuffers(device(), 0, 0, endless));
    Buffer empty = record(a, 0, LastBuffer);
    EXPECT_EQ(IllegalLength, device()->WriteBuffers(device(), 0, 0, &empty));
    EXPECT_EQ(1u, g_port.resets.size());

    // The device's reset fails everything and goes back to character mode on both sides.
    g_port.posts.clear();
    EXPECT_EQ(Success, device()->Reset(device()));
    EXPECT_EQ(SerialResetReceive | SerialResetTransmit, g_port.resets.back());
    EXPECT_EQ(g_port.transmit.head, g_port.transmit.tail);
    ASSERT_EQ(1u, g_port.posts.size());
    EXPECT_TRUE(g_port.posts[0].receive);
    EXPECT_EQ(SerialBuffersCharacter, g_port.posts[0].kind);
}

TEST_F(SerialFramework, LineSettingsRegistersGoThroughTheDriver)
{
    g_port.settings = SerialSettings{57600, 7, SerialStopBits2, SerialParityOdd};
    struct Case {
        Value reg;
        Value expected;
    } reads[] = {{35, 7}, {36, 2}, {37, 1}, {38, 57600}};
    for (const Case& c : reads) {
        Value v = 0;
        EXPECT_EQ(Success, device()->ReadRegister(device(), c.reg, &v)) << c.reg;
        EXPECT_EQ(c.expected, v) << c.reg;
    }
    // A write reads all four, changes one and writes all four.
    EXPECT_EQ(Success, device()->WriteRegister(device(), 36, 0));
    ASSERT_EQ(1u, g_port.set.size());
    EXPECT_EQ(57600u, g_port.set[0].baudRate);
    EXPECT_EQ(7u, g_port.set[0].dataBits);
    EXPECT_EQ(0u, g_port.set[0].stopBits);
    EXPECT_EQ(1u, g_port.set[0].parity);

    // Settings the driver cannot read are not written.
    g_port.get_answer = 1;
    EXPECT_EQ(1u, device()->WriteRegister(device(), 38, 9600));
    EXPECT_EQ(1u, g_port.set.size());

    // Register 24 needs the driver's operation; the rest are the driver's or 151.
    Value v = 0;
    EXPECT_EQ(1u, device()->ReadRegister(device(), 24, &v));
    EXPECT_EQ(1u, device()->WriteRegister(device(), 24, 1));
    EXPECT_EQ(IllegalRegisterNumber, device()->ReadRegister(device(), 39, &v));
    EXPECT_EQ(IllegalRegisterNumber, device()->WriteRegister(device(), 0, 1));
    EXPECT_EQ(IllegalStatusNumber, device()->ReadStatus(device(), 0, 0, 4));
}

} // namespace
