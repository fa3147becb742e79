// The raw NAND command device "NfIodev0": reads, programs and erases pages and
// blocks of the NAND part outside the flash file system, tests a block's
// factory bad-block mark and marks a block bad. Page data pass through the
// named region "_nandflashbuf"; each command runs in the task "nand_task".
#pragma once

#include "kernel/iodevice.h"
#include "kernel/nand.h"
#include "kernel/types.h"

// Registers of the device (read and write numbers differ).
constexpr Value kNfReadRegNone = 0;
constexpr Value kNfReadRegBlock = 1;
constexpr Value kNfReadRegPage = 2;
constexpr Value kNfReadRegColumn = 3;
constexpr Value kNfReadRegLength = 4;
constexpr Value kNfReadRegBegin = 5;
constexpr Value kNfReadRegEnd = 6;
constexpr Value kNfReadRegCheckResult = 7;
constexpr Value kNfReadRegBusy = 8;
constexpr Value kNfReadRegCommand = 9;

constexpr Value kNfWriteRegBlock = 0;
constexpr Value kNfWriteRegPage = 1;
constexpr Value kNfWriteRegColumn = 2;
constexpr Value kNfWriteRegLength = 3;
constexpr Value kNfWriteRegBegin = 4;
constexpr Value kNfWriteRegEnd = 5;
constexpr Value kNfWriteRegGuard = 6;
constexpr Value kNfWriteRegCommand = 7;

// Commands (the value written to register 7).
constexpr Value kNfCommandRead = 0;
constexpr Value kNfCommandProgram = 1; // guarded
constexpr Value kNfCommandErase = 2;   // guarded
constexpr Value kNfCommandCheckBlock = 3;
constexpr Value kNfCommandMarkBad = 4; // guarded
constexpr Value kNfCommandNone = 5;
constexpr int32_t kNfCommandLimit = 6; // a start needs a command below this, as a signed number

// Guard words: the application's wrapper writes the matching one to register
// 6 before each guarded command.
constexpr Value kNfProgramGuard = 0x50524F47; // "PROG"
constexpr Value kNfEraseGuard = 0x45524153;   // "ERAS"
constexpr Value kNfMarkBadGuard = 0x4D424144; // "MBAD"

// Answers of the register operations.
constexpr Error kNfRefused = 1;
constexpr Error kNfRegisterOutOfRange = 94;

constexpr Value kNfBufferRegionSize = 128 * 1024; // "_nandflashbuf"
constexpr Value kNfBufferSize = 2048;             // the part of it the device uses

// The device record, one static instance.
struct NandCommandBlock {
    Value startFlag; // set by the boot module; the task waits for it
    Value block;
    Value page;
    Value column;
    Value length;
    Value beginFlag;
    Value endFlag;
    Value guardWord;   // cleared after every command
    Value checkResult; // block-is-bad answer of the last block check
    uint8_t* buffer;   // byte 0 of "_nandflashbuf" through the uncached alias
    Value bufferSize;
    Task task;
    Semaphore semaphore;
    Value command;
    Value busy;
    NandInterface nand;
    IODeviceVectorStruct vector;
    Value partHeld; // a read or program began and has not ended: the part and its mutex are held
};

extern "C" {
// Board-user-init hook: registers "NfIodev0".
Error nandflash_iodev_register(void);
// Boot module "nand flash driver".
Error nandflash_iodev_boot(void);
Value nandflash_iodev_boot_prerequisite(const char* name);
Error nandflash_iodev_init(void);
void nandflash_iodev_cleanup(void);
void nandflash_iodev_task(void);

Error nandflash_iodev_create(IODeviceVector device);
Error nandflash_iodev_read_register(IODeviceVector device, Value reg, Value* value);
Error nandflash_iodev_write_register(IODeviceVector device, Value reg, Value value);

#if KCFG_NANDDEV_REQUEST_CHECK
// 0 when the request lies in blocks 2-512 and within a page, else 1.
Value nandflash_iodev_check_request(Value block, Value page, Value column, Value length);
#endif
}
