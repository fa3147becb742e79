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
#include "tools/kernelimage/options.h"

namespace runner {

namespace {

double g_run_for = 1.0;
std::vector<Attach>& attaches()
{
    static std::vector<Attach> a;
    return a;
}
std::vector<Periodic>& periodics()
{
    static std::vector<Periodic> p;
    return p;
}
std::vector<Option>& added_options()
{
    static std::vector<Option> o;
    return o;
}
std::vector<Booted>& booteds()
{
    static std::vector<Booted> b;
    return b;
}
HaltPolicy g_halt_policy = nullptr;

bool set_run_for(const std::string& arg)
{
    char* end = nullptr;
    const double v = std::strtod(arg.c_str(), &end);
    if (end == arg.c_str() || *end != '\0' || v < 0 || v > 1e6) {
        return false;
    }
    g_run_for = v;
    return true;
}

bool set_config(const std::string& arg) { return arg == KCFG_CONFIGURATION_NAME; }

void usage()
{
    std::printf("usage: kernelimage [options]\n");
    for (const Option& o : options()) {
        std::printf("  %s%s%s\n      %s\n", o.name, o.argument != nullptr ? " " : "",
                    o.argument != nullptr ? o.argument : "", o.help);
    }
}

} // namespace

void add_attach(Attach attach) { attaches().push_back(attach); }
void add_periodic(Periodic periodic) { periodics().push_back(periodic); }
void add_option(const Option& option) { added_options().push_back(option); }
void add_booted(Booted booted) { booteds().push_back(booted); }
void set_halt_policy(HaltPolicy policy) { g_halt_policy = policy; }

const std::vector<Option>& options()
{
    static const std::vector<Option> table = [] {
        std::vector<Option> t = {
            {"--config", "performance|factory", "configuration of the kernel side (default performance)", set_config},
            {"--run-for", "SECONDS", "virtual time to run the board for (default 1)", set_run_for},
        };
        t.insert(t.end(), added_options().begin(), added_options().end());
        return t;
    }();
    return table;
}

} // namespace runner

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
            const std::string name = o.name;
            if (arg == name) {
                option = &o;
                if (o.argument != nullptr) {
                    if (i + 1 >= argc) {
                        std::fprintf(stderr, "kernelimage: %s needs %s\n", o.name, o.argument);
                        return 2;
                    }
                    value = argv[++i];
                }
            } else if (o.argument != nullptr && arg.rfind(name + "=", 0) == 0) {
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
        if (!option->apply(value)) {
            std::fprintf(stderr, "kernelimage: bad value \"%s\" for %s\n", value.c_str(), option->name);
            return 2;
        }
    }

    sim::Board& board = sim::board();
    board.echo_console = true;
    const auto whole = static_cast<sim::Picoseconds>(runner::g_run_for * 1e12);
    sim::Picoseconds done = 0; // virtual time run, over every start of the board
    bool first_start = true;
    for (;;) {
        bool booted = false;
        sim::Picoseconds run_start = 0;
        try {
            platform::power_on();
            if (first_start) {
                for (runner::Attach a : runner::attaches()) {
                    a();
                }
                first_start = false;
            }
            platform::boot();
            booted = true;
            run_start = board.events.now();
            for (runner::Booted b : runner::booteds()) {
                b();
            }
            while (done < whole) {
                const sim::Picoseconds step = whole - done < sim::seconds(1) ? whole - done : sim::seconds(1);
                platform::run_for(step);
                done += step;
                run_start = board.events.now();
                for (runner::Periodic p : runner::periodics()) {
                    p(static_cast<double>(board.events.now()) / 1e12);
                }
            }
            break;
        } catch (const sim::Halt& h) {
            std::fflush(stdout);
            // A halt during the boot counts the boot, so that a board that
            // keeps resetting itself still comes to the end of its time.
            done += board.events.now() - (booted ? run_start : 0);
            const runner::AfterHalt after =
                runner::g_halt_policy != nullptr ? runner::g_halt_policy(h.reason) : runner::AfterHalt::Fail;
            if (after == runner::AfterHalt::Fail) {
                std::fprintf(stderr, "kernelimage: the board halted: %s\n", h.reason.c_str());
                return 1;
            }
            if (after == runner::AfterHalt::Exit || done >= whole) {
                break;
            }
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}
