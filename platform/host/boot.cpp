// The kernel's start-up on the simulated board, in the board's order: early
// start-up with the memory map, board initialisation, the board-user-init
// table, the devices, the banner and the tick, then the initial task with the
// boot modules and the kernel-space main.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/cpu.h"
#include "kernel/hrtimer.h"
#include "kernel/interrupt.h"
#include "kernel/mmu.h"
#include "kernel/net.h"
#include "kernel/stdio.h"
#include "kernel/tables.h"
#include "kernel/task.h"
#include "platform/host/console.h"
#include "platform/host/flash_fs.h"
#include "platform/host/harness.h"
#include "platform/host/hrtimer_service.h"
#include "platform/host/interrupt_framework.h"
#include "platform/host/kernel_statics.h"
#include "platform/host/registry.h"
#include "platform/host/scheduler.h"
#include "platform/host/tables.h"
#include "sim/board.h"
#include "sim/halt.h"

// The translation-table areas that the link map reserves for the board.
extern "C" {
alignas(16384) uint32_t PageTable[kPageTableEntries] __attribute__((section(".pagetable")));
alignas(1024) uint32_t PtVectorRemap[kVectorRemapEntries] __attribute__((section(".ptvectorremap")));
Value Domains[kDomainSlots];
}

// Board hooks: each is called when the board support provides it.
extern "C" {
void BSP_StartUp(void) __attribute__((weak));
Value BSP_MMUAndCacheInitialization(void) __attribute__((weak));
void BSP_Initialize(void) __attribute__((weak));
Value BSP_InitializeDevices(void) __attribute__((weak));
const char* RTOS_TargetName(void) __attribute__((weak));
int kernel_space_main(int argc, char** argv, char** envp) __attribute__((weak));
extern NetDev NetDevs[kNetDevCount] __attribute__((weak));
}

namespace platform {

namespace {

constexpr Value kInitialTaskPriority = 200;
constexpr uint32_t kAllClient = 0x55555555;

struct BootState {
    // The board as the last power-on left it: parts may be attached meanwhile,
    // but no access, no time, no task and no halt since.
    bool fresh = false;
    uint64_t accesses = 0;
    sim::Picoseconds time = 0;
    TaskRecord* initial = nullptr;
    TaskRecord* waiting = nullptr; // the harness waiting for the initial task
    bool initial_done = false;
    std::vector<std::string> user_init_hooks; // as the last boot ran them
    std::vector<std::string> boot_modules;    // as the last boot started them
};

BootState& boot_state()
{
    static BootState* b = new BootState();
    return *b;
}

Error no_start()
{
    return Success;
}
Error start_system_resources()
{
    publish_system_resources();
    return Success;
}

const char* const kAfterNothing[] = {nullptr};
const char* const kAfterWlfs[] = {"WLFS2", nullptr};
const char* const kAfterUsb[] = {"USB", nullptr};
const char* const kAfterPhyPoll[] = {"Ethernet-Phy Poll", nullptr};
const char* const kAfterSystemResources[] = {"System Resources", nullptr};
const char* const kAfterSdio[] = {"SDIO/MM Card IO", nullptr};
const char* const kAfterSocketEmulation[] = {"Socket Emulation (for stop-mode debug)", nullptr};

} // namespace

} // namespace platform

// The kernel's own boot modules.
BOOT_MODULE_ENTRY(resource_manager) = {platform::no_start, nullptr, "Resource Manager", platform::kAfterNothing};
// "WLFS2", the flash file system, is in flash_fs.cpp.
BOOT_MODULE_ENTRY(usb) = {platform::no_start, nullptr, "USB", platform::kAfterWlfs};
BOOT_MODULE_ENTRY(phy_poll) = {platform::no_start, nullptr, "Ethernet-Phy Poll", platform::kAfterUsb};
BOOT_MODULE_ENTRY(system_resources) = {platform::start_system_resources, nullptr, "System Resources",
                                       platform::kAfterPhyPoll};
BOOT_MODULE_ENTRY(sdio) = {platform::no_start, nullptr, "SDIO/MM Card IO", platform::kAfterSystemResources};
BOOT_MODULE_ENTRY(socket_emulation) = {platform::no_start, nullptr, "Socket Emulation (for stop-mode debug)",
                                       platform::kAfterSdio};
BOOT_MODULE_ENTRY(late_kernel_range_clear) = {platform::no_start, nullptr, "Late KernelRange Clear",
                                              platform::kAfterSocketEmulation};

namespace platform {

namespace {

// Early start-up: with IRQ and FIQ masked and before any stack exists the
// board sets up its static memory; then MMU and caches go off, the table base
// and the domains are loaded and the board builds its page tables.
void early_startup()
{
    sim::Cpu& cpu = sim::board().cpu;
    cpu.set_irq_masked(true);
    cpu.set_fiq_masked(true);
    if (BSP_StartUp != nullptr) {
        BSP_StartUp();
    }
    CpuSetControl(CpuGetControl() & ~(kCp15M | kCp15C | kCp15I));
    cpu.set_ttb(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PageTable)));
    (void)kAllClient;
    std::memset(Domains, 0, sizeof Domains);
    ASP_CacheInfoInit();
    if (BSP_MMUAndCacheInitialization != nullptr) {
        BSP_MMUAndCacheInitialization();
    }
}

void print_banner()
{
    kernel_printf("\nINTEGRITY v5.0.11\n");
    kernel_printf("BSP: %s\n", RTOS_TargetName != nullptr ? RTOS_TargetName() : "unknown");
    if (NetDevs != nullptr) {
        const uint32_t ip = NetDevs[0].ipAddress;
        kernel_printf("IP Address: %u.%u.%u.%u\n", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    }
}

void initial_task()
{
    std::vector<std::string> started = run_boot_modules();
    BootState& b = boot_state();
    b.boot_modules = std::move(started);
    b.initial_done = true;
    if (b.waiting != nullptr) {
        make_ready(b.waiting);
    }
    if (kernel_space_main != nullptr) {
        char name[] = "kernelimage";
        char* argv[] = {name, nullptr};
        char* envp[] = {nullptr};
        kernel_space_main(1, argv, envp);
    }
    Exit(0);
}

} // namespace

void power_on()
{
    end_tasks();
    restore_kernel_statics();
    sim::Board& board = sim::board();
    board.power_on();
    board.halt_hook = halt_all;
    set_console_sink(nullptr);
    reset_scheduler();
    reset_interrupts();
    reset_timers();
    reset_registry();
    reset_tables();
    reset_flash_fs();
    reset_creation_faults();
    boot_state() = BootState();
    boot_state().fresh = true;
    boot_state().accesses = board.bus.accesses();
    boot_state().time = board.events.now();
    board.cpu.set_irq_masked(true);
    board.cpu.set_fiq_masked(true);
}

namespace {

bool untouched_since_power_on()
{
    const BootState& b = boot_state();
    const sim::Board& board = sim::board();
    return b.fresh && !sim::halted() && b.accesses == board.bus.accesses() && b.time == board.events.now() &&
           current_task() == nullptr;
}

} // namespace

void boot(Value application_priority)
{
    if (!untouched_since_power_on()) {
        power_on();
    }
    boot_state().fresh = false;
    early_startup();
    if (BSP_Initialize != nullptr) {
        BSP_Initialize();
    }
    boot_state().user_init_hooks = run_bsp_user_init();
    if (BSP_InitializeDevices != nullptr) {
        BSP_InitializeDevices();
    }
    print_banner();
    start_standard_tick();

    BootState& b = boot_state();
    b.initial = new_task("Initial", kInitialTaskPriority, initial_task, 0x4000);
    TaskRecord* self = attach_thread("application", application_priority);
    start_task(b.initial);
    sim::board().cpu.set_irq_masked(false);
    if (!b.initial_done) {
        b.waiting = self;
        self->state = TaskState::Blocked;
        block_current();
        b.waiting = nullptr;
    }
}

const std::vector<std::string>& booted_user_init_hooks()
{
    return boot_state().user_init_hooks;
}
const std::vector<std::string>& booted_modules()
{
    return boot_state().boot_modules;
}

bool initial_task_exit_status(Value* status)
{
    const TaskRecord* initial = boot_state().initial;
    if (initial == nullptr || initial->state != TaskState::Done) {
        return false;
    }
    *status = initial->exit_status;
    return true;
}

void attach_application_task(Value priority)
{
    attach_thread("application", priority);
    sim::board().cpu.set_irq_masked(false);
}

void run_for(sim::Picoseconds duration)
{
    TaskRecord* self = current_task();
    if (self == nullptr) {
        sim::board().events.advance_to(sim::board().events.now() + duration);
        return;
    }
    self->state = TaskState::Blocked;
    sim::board().events.after(duration, [self] { make_ready(self); });
    block_current();
}

bool run_until(const std::function<bool()>& condition, sim::Picoseconds timeout, bool host_only)
{
    const sim::Picoseconds end = sim::board().events.now() + timeout;
    const sim::Picoseconds step = sim::us(100);
    TaskRecord* self = current_task();
    if (self == nullptr || !host_only) {
        while (!condition()) {
            const sim::Picoseconds now = sim::board().events.now();
            if (now >= end) {
                return false;
            }
            run_for(end - now < step ? end - now : step);
        }
        return true;
    }
    // What the task does when it wakes: the check, and the next sleep while
    // the condition is false and time is left.
    bool held = false;
    const auto check = [&]() -> bool {
        held = condition();
        const sim::Picoseconds now = sim::board().events.now();
        if (held || now >= end) {
            return false;
        }
        self->state = TaskState::Blocked;
        sim::board().events.after(end - now < step ? end - now : step, [self] { make_ready(self); });
        return true;
    };
    struct Clear {
        TaskRecord* task;
        ~Clear() { task->wake_step = nullptr; }
    } clear{self};
    while (check()) {
        self->wake_step = check;
        block_current();
        self->wake_step = nullptr;
    }
    return held;
}

} // namespace platform
