// kernelimage on the simulated board: boots the kernel side in this program's
// configuration, runs the board for the given virtual time and prints what the
// board prints on its console. A kernel panic ends it with a non-zero status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/harness.h"
#include "sim/board.h"
#include "sim/halt.h"
#include "tools/kernelimage/board_control.h"
#include "tools/kernelimage/dmx_stimulus.h"
#include "tools/kernelimage/options.h"
#include "tools/kernelimage/rdm_controller_script.h"
#include "tools/kernelimage/runner_io.h"
#include "tools/kernelimage/waveforms.h"

namespace runner {

namespace {

// Parses the command line through the option table, then runs the simulated board in slices of
// virtual time until the requested total is used up. Option handlers can register callbacks in the
// four lists below, which main calls after power-on, after the boot, after each slice and when the
// board stops. A halt of the board arrives as an exception and leads to a new start, a normal end
// or a failure. Time already run carries over from one start to the next.
double g_run_for = 1.0;
std::vector<Attach>& attaches()
{
    // Built at the first call, so a callback can be registered even while other static objects are
    // still being initialised. The other three lists work the same way.
    static std::vector<Attach> a;
    return a;
}
std::vector<Booted>& booteds()
{
    static std::vector<Booted> b;
    return b;
}
std::vector<Periodic>& periodics()
{
    static std::vector<Periodic> p;
    return p;
}
std::vector<Stopped>& stoppeds()
{
    static std::vector<Stopped> s;
    return s;
}

// A halt that also ends the run gives two calls, first with false and then with true. The flush
// comes last so that it covers what the callbacks report.
void stopped(bool end_of_run)
{
    for (Stopped s : stoppeds()) {
        s(end_of_run);
    }
    flush_reports();
}

bool set_run_for(const std::string& arg)
{
    char* end = nullptr;
    const double v = std::strtod(arg.c_str(), &end);
    // The first test catches text with no number, the second trailing text such as "5s". The upper
    // limit gives 1e18 picoseconds, still below the 9.2e18 of a signed 64-bit count. Zero is
    // accepted and boots the board without running a slice.
    if (end == arg.c_str() || *end != '\0' || !(v >= 0) || v > 1e6) { // NaN fails every comparison
        return false;
    }
    g_run_for = v;
    return true;
}

bool set_config(const std::string& arg)
{
    // The configuration is fixed when the program is built, so the option can only confirm it;
    // another name is refused.
    return arg == KCFG_CONFIGURATION_NAME;
}

// The 24LC16 keeps its array in the file; every byte it programs is written through.
bool set_eeprom_image(const std::string& arg)
{
    std::string error;
    // The image is attached during parsing, before the first power-on. On failure the reason goes
    // to option_error, and main prints it in place of the general bad value message.
    return sim::board().eeprom.attach_image(arg, &error) || option_error(error);
}

// The NAND part keeps its array in the file; every program and erase is written through.
bool set_nand_image(const std::string& arg)
{
    std::string error;
    return sim::board().nand.attach_image(arg, &error) || option_error(error);
}

void usage()
{
    std::printf("usage: kernelimage [options]\n"
                "The console is standard output and input; the runner's reports go to standard error.\n");
    for (const Option& o : options()) {
        std::printf("  %s%s%s\n      %s\n", o.name, o.argument != nullptr ? " " : "",
                    o.argument != nullptr ? o.argument : "", o.help);
    }
}

} // namespace

void add_attach(Attach attach)
{
    // Callbacks run in the order of registration, and one added twice runs twice.
    attaches().push_back(attach);
}
void add_booted(Booted booted)
{
    booteds().push_back(booted);
}
void add_periodic(Periodic periodic)
{
    periodics().push_back(periodic);
}
void add_stopped(Stopped stopped)
{
    stoppeds().push_back(stopped);
}

const std::vector<Option>& options()
{
    // Both the parser in main and the help text read this table, so a new entry shows up in both.
    // A null argument marks a flag, which refuses a value.
    static const std::vector<Option> table = {
        {"--config", "performance|factory", "configuration of the kernel side (default performance)", set_config},
        {"--run-for", "SECONDS", "virtual time to run the board for (default 1)", set_run_for},
        {"--eeprom-image", "FILE", "keep the parameter EEPROM in FILE between runs (an absent file is an erased part)",
         set_eeprom_image},
        {"--nand-image", "FILE", "keep the NAND flash in FILE between runs (an absent file is an erased part)",
         set_nand_image},
        {"--dmx", "PORT:SLOTS[:START]", "endless DMX frames on DmxDev1 or DmxDev2 (port 1 or 2; one source per port)",
         dmx_stream_option},
        {"--dmx-script", "PORT:FILE", "DMX frames, breaks and line errors from a script file", dmx_script_option},
        {"--rdm-script", "PORT:FILE",
         "RDM requests from a script file, with the application's answers and register writes (one per run; see "
         "tools/kernelimage/examples/rdm_controller.script); every exchange is reported with its timing",
         rdm_script_option},
        {"--dmx-stats", nullptr,
         "report each DMX port's statistics every virtual second (with the error flag and the deliveries)",
         dmx_stats_option},
        {"--pin", "PIN=high|low|float", "drive a pin from outside, e.g. PD4=low (repeatable)", pin_option},
        {"--link", "PB13-PB12|PB18-PB14", "fit a boot-strap link (repeatable)", link_option},
        {"--led", nullptr, "report every change of the debug LED on PB24", led_option},
        {"--cpudev", "REGISTER[@SECONDS]",
         "write a register of \"CpuDev\" once after the boot (1 full reset, 3 processor reset, 5 shutdown)",
         cpudev_option},
        {"--on-reset", "reboot|exit", "what a reset of the board does to the run (default reboot)", on_reset_option},
        {"--vcd", "FILE",
         "record the board's lines (DMX/RDM, I2C, CAN, console) from power-on to the end into FILE, a value change "
         "dump",
         vcd_option},
    };
    return table;
}

} // namespace runner

// Exits with 2 for a bad command line, 1 for a halt judged a failure and 0 otherwise.
int main(int argc, char** argv)
{
    using runner::Option;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            runner::usage();
            return 0;
        }
        const Option* option = nullptr;
        std::string value;
        for (const Option& o : runner::options()) {
            // The name must match whole or be followed by '=', so --dmx-script=1:file is not taken
            // for --dmx.
            const std::string name = o.name;
            if (arg == name) {
                option = &o;
                if (o.argument != nullptr) {
                    if (i + 1 >= argc) {
                        std::fprintf(stderr, "kernelimage: %s needs %s\n", o.name, o.argument);
                        return 2;
                    }
                    // The next word is taken whatever it looks like: --run-for --led passes
                    // "--led" as the time, which set_run_for then refuses.
                    value = argv[++i];
                }
            } else if (arg.rfind(name + "=", 0) == 0) {
                if (o.argument == nullptr) {
                    std::fprintf(stderr, "kernelimage: %s takes no value\n", o.name);
                    return 2;
                }
                option = &o;
                value = arg.substr(name.size() + 1);
            }
            if (option != nullptr) {
                break;
            }
        }
        if (option == nullptr) {
            std::fprintf(stderr, "kernelimage: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
        // Handlers run at once, in command line order, so a bad option stops the program before
        // the board is powered on.
        if (!option->apply(value)) {
            const std::string why = runner::take_option_error();
            if (!why.empty()) {
                std::fprintf(stderr, "kernelimage: %s: %s\n", option->name, why.c_str());
            } else {
                std::fprintf(stderr, "kernelimage: bad value \"%s\" for %s\n", runner::printable(value).c_str(),
                             option->name);
            }
            return 2;
        }
    }

    sim::Board& board = sim::board();
    board.echo_console = true;
    const auto whole = static_cast<sim::Picoseconds>(runner::g_run_for * 1e12);
    sim::Picoseconds done = 0; // virtual time run, over every start of the board
    for (;;) {
        bool booted = false;
        sim::Picoseconds run_start = 0;
        try {
            // Every start comes through here, including one after a halt, so the attach and booted
            // callbacks run again each time and must allow for it.
            platform::power_on();
            for (runner::Attach a : runner::attaches()) {
                a();
            }
            platform::boot();
            booted = true;
            // Taken after the boot, so a boot that succeeds uses up none of the requested time.
            run_start = board.events.now();
            for (runner::Booted b : runner::booteds()) {
                b();
            }
            while (done < whole) {
                // A run of 2.5 s makes slices of 1, 1 and 0.5 s, and the periodic callbacks follow
                // the short last one too.
                const sim::Picoseconds step = whole - done < sim::seconds(1) ? whole - done : sim::seconds(1);
                platform::run_for(step);
                done += step;
                // Moves the mark past the slice just counted. A halt 0.3 s into the third slice
                // then adds 0.3 to the 2 s already in done, instead of counting them twice.
                run_start = board.events.now();
                for (runner::Periodic p : runner::periodics()) {
                    p(static_cast<double>(board.events.now()) / 1e12);
                }
            }
            // The end of a run is no power cut: a write cycle of the parameter
            // EEPROM still running completes, so that the image file holds
            // what the board wrote (the store's check rewrites it at boot).
            if (board.eeprom.busy()) {
                platform::run_for(sim::Eeprom24lc16::kWriteCycle);
            }
            break;
        } catch (const sim::Halt& h) {
            // The console goes to standard output and the reports to standard error, so console
            // text is pushed out first to keep its place before them.
            std::fflush(stdout);
            runner::stopped(false);
            // A halt during the boot counts the boot, so that a board that
            // keeps resetting itself still comes to the end of its time.
            done += board.events.now() - (booted ? run_start : 0);
            const runner::AfterHalt after = runner::after_halt(h.reason);
            if (after == runner::AfterHalt::Fail) {
                std::fprintf(stderr, "kernelimage: the board halted: %s\n", h.reason.c_str());
                runner::stopped(true);
                std::fflush(stdout);
                std::_Exit(1);
            }
            // Otherwise the loop powers the board on again for the time that remains.
            if (after == runner::AfterHalt::Exit || done >= whole) {
                break;
            }
        }
    }
    runner::stopped(true);
    std::fflush(stdout);
    // Static destructors and atexit handlers do not run here, and streams need not be flushed,
    // hence the explicit flush before it.
    std::_Exit(0);
}
