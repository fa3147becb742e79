// kernelimage's standard input and output are the board's debug-port
// terminal: what is read on standard input is typed on the terminal (and goes
// to the DBGU's receive line at the port's rate), and what the terminal shows
// (the board's console, echoed by the runner) is the standard output.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "sim/board.h"
#include "tools/kernelimage/options.h"

namespace {

// How often the terminal looks for typed input, in virtual time.
constexpr sim::Picoseconds kKeyboardInterval = sim::ms(10);

// What standard input holds now, without waiting; false at its end.
bool read_standard_input(std::vector<uint8_t>& typed)
{
    uint8_t chunk[4096];
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            return true;
        }
        if ((p.revents & (POLLIN | POLLHUP)) == 0) {
            return false; // POLLERR or POLLNVAL: no input to be had
        }
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        typed.insert(typed.end(), chunk, chunk + n);
        if (static_cast<size_t>(n) < sizeof chunk) {
            return true;
        }
    }
}

void attach_console()
{
    sim::board().terminal.attach_keyboard(read_standard_input, kKeyboardInterval);
}

const bool registered = (runner::add_attach(attach_console), true);

} // namespace
