// The flash file system stand-in behind the boot module "WLFS2": its NAND side
// only, no file-system format. A board-user-init hook (the last of the table)
// creates the device "WLFSDev<n>" for every instance that a type 2 range of
// the board's table carries; the boot module starts the NAND layer's board
// interfaces, opens every instance over its ranges (each bound by the board
// interface's name) and starts one IO task per open instance,
// which does the instance's block I/O through the chip driver, one request
// handed to it after another. An instance that does not open is shown on the
// console; an open one prints nothing. The board's
// table comes from User_GetFlashDeviceRanges at every count,
// lookup and opening. Not visible to target code.
#pragma once

#include <cstdint>

#include "kernel/flash.h"
#include "kernel/nand.h"
#include "kernel/types.h"
#include "sim/time.h"

namespace platform {

// Priority and name of each instance's IO task ("wlfs_io0" for instance 0).
constexpr Value kFlashIoTaskPriority = 10;

enum class FlashOp { Read, Program, Erase, CheckBad };

// One block operation for an instance's IO task. Blocks are volume blocks:
// 0 is the first block of the instance's first range, counted on over its
// ranges in table order.
struct FlashRequest {
    FlashOp op = FlashOp::Read;
    Value block = 0;
    Value page = 0;
    Value column = 0;
    Value length = 0;
    uint8_t* buffer = nullptr;
    // A read or program in this many pieces of consecutive columns (begin on
    // the first, end on the last), with a pause of this many microseconds
    // (usleep, the part stays selected) between two pieces.
    Value pieces = 1;
    Value pause_us = 0;
    // Set by the IO task: the chip driver's answer (0 passed or good,
    // 1 failed or bad; 1 also for a block outside the volume).
    Value result = 0;
    bool done = false;
};

// Hands the request to the instance's IO task (from a task); false when the
// instance is not open. The request must live until done.
bool flash_fs_submit(unsigned instance, FlashRequest* request);
// Submits and waits while virtual time passes until the IO task has done it;
// false when the instance is not open or the timeout passed.
bool flash_fs_run(unsigned instance, FlashRequest* request, sim::Picoseconds timeout = sim::seconds(2));

// Instances: created (a device exists) and open (ranges bound, IO task running).
bool flash_fs_created(unsigned instance);
bool flash_fs_open(unsigned instance);
// Open and its IO task running.
bool flash_fs_ready(unsigned instance);
// Blocks of an open instance's volume, 0 when not open.
Value flash_fs_volume_blocks(unsigned instance);
// The physical block of a volume block, kLastBlockOfPart when outside the volume.
Value flash_fs_physical_block(unsigned instance, Value volume_block);
// The NAND interface record of an open instance's range (in table order), or null.
const NandInterface* flash_fs_nand(unsigned instance, unsigned range);
// How often the range table was asked for since the last power-on.
unsigned flash_fs_range_calls();

// The range function the stand-in calls; null: the board's
// User_GetFlashDeviceRanges (no range when the board has none). For tests.
using FlashRangeFunction = const FlashDeviceRange* (*)(Value* count);
void set_flash_range_function(FlashRangeFunction function);

// The boot module's start and the hook, also callable by tests (task level).
Error flash_fs_create_devices();
Error flash_fs_start();

// Power-on: no device, no instance open; the range function stays.
void reset_flash_fs();

} // namespace platform
