// The raw NAND command device "NfIodev0".
// - The application starts a command with a write of register 7 and polls the
//   busy register (8) until it reads 0; the device never notifies.
// - Each command runs in "nand_task" (priority 10), one at a time, through a
//   NAND interface of its own bound to "K9Fx NAND Flash Chip": the board
//   interface's mutex keeps its accesses apart from the flash file system's.
// - Page data pass through the first 2048 bytes of "_nandflashbuf", which the
//   device reaches through the uncached SDRAM alias.
// - Program, erase and mark-bad run only with their own guard word in
//   register 6; any command clears the guard word.
// - A command whose block is not below the part's block count, or a read or
//   program whose page is not below its pages per block, does nothing: the
//   row address is block x 64 + page in 17 bits, so such a block or page
//   would land on another block and destroy data the command never named.
// - A read or program with begin flag 0 continues one that an earlier command
//   began and did not end (end flag 0), which keeps the part and its mutex
//   taken in between: a continuation with no such command before it, and any
//   other start while one is open, does nothing (the chip driver would release
//   a mutex this task does not hold, or wait for the one it holds, and so halt
//   the task for good).
// - With KCFG_NANDDEV_REQUEST_CHECK every command is also checked against
//   blocks 2-512 and the page size, and register 0 accepts only 2-512.
#include "nandflash_iodev.h"

#include <string.h>

#include "at91sam9263.h"
#include "hw.h"
#include "kernel/tables.h"
#include "kernel/task.h"

#ifndef KCFG_NANDDEV_REQUEST_CHECK
#error "KCFG_NANDDEV_REQUEST_CHECK must be set by the configuration"
#endif

KERNEL_NAMED_REGION(nandflashbuf, rwec, _nandflashbuf, kNfBufferRegionSize);

namespace {

using at91::kUncachedAliasOffset;

constexpr Error kAccepted = 0;

const char kDeviceName[] = "NfIodev0";
const char kTaskName[] = "nand_task";
const char kBoardInterfaceName[] = "K9Fx NAND Flash Chip";

constexpr Value kTaskPriority = 10;
constexpr Value kTaskStackSize = 16384;
constexpr unsigned kStartPollMicroseconds = 10000;

constexpr Value kNoBlock = 0xFFFFFFFF;
constexpr Value kNoPage = 0xFFFFFFFF;

// Largest values registers 1-3 accept.
constexpr Value kLastPage = 63;
constexpr Value kLastColumn = 2047;
constexpr Value kMaxLength = 2048;

// Mark-bad: a 0 byte at the first spare byte of pages 0 and 1.
constexpr Value kFirstSpareColumn = 2048;
constexpr uint8_t kBadBlockMark = 0;

#if KCFG_NANDDEV_REQUEST_CHECK
constexpr Value kFirstCheckedBlock = 2;
constexpr Value kLastCheckedBlock = 512;
#endif

NandCommandBlock TheNandCommandBlock;

NandInterface* nand()
{
    return &TheNandCommandBlock.nand;
}

bool blockAccepted(Value block)
{
#if KCFG_NANDDEV_REQUEST_CHECK
    return block >= kFirstCheckedBlock && block <= kLastCheckedBlock;
#else
    return true;
#endif
}

// The part's own bounds: a block below its block count and, for a page
// operation, a page below its pages per block.
bool withinPart(Value block, Value page, bool pageOperation)
{
    if (block >= nand()->blockCount) {
        return false;
    }
    return !pageOperation || page < nand()->chip.pagesPerBlock(nand());
}

// Every check a command passes before it reaches the chip driver.
bool commandAllowed(Value block, Value page, Value column, Value length, bool pageOperation)
{
#if KCFG_NANDDEV_REQUEST_CHECK
    if (nandflash_iodev_check_request(block, page, column, length) != 0) {
        return false;
    }
#endif
    return withinPart(block, page, pageOperation);
}

void readPage()
{
    NandCommandBlock& cb = TheNandCommandBlock;
    (void)nand()->chip.readPage(nand(), cb.block, cb.page, cb.column, cb.length, cb.buffer, cb.beginFlag, cb.endFlag);
}

void programPage()
{
    NandCommandBlock& cb = TheNandCommandBlock;
    (void)nand()->chip.programPage(nand(), cb.block, cb.page, cb.column, cb.length, cb.buffer, cb.beginFlag,
                                   cb.endFlag);
}

// A 0 byte programmed at the first spare byte of pages 0 and 1; the
// registers keep the values of the second program.
void markBad()
{
    NandCommandBlock& cb = TheNandCommandBlock;
    cb.buffer[0] = kBadBlockMark;
    cb.page = 0;
    cb.column = kFirstSpareColumn;
    cb.length = 1;
    cb.beginFlag = 1;
    cb.endFlag = 1;
    programPage();
    cb.page = 1;
    programPage();
}

// A binding that failed leaves the NAND interface empty: no command reaches
// the chip driver then.
bool bound()
{
    return nand()->blockCount != 0;
}

// Whether a read or program fits the open sequence: a start only with none
// open, a continuation only in one; the part stays held after it unless the
// end flag is set.
bool pageSequenceAllowed()
{
    const NandCommandBlock& cb = TheNandCommandBlock;
    return (cb.beginFlag != 0) != (cb.partHeld != 0);
}

void endPageCommand()
{
    TheNandCommandBlock.partHeld = TheNandCommandBlock.endFlag == 0 ? 1 : 0;
}

void runCommand()
{
    NandCommandBlock& cb = TheNandCommandBlock;
    if (!bound()) {
        return;
    }
    switch (cb.command) {
    case kNfCommandRead:
        if (pageSequenceAllowed() && commandAllowed(cb.block, cb.page, cb.column, cb.length, true)) {
            readPage();
            endPageCommand();
        }
        break;
    case kNfCommandProgram:
        if (cb.guardWord == kNfProgramGuard && pageSequenceAllowed() &&
            commandAllowed(cb.block, cb.page, cb.column, cb.length, true)) {
            programPage();
            endPageCommand();
        }
        break;
    case kNfCommandErase:
        if (cb.guardWord == kNfEraseGuard && cb.partHeld == 0 && commandAllowed(cb.block, 0, 0, 0, false)) {
            (void)nand()->chip.eraseBlock(nand(), cb.block);
        }
        break;
    case kNfCommandCheckBlock:
        if (cb.partHeld == 0 && commandAllowed(cb.block, 0, 0, 0, false)) {
            cb.checkResult = nand()->chip.blockIsBad(nand(), cb.block);
        }
        break;
    case kNfCommandMarkBad:
        if (cb.guardWord == kNfMarkBadGuard && cb.partHeld == 0 && commandAllowed(cb.block, 0, 0, 0, false)) {
            markBad();
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

#if KCFG_NANDDEV_REQUEST_CHECK
Value nandflash_iodev_check_request(Value block, Value page, Value column, Value length)
{
    if (!blockAccepted(block)) {
        return 1;
    }
    if (page >= nand()->chip.pagesPerBlock(nand())) {
        return 1;
    }
    if (column + length > nand()->chip.pageSize(nand())) {
        return 1;
    }
    return 0;
}
#endif

void nandflash_iodev_task(void)
{
    NandCommandBlock& cb = TheNandCommandBlock;
    while (cb.startFlag == 0) {
        (void)usleep(kStartPollMicroseconds);
    }
    if (CreateSemaphore(0, &cb.semaphore) != Success) {
        nandflash_iodev_cleanup(); // closes this task: busy stays 1
        return;
    }
    if (nand_initialize_by_name(&cb.nand, kBoardInterfaceName) != 0) {
        cb.nand = NandInterface();
    }

    cb.buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bus_address(nandflashbuf) + kUncachedAliasOffset));
    cb.bufferSize = kNfBufferSize;
    memset(cb.buffer, 0, kNfBufferSize);
    cb.busy = 0;

    for (;;) {
        (void)SynchronousReceive(cb.semaphore, nullptr);
        runCommand();
        cb.guardWord = 0;
        cb.busy = 0;
    }
}

void nandflash_iodev_cleanup(void)
{
    NandCommandBlock& cb = TheNandCommandBlock;
    if (cb.semaphore != nullptr) {
        (void)Close(cb.semaphore);
    }
    if (cb.task != nullptr) {
        (void)CloseANSICTask(cb.task);
    }
}

Error nandflash_iodev_init(void)
{
    NandCommandBlock& cb = TheNandCommandBlock;
    cb.block = kNoBlock;
    cb.page = kNoPage;
    cb.column = 0;
    cb.length = 0;
    cb.beginFlag = 0;
    cb.endFlag = 0;
    cb.guardWord = 0;
    cb.checkResult = 0;
    cb.task = nullptr;
    cb.semaphore = nullptr;
    cb.command = kNfCommandNone;
    cb.busy = 1;
    cb.nand = NandInterface();
    cb.partHeld = 0;

    if (CreateANSICTask(kTaskPriority, nandflash_iodev_task, kTaskStackSize, kTaskName, &cb.task) != Success) {
        nandflash_iodev_cleanup();
        return 1;
    }
    (void)RunTask(cb.task);
    return 0;
}

Error nandflash_iodev_boot(void)
{
    TheNandCommandBlock.startFlag = 1;
    (void)nandflash_iodev_init();
    return Success;
}

// Every prerequisite may be missing or failed: the module starts anyway.
Value nandflash_iodev_boot_prerequisite(const char* name)
{
    return 0;
}

Error nandflash_iodev_create(IODeviceVector device)
{
    return kAccepted;
}

Error nandflash_iodev_read_register(IODeviceVector device, Value reg, Value* value)
{
    const NandCommandBlock& cb = TheNandCommandBlock;
    switch (reg) {
    case kNfReadRegNone:
        return kAccepted;
    case kNfReadRegBlock:
        *value = cb.block;
        return kAccepted;
    case kNfReadRegPage:
        *value = cb.page;
        return kAccepted;
    case kNfReadRegColumn:
        *value = cb.column;
        return kAccepted;
    case kNfReadRegLength:
        *value = cb.length;
        return kAccepted;
    case kNfReadRegBegin:
        *value = cb.beginFlag;
        return kAccepted;
    case kNfReadRegEnd:
        *value = cb.endFlag;
        return kAccepted;
    case kNfReadRegCheckResult:
        *value = cb.checkResult;
        return kAccepted;
    case kNfReadRegBusy:
        *value = cb.busy;
        return kAccepted;
    case kNfReadRegCommand:
        *value = cb.command;
        return kAccepted;
    default:
        return kNfRegisterOutOfRange;
    }
}

Error nandflash_iodev_write_register(IODeviceVector device, Value reg, Value value)
{
    NandCommandBlock& cb = TheNandCommandBlock;
    switch (reg) {
    case kNfWriteRegBlock:
        if (!blockAccepted(value)) {
            return kNfRefused;
        }
        cb.block = value;
        return kAccepted;
    case kNfWriteRegPage:
        if (value > kLastPage) {
            return kNfRefused;
        }
        cb.page = value;
        return kAccepted;
    case kNfWriteRegColumn:
        if (value > kLastColumn) {
            return kNfRefused;
        }
        cb.column = value;
        return kAccepted;
    case kNfWriteRegLength:
        if (value > kMaxLength) {
            return kNfRefused;
        }
        cb.length = value;
        return kAccepted;
    case kNfWriteRegBegin:
        cb.beginFlag = value;
        return kAccepted;
    case kNfWriteRegEnd:
        cb.endFlag = value;
        return kAccepted;
    case kNfWriteRegGuard:
        cb.guardWord = value;
        return kAccepted;
    case kNfWriteRegCommand:
        // Tested and set without a lock: only one task may use the device.
        if (static_cast<int32_t>(value) >= kNfCommandLimit || cb.busy != 0) {
            return kNfRefused;
        }
        cb.busy = 1;
        cb.command = value;
        (void)ReleaseSemaphore(cb.semaphore);
        return kAccepted;
    default:
        return kNfRegisterOutOfRange;
    }
}

// Registers the device; the result goes back to the table walker unprinted.
Error nandflash_iodev_register(void)
{
    IODeviceVectorStruct& v = TheNandCommandBlock.vector;
    v = IODeviceVectorStruct();
    v.Open = nandflash_iodev_create;
    v.ReadRegister = nandflash_iodev_read_register;
    v.WriteRegister = nandflash_iodev_write_register;
    v.Name = kDeviceName;
    return RegisterIODeviceVector(&v, kDeviceName);
}

} // extern "C"

BSP_USER_INIT_ENTRY(nandflash, nandflash_iodev_register, BspInitRawNand);

namespace {
const char* const kBootPrerequisites[] = {"Resource Manager", "WLFS2", nullptr};
} // namespace

BOOT_MODULE_ENTRY(nf) = {nandflash_iodev_boot, nandflash_iodev_boot_prerequisite, "nand flash driver",
                         kBootPrerequisites};
