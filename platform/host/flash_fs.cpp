// The flash file system stand-in behind "WLFS2" (see flash_fs.h).
#include "platform/host/flash_fs.h"

#include <cstdio>
#include <deque>
#include <vector>

#include "kernel/iodevice.h"
#include "kernel/stdio.h"
#include "kernel/tables.h"
#include "kernel/task.h"
#include "platform/host/harness.h"

namespace platform {

namespace {

// Keeps the NAND-side state of each flash instance and moves block requests from callers to one IO
// task per instance. Device creation registers a vector for each instance found in the board's
// range table; starting or opening a device then binds its ranges, creates its semaphore and
// launches its task. Submitting queues a pointer and releases the semaphore, and the task maps the
// volume block to a physical one, calls the chip driver and marks the request done. Devices must
// be created before the start step, which opens only created instances, and requests are refused
// until an instance is open.
struct Range {
    Value first = 0;
    Value last = 0;
    NandInterface nand{};
};

// A device or task name: its prefix and any 32-bit instance number.
constexpr size_t kNameSize = sizeof "WLFSDev4294967295";

struct Instance {
    bool created = false;
    bool open = false;
    bool ready = false;             // the IO task runs
    char name[kNameSize] = {};      // "WLFSDev<n>"
    char task_name[kNameSize] = {}; // "wlfs_io<n>"
    IODeviceVectorStruct device{};
    std::vector<Range> ranges;
    Value blocks = 0;
    Task task = nullptr;
    Semaphore requests = nullptr;
    std::deque<FlashRequest*> queue;
};

struct FlashFs {
    // The index is the instance number. The array never moves, so the address of an embedded
    // device vector identifies its instance.
    Instance instances[kMaxFlashInstances];
    unsigned range_calls = 0;
};

FlashFs*& fs_pointer()
{
    // Allocated at first use and never deleted. A reset assigns over the same object, so its
    // address stays the same.
    static FlashFs* f = new FlashFs();
    return f;
}
FlashFs& fs()
{
    return *fs_pointer();
}

FlashRangeFunction& range_function()
{
    static FlashRangeFunction f = nullptr;
    return f;
}

// The board's table, asked for afresh at every use.
const FlashDeviceRange* ranges(Value* count)
{
    // Counted before a source is chosen, so a call counts even when there is no table.
    ++fs().range_calls;
    *count = 0;
    if (range_function() != nullptr) {
        return range_function()(count);
    }
    if (User_GetFlashDeviceRanges != nullptr) {
        return User_GetFlashDeviceRanges(count);
    }
    return nullptr;
}

// The number of instances: the highest instance of a type 2 record plus one.
unsigned count_instances()
{
    Value count = 0;
    const FlashDeviceRange* table = ranges(&count);
    unsigned instances = 0;
    for (Value i = 0; table != nullptr && i < count; ++i) {
        // Instances may have gaps: records for 0 and 2 give a count of 3, and instance_exists
        // later rules out 1.
        if (table[i].rangeType == kRangeFlashFileSystem && table[i].instance < kMaxFlashInstances &&
            table[i].instance + 1 > instances) {
            instances = table[i].instance + 1;
        }
    }
    return instances;
}

// Whether a type 2 record carries the instance.
bool instance_exists(unsigned instance)
{
    Value count = 0;
    const FlashDeviceRange* table = ranges(&count);
    for (Value i = 0; table != nullptr && i < count; ++i) {
        if (table[i].rangeType == kRangeFlashFileSystem && table[i].instance == instance) {
            return true;
        }
    }
    return false;
}

// Opens an instance over its type 2 records in table order: each bound to its
// board interface by name, 0xFFFFFFFF read as the part's last block; a record
// that does not fit the part fails the opening. Answers 0 or a reason.
const char* open_ranges(unsigned instance, std::vector<Range>* out, Value* blocks)
{
    Value count = 0;
    const FlashDeviceRange* table = ranges(&count);
    out->clear();
    *blocks = 0;
    for (Value i = 0; table != nullptr && i < count; ++i) {
        const FlashDeviceRange& r = table[i];
        if (r.rangeType != kRangeFlashFileSystem || r.instance != instance) {
            continue;
        }
        Range range;
        // Each range fills its own interface record, even when two ranges name the same board
        // interface.
        if (r.boardInterface == nullptr || nand_initialize_by_name(&range.nand, r.boardInterface) != 0) {
            return "no NAND part bound";
        }
        range.first = r.firstBlock;
        // With 1024 blocks, a record from 8 to 0xFFFFFFFF becomes 8 to 1023 and adds 1016 blocks.
        // A part of 0 blocks is refused by the check below.
        range.last = r.lastBlock == kLastBlockOfPart ? range.nand.blockCount - 1 : r.lastBlock;
        if (range.first > range.last || range.last >= range.nand.blockCount) {
            return "a range does not fit the part";
        }
        *blocks += range.last - range.first + 1;
        out->push_back(range);
    }
    return out->empty() ? "no range" : nullptr;
}

// The range and physical block of a volume block, or false.
bool locate(Instance& in, Value volume_block, Range** range, Value* physical)
{
    // Walks the ranges in table order, taking off the size of each one passed. With ranges 10-19
    // and 100-149, volume block 12 leaves 2 in the second range and gives physical block 102;
    // block 60 is outside.
    for (Range& r : in.ranges) {
        const Value size = r.last - r.first + 1;
        if (volume_block < size) {
            *range = &r;
            *physical = r.first + volume_block;
            return true;
        }
        volume_block -= size;
    }
    return false;
}

// Runs in the IO task. Erase and bad-block checks need only the block; reads and programs go on to
// the piece loop. A block outside the volume answers 1 without a chip call.
void run_request(Instance& in, FlashRequest& q)
{
    Range* range = nullptr;
    Value block = 0;
    if (!locate(in, q.block, &range, &block)) {
        q.result = 1;
        return;
    }
    NandInterface* nand = &range->nand;
    switch (q.op) {
    case FlashOp::Erase:
        q.result = nand->chip.eraseBlock(nand, block) != 0 ? 1 : 0;
        return;
    case FlashOp::CheckBad:
        q.result = nand->chip.blockIsBad(nand, block) != 0 ? 1 : 0;
        return;
    case FlashOp::Read:
    case FlashOp::Program:
        break;
    }
    const Value pieces = q.pieces == 0 ? 1 : q.pieces;
    // Rounded up, so the pieces always cover the length. Length 10 in 4 pieces gives 3, 3, 3 and
    // 1; length 5 gives 2, 2, 1 and 0, where the empty last piece still carries the end mark.
    const Value step = (q.length + pieces - 1) / pieces;
    Value done = 0;
    Value result = 0;
    for (Value n = 0; n < pieces; ++n) {
        const Value length = n + 1 == pieces ? q.length - done : (step < q.length - done ? step : q.length - done);
        const Value begin = n == 0 ? 1 : 0;
        const Value end = n + 1 == pieces ? 1 : 0;
        if (n != 0 && q.pause_us != 0) {
            usleep(q.pause_us);
        }
        if (q.op == FlashOp::Read) {
            nand->chip.readPage(nand, block, q.page, q.column + done, length, q.buffer + done, begin, end);
        } else {
            // Each piece overwrites the result, so the request reports the answer of the last
            // call, the one with end set.
            result = nand->chip.programPage(nand, block, q.page, q.column + done, length, q.buffer + done, begin, end);
        }
        done += length;
    }
    q.result = q.op == FlashOp::Program && result != 0 ? 1 : 0;
}

void io_task(unsigned instance)
{
    // Set by the task itself, so it shows that the task has really run, whereas open only says
    // that it was started.
    fs().instances[instance].ready = true;
    for (;;) {
        Instance& in = fs().instances[instance];
        if (WaitForSemaphore(in.requests) != Success) {
            return;
        }
        // One wake-up drains the whole queue. Two requests submitted before the task runs leave
        // one more semaphore count, and that wake-up simply finds the queue empty.
        while (!in.queue.empty()) {
            FlashRequest* q = in.queue.front();
            in.queue.pop_front();
            run_request(in, *q);
            // Written last: a waiter may let go of the request as soon as it sees done, so the
            // task must not touch it afterwards.
            q->done = true;
        }
    }
}

// A task entry takes no argument, so each instance gets its own function with the number built in.
template <unsigned N> void io_task_entry()
{
    io_task(N);
}
template <unsigned... N> struct Entries {
    static constexpr void (*table[sizeof...(N)])() = {io_task_entry<N>...};
};
using IoEntries = Entries<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
static_assert(sizeof(IoEntries::table) / sizeof(IoEntries::table[0]) == kMaxFlashInstances, "one entry per instance");

Instance* instance_of(IODeviceVector device)
{
    // The open callback receives only the device vector, so the instance is found by comparing
    // addresses.
    for (Instance& in : fs().instances) {
        if (&in.device == device) {
            return &in;
        }
    }
    return nullptr;
}

// Opens the instance (a fresh look at the ranges) and starts its IO task.
Error open_instance(unsigned instance)
{
    Instance& in = fs().instances[instance];
    if (in.open) {
        return Success;
    }
    // Collected in locals first, so a failed look at the table leaves the instance's stored ranges
    // and block count as they were.
    std::vector<Range> opened;
    Value blocks = 0;
    const char* failure = open_ranges(instance, &opened, &blocks);
    if (failure != nullptr) {
        kernel_printf("WLFS2: %s not opened: %s\n", in.name, failure);
        return ResourceNotAvailable;
    }
    in.ranges = opened;
    in.blocks = blocks;
    // A semaphore left by an earlier attempt that failed later on is used again.
    if (in.requests == nullptr && CreateSemaphore(0, &in.requests) != Success) {
        return ResourceNotAvailable;
    }
    if (CreateANSICTask(kFlashIoTaskPriority, IoEntries::table[instance], 0x4000, in.task_name, &in.task) != Success ||
        RunTask(in.task) != Success) {
        kernel_printf("WLFS2: %s not opened: no IO task\n", in.name);
        return ResourceNotAvailable;
    }
    // Set only after the task was started, because flash_fs_submit accepts requests on this flag
    // alone. Opening an open instance again changes nothing.
    in.open = true;
    return Success;
}

Error device_open(IODeviceVector device)
{
    Instance* in = instance_of(device);
    if (in == nullptr) {
        return IllegalObject;
    }
    return open_instance(static_cast<unsigned>(in - fs().instances));
}

Error create_devices_hook()
{
    return flash_fs_create_devices();
}
Error start_hook()
{
    return flash_fs_start();
}

// The prerequisite list of the boot module, ended by a null.
const char* const kAfterResourceManager[] = {"Resource Manager", nullptr};

} // namespace

Error flash_fs_create_devices()
{
    const unsigned instances = count_instances();
    for (unsigned n = 0; n < instances; ++n) {
        Instance& in = fs().instances[n];
        // Makes a repeated call harmless: a created instance keeps its device and costs no further
        // table lookup.
        if (in.created || !instance_exists(n)) {
            continue;
        }
        std::snprintf(in.name, sizeof in.name, "WLFSDev%u", n);
        std::snprintf(in.task_name, sizeof in.task_name, "wlfs_io%u", n);
        in.device = IODeviceVectorStruct{};
        in.device.Open = device_open;
        if (RegisterIODeviceVector(&in.device, in.name) == Success) {
            in.created = true;
        }
    }
    return Success;
}

Error flash_fs_start()
{
    // Comes before the openings because they bind their parts by board interface name.
    nand_initialize_board_interfaces();
    for (unsigned n = 0; n < kMaxFlashInstances; ++n) {
        if (fs().instances[n].created) {
            open_instance(n);
        }
    }
    // The boot module always succeeds: the modules after it start whatever
    // became of the volume.
    return Success;
}

bool flash_fs_submit(unsigned instance, FlashRequest* request)
{
    if (instance >= kMaxFlashInstances || request == nullptr || !fs().instances[instance].open) {
        return false;
    }
    Instance& in = fs().instances[instance];
    // Cleared before queuing, so a reused request cannot look finished. The semaphore is released
    // after the push, so the woken task finds the request.
    request->done = false;
    request->result = 0;
    in.queue.push_back(request);
    ReleaseSemaphore(in.requests);
    return true;
}

// True means the request was carried out, not that it passed; the caller still reads its result.
// After a timeout the request stays queued or in progress, so it must stay alive until done.
bool flash_fs_run(unsigned instance, FlashRequest* request, sim::Picoseconds timeout)
{
    if (!flash_fs_submit(instance, request)) {
        return false;
    }
    return run_until([request] { return request->done; }, timeout, true);
}

bool flash_fs_created(unsigned instance)
{
    return instance < kMaxFlashInstances && fs().instances[instance].created;
}
bool flash_fs_open(unsigned instance)
{
    return instance < kMaxFlashInstances && fs().instances[instance].open;
}
bool flash_fs_ready(unsigned instance)
{
    return flash_fs_open(instance) && fs().instances[instance].ready;
}

Value flash_fs_volume_blocks(unsigned instance)
{
    return flash_fs_open(instance) ? fs().instances[instance].blocks : 0;
}

Value flash_fs_physical_block(unsigned instance, Value volume_block)
{
    Range* range = nullptr;
    Value block = 0;
    if (!flash_fs_open(instance) || !locate(fs().instances[instance], volume_block, &range, &block)) {
        return kLastBlockOfPart;
    }
    return block;
}

// The pointer leads into the instance's range vector, so it does not outlast a reset.
const NandInterface* flash_fs_nand(unsigned instance, unsigned range)
{
    if (!flash_fs_open(instance) || range >= fs().instances[instance].ranges.size()) {
        return nullptr;
    }
    return &fs().instances[instance].ranges[range].nand;
}

unsigned flash_fs_range_calls()
{
    return fs().range_calls;
}

void set_flash_range_function(FlashRangeFunction function)
{
    range_function() = function;
}

void reset_flash_fs()
{
    // Clears the call count too. The range function is a separate static and therefore survives.
    fs() = FlashFs();
}

} // namespace platform

// The flash file system's board-user-init hook, the last of the table, and its boot module.
BSP_USER_INIT_ENTRY(flash_file_system, platform::create_devices_hook, BspInitFlashFileSystem);
BOOT_MODULE_ENTRY(wlfs2) = {platform::start_hook, nullptr, "WLFS2", platform::kAfterResourceManager};
