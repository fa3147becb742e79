// The NAND layer's binding by name: the board interface found by its name,
// the part's ID read in one selected sequence, and the chip drivers probed in
// table order, the board's first and the layer's own after it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "at91sam926x_nandflash_controller.h"
#include "k9f2g08uXa.h"
#include "sim/board.h"
#include "support/case_name.h"
#include "support/nand_board.h"

// Each parameterized case gives the simulated part a maker and device ID, binds an interface by
// name, and compares the result with the expected driver. A successful binding must also carry a
// program and read through to the part's own cells. The plain fixture covers lookups that fail by
// name and the contents of the tables that binding depends on.
extern "C" const NandChipDriver __ghsentry_nand_chip_large_page;

namespace {

// A nonzero result goes with a null driver; blocks is then not compared.
struct BindCase {
    const char* what;
    uint8_t maker;
    uint8_t device;
    Value result;
    const NandChipDriver* driver; // bound, or null
    Value blocks;
};

void PrintTo(const BindCase& c, std::ostream* os)
{
    *os << c.what;
}

class NandLayerBinding : public test::NandBoard, public ::testing::WithParamInterface<BindCase> {
public:
    void before_boot() override { part().set_ids(GetParam().maker, GetParam().device); }
    bool part_binds() const override { return GetParam().result == 0; }
};

TEST_P(NandLayerBinding, ReadsTheIdThenTakesTheFirstDriverThatAcceptsThePart)
{
    const BindCase& c = GetParam();
    NandInterface iface{};
    const std::string log =
        log_of([&] { EXPECT_EQ(c.result, nand_initialize_by_name(&iface, "K9Fx NAND Flash Chip")); });
    // rfind limited to position 0 is a prefix test, so bus traffic after the two ID bytes is
    // allowed.
    EXPECT_EQ(0u, log.rfind("C90 A00 R2", 0)) << log;
    EXPECT_TRUE(sim::board().piod.level(15)); // deselected again
    if (c.driver == nullptr) {
        return;
    }
    EXPECT_EQ(c.maker, iface.makerId);
    EXPECT_EQ(c.device, iface.deviceId);
    // The function pointers held in the interface show which driver was bound.
    EXPECT_EQ(c.driver->readPage, iface.chip.readPage);
    EXPECT_EQ(c.driver->init, iface.chip.init);
    EXPECT_EQ(c.blocks, iface.blockCount);
    EXPECT_EQ(0, std::strcmp("K9Fx NAND Flash Chip", iface.board.name));
    // The bound driver reads and programs the part.
    const uint8_t in[3] = {1, 2, 3};
    uint8_t out[3] = {};
    EXPECT_EQ(0u, iface.chip.programPage(&iface, 20, 4, 100, 3, in, 1, 1));
    iface.chip.readPage(&iface, 20, 4, 100, 3, out, 1, 1);
    EXPECT_EQ(0, std::memcmp(in, out, 3));
    // Column 101 is the second byte written from column 100, hence 2. Looking in the part itself
    // catches a wrong column that programming and reading might share.
    EXPECT_EQ(2u, part().byte(20, 4, 101));
}

// Device DA from maker 98 and device F1 from maker EC both fall through to the large-page driver,
// so the first driver needs both IDs to match.
INSTANTIATE_TEST_SUITE_P(
    Parts, NandLayerBinding,
    ::testing::Values(BindCase{"maker EC", 0xEC, 0xDA, 0, &__ghsentry_nand_chip_K9F2G08UXA, 2048},
                      BindCase{"maker 2C", 0x2C, 0xDA, 0, &__ghsentry_nand_chip_K9F2G08UXA, 2048},
                      BindCase{"another maker", 0x98, 0xDA, 0, &__ghsentry_nand_chip_large_page, 2048},
                      BindCase{"a 1 Gbit part", 0xEC, 0xF1, 0, &__ghsentry_nand_chip_large_page, 1024},
                      BindCase{"an unknown device", 0xEC, 0x76, 1, nullptr, 0}),
    test::CaseName());

class NandLayer : public test::NandBoard {};

TEST_F(NandLayer, AnUnknownBoardInterfaceNameBindsNothing)
{
    NandInterface iface{};
    // This name is a proper prefix of the registered one, so a partial match must not bind. The
    // empty log shows the part was never accessed.
    EXPECT_EQ("", log_of([&] { EXPECT_EQ(1u, nand_initialize_by_name(&iface, "K9Fx NAND Flash")); }));
    EXPECT_EQ(1u, nand_initialize_by_name(&iface, nullptr));
}

TEST_F(NandLayer, TheTablesHoldTheBoardsEntriesFirst)
{
    EXPECT_EQ(&__ghsentry_nand_physical_at91sam, __ghstable_nand_physical[0]);
    EXPECT_EQ(nullptr, __ghstable_nand_physical[1]);
    EXPECT_EQ(&__ghsentry_nand_chip_K9F2G08UXA, __ghstable_nand_chip[0]);
    EXPECT_EQ(&__ghsentry_nand_chip_large_page, __ghstable_nand_chip[1]);
    // The null slot marks the end of the entries.
    EXPECT_EQ(nullptr, __ghstable_nand_chip[2]);
}

} // namespace
