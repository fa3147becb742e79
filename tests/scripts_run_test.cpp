// scripts/run as a user runs it from another directory than the checkout:
// the paths in its arguments are taken from the directory where it is run,
// never from the checkout. The checkout's script runs in a scratch checkout
// whose build steps do nothing and whose build/host holds the runner of this
// build.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/eeprom_images.h"
#include "support/kernelimage_run.h"

namespace {

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ScriptsRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/scripts_run_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        top_ = dir;
        for (const char* d :
             {"/checkout", "/checkout/scripts", "/checkout/build", "/checkout/build/host", "/bin", "/work"}) {
            ASSERT_EQ(0, mkdir((top_ + d).c_str(), 0755)) << d;
        }
        std::ifstream script(std::string(CHECKOUT_DIR) + "/scripts/run", std::ios::binary);
        ASSERT_TRUE(script.good());
        write_file(top_ + "/checkout/scripts/run", std::string(std::istreambuf_iterator<char>(script), {}), 0755);
        write_file(top_ + "/checkout/scripts/setup", "#!/bin/sh\nexit 0\n", 0755);
        write_file(top_ + "/bin/cmake", "#!/bin/sh\nexit 0\n", 0755);
        const std::string built = test::kernelimage_program();
        const std::string dir_of_built = built.substr(0, built.rfind('/'));
        for (const char* program : {"kernelimage", "kernelimage-performance", "kernelimage-factory"}) {
            ASSERT_EQ(
                0, symlink((dir_of_built + "/" + program).c_str(), (top_ + "/checkout/build/host/" + program).c_str()));
        }
    }
    void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf " + top_).c_str())); }

    // Runs the checkout's scripts/run in the work directory.
    test::RunResult run(const std::string& arguments)
    {
        return test::run_command("cd " + top_ + "/work && PATH=" + top_ + "/bin:$PATH " + top_ +
                                 "/checkout/scripts/run " + arguments + " </dev/null 2>&1");
    }
    std::string work(const std::string& name) const { return top_ + "/work/" + name; }
    std::string checkout(const std::string& name) const { return top_ + "/checkout/" + name; }

    std::string top_;
};

// Every option with a path, relative: the EEPROM image with its stored
// address, the DMX and RDM scripts, the recording; nothing lands in the
// checkout.
TEST_F(ScriptsRun, RelativePathsAreTakenFromTheDirectoryOfTheCommand)
{
    std::string part(2048, '\xFF');
    const test::Bytes image = test::store_image(1, {{9, {0x0A, 0x01, 0x02, 0x03}}});
    std::copy(image.begin(), image.end(), part.begin() + test::part_address(0));
    write_file(work("net.ee"), part);
    write_file(work("dmx.script"), "frame 24\n");
    write_file(work("rdm.script"), "get 00A1:C0000001 0x0060\n");

    const test::RunResult r = run("--run-for 0.05 --eeprom-image net.ee --vcd board.vcd --dmx-script 2:dmx.script "
                                  "--rdm-script 1:rdm.script");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("IP Address: 10.1.2.3\n")) << r.output;
    struct stat st;
    EXPECT_TRUE(stat(work("board.vcd").c_str(), &st) == 0 && st.st_size > 0);
    for (const char* name : {"net.ee", "board.vcd"}) {
        EXPECT_FALSE(exists(checkout(name))) << name;
    }
}

// The NAND image is read from there too: a file there that is no image of
// the part is refused by its relative name.
TEST_F(ScriptsRun, TheNandImageIsTakenFromTheDirectoryOfTheCommand)
{
    write_file(work("nand.img"), "not a NAND part");
    const test::RunResult r = run("--run-for 0.05 --nand-image nand.img");
    EXPECT_EQ(2, r.status) << r.output;
    EXPECT_EQ(0u, r.output.find("kernelimage: --nand-image: nand.img: not an image of the 2 Gbit NAND part"))
        << r.output;
}

} // namespace
