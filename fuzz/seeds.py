#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz programs into fuzz/corpus/<program>/.

Each seed is a short input in the program's format (see the comment at the top
of fuzz/<program>_fuzz.cpp) that reaches one of the device's main paths, so
that a short run starts from them. Run it after changing an input format.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


SEEDS = {}


def seed(program, name, data):
    SEEDS.setdefault(program, []).append((name, data))


# ---------------------------------------------------------------------------
# dmx_line: header (set-up, values, answer), then operations.
def dmx_setup(kind, divider=1, slots=8, end=108, answer=None):
    b = u8(kind | (4 if answer is not None else 0)) + u8(divider) + u16(slots) + u16(end)
    if answer is not None:
        delay, rtype, data = answer
        b += u8(delay) + u8(rtype) + u8(len(data)) + bytes(data)
    return b


def dmx_frame(slots=512, code=0, seed_=1, step=1):
    return u8(4) + u8(code) + u16(slots) + u8(seed_) + u8(step)


def rdm(dest=0, cls=1, pid=3, transaction=1, data=b"", faults=0):
    b = u8(5) + u8(dest) + u8(cls) + u8(pid) + u8(transaction)
    b += u8(len(data)) + data + u8(faults)
    return b


def dub(bounds=0x11, faults=0):
    return u8(5) + u8(1) + u8(0) + u8(0) + u8(7) + u8(bounds) + u8(faults)


seed("dmx_line", "dmx-frames", dmx_setup(1) + dmx_frame() * 4 + u8(15) + u8(50))
seed("dmx_line", "dmx-short-and-long", dmx_setup(1, 2, 20, 31) + dmx_frame(31) * 3 + dmx_frame(30) + dmx_frame(600) * 2)
seed("dmx_line", "dmx-framing-error", dmx_setup(1) + dmx_frame() * 2 + u8(0) + u8(50) + u8(12) + u8(2) + u8(40) +
     bytes(range(41)) + u8(3) + u8(0x55) + dmx_frame() * 2)
seed("dmx_line", "rdm-get-answered", dmx_setup(2, answer=(5, 0, [1, 2, 3])) + rdm() + u8(15) + u8(200) + rdm(transaction=2))
seed("dmx_line", "rdm-unanswered", dmx_setup(2) + rdm(data=b"\x00\x01") + u8(15) + u8(200) + rdm(dest=1, cls=2))
seed("dmx_line", "rdm-discovery", dmx_setup(2) + dub() + u8(15) + u8(100) + dub(0x40 | 0x11) + dub(0x00, faults=1))
seed("dmx_line", "rdm-late-answer", dmx_setup(2) + rdm() + u8(11) + u8(40) + u8(14) + u8(26) +
     bytes([0xCC, 1, 24] + [0] * 23))
seed("dmx_line", "firmware", dmx_setup(3, 0) + u8(6) + u8(0) + u8(7) + u16(1100) + u8(3) + u8(11) + u8(200) + u8(8) + u8(18) +
     u8(0) + u8(9) + u8(17) + u8(8) + u8(3) + u8(3) + dmx_frame() * 3)
seed("dmx_line", "firmware-wrong-tag", dmx_setup(3, 1) + u8(6) + u8(2) + u8(ord("Q")) + u8(6) + dmx_frame() * 3)

# ---------------------------------------------------------------------------
# cpu_device: operations.
seed("cpu_device", "reads", u8(0) + u32(1) + u8(0) + u32(0) + u8(0) + u32(7))
seed("cpu_device", "writes", u8(1) + u32(2) + u32(0) + u8(1) + u32(4) + u32(0) + u8(1) + u32(6) + u32(1) + u8(2) + u8(5))
seed("cpu_device", "reset", u8(1) + u32(1) + u32(0))
seed("cpu_device", "processor-reset", u8(1) + u32(3) + u32(0))
seed("cpu_device", "shutdown", u8(1) + u32(5) + u32(0))

# ---------------------------------------------------------------------------
# eeprom_image: sector forms, parameter writes, the commit.
def image(generation, records, damage=0, wide=True):
    b = u8(1 | (0x80 if wide else 0)) + u16(generation) + u8(len(records))
    for rid, data in records:
        b += u16(rid) + u8(len(data)) + bytes(data)
    return b + u8(damage)


def change(rid, data, stored=False):
    return u8(0x80 | (0x40 if stored else 0)) + u16(rid) + (u8(0) if stored else b"") + u8(len(data)) + bytes(data)


NET = [(8, [0, 0x50, 0xC2, 0x11, 0x22, 0x33]), (9, [10, 0, 0, 7]), (10, [0, 0, 0, 0]), (11, [255, 255, 255, 0]),
       (12, [10, 0, 0, 254])]
seed("eeprom_image", "erased", u8(0) + u8(0) + u8(1) + change(9, [1, 2, 3, 4]) + u8(1))
seed("eeprom_image", "network", image(1, NET) + u8(0) + u8(1) + change(9, [10, 0, 0, 8]) + u8(1))
seed("eeprom_image", "network-cut", image(1, NET) + u8(0) + u8(1) + change(9, [10, 0, 0, 8]) + u8(3) + u16(20))
seed("eeprom_image", "both-sectors", image(5, NET) + image(5, NET[:2]) + u8(2) + change(0x100, list(range(15))) +
     change(10, [1]) + u8(3) + u16(60))
seed("eeprom_image", "bad-checksum-fallback", image(7, NET, damage=1) + image(2, NET[1:]) + u8(1) +
     change(12, [1, 2]) + u8(1))
# A valid image whose total length (8) ends inside its only record, loaded after
# a damaged image: the bytes past the length are the damaged image's.
SHORT = bytes([0x00, 0x01, 0x00, 0x08, 0xFF, 0x63, 0x00, 0x94]) + bytes([0xFF] * 248)
seed("eeprom_image", "record-past-the-length", image(2, [(9, [10, 99, 99, 99])], damage=1) + u8(2) + SHORT + u8(1) +
     change(10, [1, 2, 3, 4]) + u8(1))
seed("eeprom_image", "full", image(3, [(i, list(range(15))) for i in range(14)]) + u8(0) + u8(2) +
     change(0x200, list(range(15))) + change(3, [9]) + u8(3) + u16(200))

# ---------------------------------------------------------------------------
# can_device and can_bus: records (form, fields) and frames (form, length, identifier, data).
def record(rid, flags=8, data=bytes(range(1, 9)), wide=False):
    return u8(0x40 if wide else 0) + (u32(rid) if wide else u16(rid)) + u8(flags) + bytes(data)


def frame(fid, dlc=8, data=bytes(range(8)), remote=False):
    return u8(0x11 | (4 if remote else 0)) + u8(dlc) + u32(fid) + (b"" if remote else bytes(data[:dlc]))


seed("can_device", "send", u8(5) + record(0x123) + u8(5) + record(0x124, 2) + u8(4) + u8(50))
seed("can_device", "remote-request", u8(6) + record(0x321, 0x14) + u8(4) + bytes([9, 8, 7, 6]) + u8(4) + u8(50) +
     u8(6) + record(0x322, 0x10) + u8(0x80) + u8(4) + u8(100) + u8(2) + u8(3) + u8(0))
seed("can_device", "single-shot", u8(7) + record(0x555) + u8(4) + u8(50) + u8(7) + record(0x556) + u8(2) + u8(7) + u8(0))
seed("can_device", "registers", b"".join(u8(2) + u8(r) + u8(0) for r in range(9)) + u8(3) + u8(0) + u8(3) + u8(1) +
     u8(1) + u8(1) + u8(28) + u8(1) + u8(1) + u8(0xE5))
seed("can_device", "queue-full", u8(8) + u8(0) + u8(9) + record(0x100) + u8(140) + u8(2) + u8(1) + u8(0) + u8(8) +
     u8(1) + u8(4) + u8(200))
seed("can_device", "stall", u8(8) + u8(0) + u8(9) + record(0x200) + u8(100) +
     b"".join(u8(2) + u8(1) + u8(0) for _ in range(60)))

seed("can_bus", "receive", u8(1) + frame(0x1ABCDE) + frame(0x10, 3) + frame(0x11, 0, remote=True) + u8(4) + u8(100))
seed("can_bus", "burst", u8(1) + u8(9) + frame(0x42, 8) + u8(150) + u8(4) + u8(250))
seed("can_bus", "errors", u8(1) + u8(1) + u8(3) + u8(0) + frame(0x77) + u8(5) + record(0x99) + u8(1) + u8(2) + u8(4) +
     u8(4) + u8(100))
seed("can_bus", "no-ack", u8(0) + u8(2) + u8(0) + u8(5) + record(0x88) + u8(4) + u8(200) + u8(2) + u8(1) + u8(4) + u8(50))
seed("can_bus", "dominant", u8(1) + u8(5) + record(0x66) + u8(3) + u8(200) + frame(0x5) + u8(4) + u8(250))
seed("can_bus", "remote", u8(1) + u8(6) + record(0x1234, 0x12) + u8(2) + bytes([1, 2]) + u8(4) + u8(100))

# ---------------------------------------------------------------------------
# gpio_device: pin words are form, port, line, type, state.
def pin(port, line, ptype, state=0):
    return u8(0) + u8(port) + u8(line) + u8(ptype) + u8(state)


def drive(port, line, level):
    return u8(3) + u8(port) + u8(line) + u8(level)


seed("gpio_device", "event-line", u8(0) + u8(1) + pin(3, 4, 7) + drive(3, 4, 0) + u8(4) + u8(5) + drive(3, 4, 1) +
     u8(4) + u8(5) + drive(3, 4, 0) + u8(4) + u8(5) + u8(5))
seed("gpio_device", "rising-falling", u8(0) + u8(1) + pin(0, 15, 2) + u8(0) + u8(1) + pin(1, 20, 4) + drive(0, 15, 0) +
     drive(1, 20, 1) + u8(4) + u8(3) + drive(0, 15, 1) + drive(1, 20, 0) + u8(4) + u8(3) + u8(5))
seed("gpio_device", "outputs", u8(0) + u8(1) + pin(1, 24, 8, 1) + u8(0) + u8(2) + pin(1, 24, 0, 3) + u8(0) + u8(2) +
     pin(1, 24, 0, 2) + u8(2) + pin(1, 24, 0) + u8(0) + u8(1) + pin(2, 7, 10, 1) + u8(0) + u8(1) + pin(4, 3, 11, 2))
seed("gpio_device", "registers", u8(1) + u8(0) + u8(1) + u8(3) + u8(1) + u8(2) + u8(0) + u8(0) + pin(0, 0, 0) +
     u8(0) + u8(4) + pin(0, 0, 0) + u8(0) + u8(1) + pin(2, 5, 6) + u8(0) + u8(1) + pin(0, 9, 12))
seed("gpio_device", "many-events", u8(0) + u8(1) + pin(0, 3, 6) + (drive(0, 3, 0) + drive(0, 3, 1)) * 20 + u8(4) +
     u8(10) + u8(5))

# ---------------------------------------------------------------------------
# twi_device: requests are kind, length, form, slave, sub-address length, address, count.
def twi(kind, address=0, count=4, slave=0, sublen=1, length=12, big=False):
    form = 0x10 if big else 0
    return u8(0) + u8(kind) + u8(0 if length == 12 else 0xE0 + length) + u8(form) + u8(slave) + u8(sublen) + \
        u16(address) + u16(count)


seed("twi_device", "parameter-read", twi(3, 9) + u8(1) + u8(15) + u8(1) + u8(9))
seed("twi_device", "eeprom-read", twi(2, 0, 48) + u8(1) + u8(9) + twi(2, 2040, 16) + u8(1) + u8(15))
seed("twi_device", "eeprom-write", u8(3) + u16(0) + u8(4) + bytes([1, 2, 3, 4]) + twi(5, 300, 4) + u8(1) + u8(10) +
     twi(5, 2040, 16))
seed("twi_device", "i2c", twi(1, 0x10, 8, slave=0x50) + twi(1, 0, 4, slave=0x20) + twi(4, 0x20, 2, slave=0x50) +
     u8(1) + u8(15))
seed("twi_device", "commit", u8(5) + u16(0x123) + u8(3) + bytes([7, 8, 9]) + u8(5) + u16(9) + u8(4) + bytes([10, 1, 2, 3]))
seed("twi_device", "registers", b"".join(u8(1) + u8(r) for r in range(22)) + u8(2) + u8(17) + u32(0) + u8(2) +
     u8(11) + u32(0) + twi(7) + twi(9, length=4))

# ---------------------------------------------------------------------------
# serial_device: operations on the console.
seed("serial_device", "write", u8(0) + u8(11) + b"hello, world" + u8(7) + u8(20))
seed("serial_device", "receive-buffers", u8(1) + u8(0) + u8(1) + u8(9) + u8(4) + u8(9) + b"abcdefghij" + u8(7) + u8(20))
seed("serial_device", "transmit-buffers", u8(2) + u8(1) + u8(1) + u8(5) + b"12345" + u8(9) + b"678901234" + u8(7) +
     u8(20) + u8(0) + u8(2) + b"ok\n")
seed("serial_device", "settings", u8(3) + u8(0x20) + u32(0) + u8(3) + u8(3) + u32(57600) + u8(0) + u8(3) + b"abc" +
     u8(3) + u8(0) + u32(9) + u8(6))
seed("serial_device", "line-errors", u8(5) + u8(1) + u8(0x41) + u8(5) + u8(0) + u8(20) + u8(3) + b"xyz" + u8(4) +
     u8(3) + b"abcd" + u8(7) + u8(10))

# ---------------------------------------------------------------------------
# dmx_device: operations on DmxDev1 with a line menu.
def setup(divider=1, rdm=True, firmware=True, slots=8, end=108):
    return u8(7) + u8(divider | (4 if rdm else 0) | (8 if firmware else 0)) + u16(slots) + u16(end)


seed("dmx_device", "registers", setup() + b"".join(u8(1) + u8(r) for r in range(20)) + u8(1) + u8(0xE0) + u32(0xFFFFFFFF))
seed("dmx_device", "status", setup() + b"".join(u8(2) + u8(k) + u8(n) for k in range(4) for n in (0, 1, 24, 32, 33)) +
     u8(3) + u8(1) + u8(4) + b"abcd")
seed("dmx_device", "frames", setup() + u8(5) + u8(0) + u8(5) + u8(1) + u8(1) + u8(4) + u8(1) + u8(8) + u8(0) + u8(3) +
     u8(0) + u8(1) + u8(4))
seed("dmx_device", "rdm", setup() + u8(5) + u8(2) + u8(6) + u8(10) + u8(5) + u8(3) + u8(5) + u8(4) + u8(0) + u8(14) +
     u8(1) + u8(0) + u8(3) + u8(7))
seed("dmx_device", "firmware", setup() + u8(5) + u8(5) + u8(6) + u8(100) + u8(0) + u8(18) + u8(0) + u8(1) + u8(17) +
     u8(0) + u8(3) + u8(3))
seed("dmx_device", "buffers", u8(4) + u8(0) + u8(4) + u8(1) + u8(4) + u8(2) + u8(4) + u8(3) + u8(4) + u8(4))

# ---------------------------------------------------------------------------
# nand_image: the part (form, bad marks, failing blocks, preloaded bytes), then block operations.
def nand_op(kind, block, page=0, column=0, length=16, pieces=0, data=b""):
    return u8(kind) + u16(block) + u8(page) + u16(column) + u16(length) + u8(pieces) + data


READ, PROGRAM, ERASE, CHECK = 0, 1, 2, 3
seed("nand_image", "good-part", u8(0) + u8(0) + u8(0) + u8(0) + nand_op(CHECK, 0) + nand_op(READ, 3, 5, 100, 64) +
     nand_op(PROGRAM, 4, 2, 10, 8, 1, bytes(range(8))) + nand_op(READ, 4, 2, 8, 16) + nand_op(ERASE, 4) +
     nand_op(READ, 4, 2, 0, 2112))
seed("nand_image", "bad-blocks", u8(0) + u8(3) + u16(512) + u8(0) + u16(513) + u8(1) + u16(600) + u8(2) + u8(0) +
     u8(0) + nand_op(CHECK, 0) + nand_op(CHECK, 1) + nand_op(CHECK, 88) + nand_op(CHECK, 2))
seed("nand_image", "failing-blocks", u8(1) + u8(0) + u8(2) + u16(520) + u8(1) + u16(521) + u8(0) + u8(0) +
     nand_op(PROGRAM, 8, 0, 0, 4, 0, b"abcd") + nand_op(ERASE, 9) + nand_op(READ, 8, 0, 0, 4))
seed("nand_image", "preloaded", u8(0) + u8(0) + u8(0) + u8(2) + u16(515) + u8(7) + u16(2040) + u8(20) + bytes(range(20)) +
     u16(516) + u8(0) + u16(0) + u8(4) + b"WLFS" + nand_op(READ, 3, 7, 2040, 72) + nand_op(READ, 4, 0, 0, 8, 2))
seed("nand_image", "other-parts", u8(2) + u8(0) + u8(0) + u8(0) + nand_op(READ, 0, 0, 0, 32))
seed("nand_image", "stuck-ready", u8(0x30) + u8(0) + u8(0) + u8(0) + nand_op(READ, 0))


# ---------------------------------------------------------------------------
# nand_device: operations; a command is its form, the registers it sets, the
# command, the buffer's bytes and the guard choice.
def nf_command(cmd, block=None, page=None, column=0, length=16, flags=5, data=None, guard=None, big=None):
    form = 0
    b = b""
    if block is not None:
        form |= 1
        b += u16(block)
    if big is not None:
        form |= 3
        b += u8(big)
    if page is not None:
        form |= 4
        b += u8(page) + u16(column) + u16(length)
    if flags is not None and page is not None:
        form |= 8
        b += u8(flags)
    b += u8(cmd)
    if data is not None:
        form |= 0x10
        b += u16(0) + u8(len(data)) + data
    if guard is not None:
        form |= 0x20
        b += u8(guard)
    return u8(2) + u8(form) + b


def nf_write(reg, form, extra=b""):
    return u8(0) + u8(reg) + u8(form) + extra


def nf_read(reg):
    return u8(1) + u8(reg)


seed("nand_device", "read", nf_command(0, 100, 5, 0, 64) + nf_command(0, 101, 63, 2000, 112))
seed("nand_device", "program-read", nf_command(1, 100, 3, 10, 8, data=bytes(range(1, 9)), guard=0) +
     nf_command(0, 100, 3, 8, 16) + nf_command(2, 100, guard=0) + nf_command(0, 100, 3, 8, 16))
seed("nand_device", "mark-check", nf_command(3, 101) + nf_command(4, 101, guard=0) + nf_command(3, 101) + nf_read(7))
seed("nand_device", "outside-part", nf_command(2, big=2 | (8 << 2), guard=0) + nf_command(1, big=2 | (12 << 2), page=1,
     data=b"xyz", guard=0) + nf_command(4, big=2 | (9 << 2), guard=0) + nf_command(3, big=2 | (15 << 2)))
seed("nand_device", "registers", b"".join(nf_read(r) for r in range(11)) + nf_write(1, 2 | (1 << 2)) +
     nf_write(2, 2 | (3 << 2)) + nf_write(3, 2 | (4 << 2)) + nf_write(3, 2 | (5 << 2)) + nf_write(9, 0) +
     nf_write(0xF5, 3, u32(0x12345678) + u32(7)) + b"".join(nf_read(r) for r in range(11)))
seed("nand_device", "busy", nf_write(0, 4 << 2) + nf_write(6, 3, u32(0x45524153)) + nf_write(7, 2 << 2) +
     nf_write(7, 2 << 2) + nf_read(8) + u8(4) + u8(20) + nf_read(8) + nf_write(7, 2 | (11 << 2)) + nf_write(7, 0))
# The bounds of the request check (factory): blocks 1, 513, 2 and 512 written,
# a piece of 48 and of 49 bytes from column 2000, a check of block 2.
seed("nand_device", "request-check", b"".join(nf_write(0, 1, u16(b)) for b in (1, 513, 2, 512)) +
     nf_command(0, 512, 5, 2000, 48) + nf_command(0, 512, 5, 2000, 49) + nf_command(3, 2) + nf_read(1))
# nand_device on the factory configuration starts from the same seeds.
for name, data in SEEDS["nand_device"]:
    seed("nand_device_factory", name, data)


# ---------------------------------------------------------------------------
# usb_device: operations (see fuzz/usb_device_fuzz.cpp); a packet size or
# length is a form byte (form 0 for sizes: 0, 8, 16, 32, 64, 128, 256, 512).
def usb_attach():
    return u8(13) + u8(1) + u8(8) + u8(1) + u8(6) + u8(0)


def usb_size(index):
    return u8(index << 2)


def usb_length(n):
    return u8((n << 2) | 1) if n < 64 else u8(3) + u16(n)


def usb_configure(endpoint, direction, kind, size_index):
    return u8(0) + u8(0) + u8((endpoint + 1) % 10) + u8(direction) + u8(kind) + usb_size(size_index)


def usb_buffers(read, flags, endpoint, lengths):
    b = u8(1 if read else 2) + u8(flags) + u8(endpoint) + u8(len(lengths) - 1)
    return b + b"".join(usb_length(n) for n in lengths)


def usb_host(op, endpoint, length, tries=20):
    return u8(op) + u8(endpoint) + usb_length(length) + u8(0) + u8(tries)


def usb_run(ms):
    return u8(15) + u8(0x80 | ms)


USB_STATUS = u8(6) + u8(0)

seed("usb_device", "attach", usb_attach() + USB_STATUS * 3 + b"".join(u8(5) + u8(r) for r in (1, 2, 3, 6, 17, 19, 20, 21)))
seed("usb_device", "write-in", usb_attach() + usb_configure(-1, 0, 2, 4) + usb_buffers(False, 1, 1, [64, 36]) +
     usb_host(12, 1, 200) + usb_run(2) + USB_STATUS * 2)
seed("usb_device", "read-out", usb_attach() + usb_configure(2, 1, 2, 4) + usb_buffers(True, 1, 2, [30, 100]) +
     usb_host(11, 2, 90) + usb_run(2) + USB_STATUS * 2)
seed("usb_device", "control", usb_attach() + u8(3) + u8(1) + u8(0) + usb_length(8) + u8(10) + u8(0x80) + u8(8) +
     usb_run(1) + USB_STATUS + u8(3) + u8(0) + u8(0) + usb_length(8) + usb_host(12, 0, 8) + usb_run(1) + USB_STATUS +
     u8(4) + u8(1) + u8(5 << 2) + u8(14) + u8(0x80) + USB_STATUS + u8(5) + u8(1))
seed("usb_device", "stall-halt", usb_attach() + usb_configure(4, 0, 3, 6) + u8(4) + u8(8) + u8(3) + usb_host(12, 0, 8) +
     u8(4) + u8(9) + u8((4 << 2) | 3) + usb_buffers(False, 0, 4, [10]) + u8(4) + u8(11) + u8((4 << 2) | 3) +
     usb_buffers(False, 0, 4, [10]) + usb_host(12, 4, 10) + usb_run(1) + USB_STATUS * 2)
seed("usb_device", "bus-events", usb_attach() + usb_configure(1, 1, 2, 4) + usb_buffers(True, 0, 1, [64]) + u8(9) +
     u8(0) + usb_run(5) + USB_STATUS + u8(9) + u8(1) + usb_run(25) + USB_STATUS + u8(7) + USB_STATUS + u8(8) + u8(0) +
     u8(13) + u8(0) + USB_STATUS * 2)
seed("usb_device", "errors", u8(0) + u8(0x30) + u8(3) + u8(0) + u8(2) + usb_size(4) + u32(3) + u8(20) +
     u8(6) + u8(0xC0) + u32(3) + u8(12) + usb_buffers(True, 0, 0, [8] * 16)[:3] + u8(0x80 | 15) +
     b"".join(usb_length(8) for _ in range(16)) + usb_buffers(False, 2, 8, [4]) + usb_buffers(True, 2, 0, [4]) +
     usb_configure(1, 0, 0, 1) + usb_configure(2, 0, 2, 0) + u8(0) + u8(0) + u8(2) + u8(0) + u8(2) + u8(2 | (48 << 2)))

# A write whose set-up the host interrupts: an IN on the endpoint and an OUT on
# another one with a read posted, timed inside the write call.
seed("usb_device", "write-set-up", usb_attach() + usb_configure(1, 0, 2, 4) + usb_configure(2, 1, 2, 4) + b"".join(
    usb_buffers(True, 1, 2, [64]) + u8(2) + u8(0x20) + u8(1) + u8(0) + usb_length(200) + u8(delay) + u8(0x23) +
    usb_host(12, 1, 200) + usb_run(1) + USB_STATUS * 3 for delay in range(40, 120, 8)))
# A halt cleared while a write is in progress.
seed("usb_device", "clear-halt-write", usb_attach() + usb_configure(1, 0, 2, 4) + usb_buffers(False, 0, 1, [200]) +
     u8(4) + u8(11) + u8((1 << 2) | 3) + usb_host(12, 1, 200) + usb_run(1) + USB_STATUS * 2)


def main():
    only = set(sys.argv[1:])
    for program, seeds in SEEDS.items():
        if only and program not in only:
            continue
        d = os.path.join(ROOT, program)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(d, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
