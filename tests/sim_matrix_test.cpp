// The bus matrix model: the chip-select assignments and their reset values,
// the other configuration registers, unknown offsets.
#include <gtest/gtest.h>

#include "at91sam9263.h"
#include "at91sam9263_matrix.h"
#include "sim/board.h"
#include "sim/halt.h"

using namespace at91;

namespace {

class MatrixTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::board().power_on(); }
    static void write(uint32_t offset, uint32_t value) { sim::board().bus.write32(kMatrixBase + offset, value); }
    static uint32_t read(uint32_t offset) { return sim::board().bus.read32(kMatrixBase + offset); }
};

TEST_F(MatrixTest, ChipSelectAssignments)
{
    // Power-on: the loader has given EBI0 chip select 1 to the SDRAM controller.
    EXPECT_EQ(read(EBI0_CSA), EBI0_CSA_RESET | EBI0_CS1A);
    EXPECT_EQ(read(EBI1_CSA), EBI1_CSA_RESET);
    // The start-up's read-modify-write: chip select 3 to the NAND logic.
    write(EBI0_CSA, read(EBI0_CSA) | EBI0_CS3A);
    EXPECT_EQ(read(EBI0_CSA), EBI0_CSA_RESET | EBI0_CS1A | EBI0_CS3A);
    EXPECT_EQ(sim::board().matrix.ebi0_csa(), EBI0_CSA_RESET | EBI0_CS1A | EBI0_CS3A);
    write(EBI1_CSA, 0xFFFFFFFF);
    EXPECT_EQ(read(EBI1_CSA), EBI1_CS1A | EBI1_CS2A | EBI1_DBPUC | EBI1_VDDIOMSEL);
}

TEST_F(MatrixTest, ConfigurationRegistersAreKept)
{
    EXPECT_EQ(read(MATRIX_SCFG(0)), MATRIX_SCFG_RESET);
    EXPECT_EQ(read(MATRIX_MCFG(8)), MATRIX_MCFG_RESET);
    write(MATRIX_MCFG(2), 0x4);
    write(MATRIX_SCFG(6), 0x00010020);
    write(MATRIX_PRAS(3), 0x00003210);
    write(MATRIX_PRBS(3), 0x00000001);
    write(MATRIX_MRCR, 0x3);
    EXPECT_EQ(read(MATRIX_MCFG(2)), 0x4u);
    EXPECT_EQ(read(MATRIX_SCFG(6)), 0x00010020u);
    EXPECT_EQ(read(MATRIX_PRAS(3)), 0x00003210u);
    EXPECT_EQ(read(MATRIX_PRBS(3)), 0x00000001u);
    EXPECT_EQ(read(MATRIX_MRCR), 0x3u);
}

TEST_F(MatrixTest, UnknownOffsetsAreBusErrors)
{
    for (uint32_t offset : {0x024u, 0x05Cu, 0x0B8u, 0x104u, 0x128u, 0x1FCu}) {
        EXPECT_THROW(read(offset), sim::Halt) << offset;
        sim::clear_halt();
    }
    EXPECT_EQ(sim::board().bus_errors.size(), 6u);
}

} // namespace
