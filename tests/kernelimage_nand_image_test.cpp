// kernelimage's NAND image option, run as a user runs it: an absent file is
// an erased part that the board boots with, a file of another size is
// refused with one line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/kernelimage_run.h"

namespace {

TEST(KernelimageNandImage, AFileOfAnotherSizeIsRefusedWithOneLine)
{
    const std::string image = test::scratch_file("nand.img", "not a NAND part");
    const test::RunResult r = test::run_kernelimage("--nand-image " + image + " --run-for 0.1");
    test::remove_scratch(image);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("kernelimage: --nand-image: " + image +
                  ": not an image of the 2 Gbit NAND part (276824064 bytes, 2048 blocks x 64 pages x 2112 bytes)\n",
              r.err);
}

TEST(KernelimageNandImage, AnAbsentFileIsAnErasedPartTheVolumeOpensOn)
{
    const std::string marker = test::scratch_file("marker", "");
    const std::string image = marker.substr(0, marker.rfind('/') + 1) + "nand.img";
    const test::RunResult r = test::run_kernelimage("--nand-image " + image + " --run-for 0.1");
    struct stat st;
    const bool written = stat(image.c_str(), &st) == 0 && st.st_size != 0;
    std::remove(image.c_str());
    test::remove_scratch(marker);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Starting boot module \"WLFS2\"\n"));
    EXPECT_EQ(std::string::npos, r.out.find("WLFS2: ")) << r.out; // no failed opening
    EXPECT_FALSE(written);                                        // nothing programmed, nothing written out
}

} // namespace
