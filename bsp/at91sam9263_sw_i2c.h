// Software I2C bus on PB4 (SDA) and PB5 (SCL), the 24LC16 parameter EEPROM
// store on it, and the device "TwiDev0" that gives tasks access to both.
#pragma once

#include <stdint.h>

#include "kernel/iodevice.h"
#include "kernel/types.h"

// Results of the bus transfers.
enum TwiResult {
    TWI_OK = 0,
    TWI_SDA_STUCK = 1,       // SDA still low after the stop and 102 recovery pulses
    TWI_CLOCK_TIMEOUT = 2,   // SCL held low too long while a bit was clocked
    TWI_BUS_BUSY = 3,        // SCL low before a start condition
    TWI_STOP_TIMEOUT = 4,    // SCL held low during the stop condition
    TWI_ADDRESS_NACK = 5,    // address byte not acknowledged
    TWI_SUBADDRESS_NACK = 6, // a sub-address byte not acknowledged
    TWI_DATA_NACK = 7,       // a data byte of a write not acknowledged
};

// Results of the parameter store beyond the bus codes.
enum EEpromResult {
    EEPROM_FAILED = 1,   // range, not found, no image, no target
    EEPROM_FULL = 8,     // the record does not fit into an image
    EEPROM_NO_IMAGE = 9, // neither sector holds an image
};

// The 12-byte status record of every "TwiDev0" request (little-endian).
struct TwiRequest {
    uint16_t tag;      // not used by the device; 100 by convention
    uint8_t slave;     // 7-bit I2C address (kinds 1 and 4)
    uint8_t subLength; // sub-address bytes, 0 to 3 (kinds 1 and 4)
    uint32_t address;  // sub-address, EEPROM address or parameter identifier
    uint16_t count;    // bytes to transfer; the outcome is written back
    uint16_t unused;
};

// Request kinds of the status write.
enum TwiRequestKind {
    TWI_KIND_I2C_READ = 1,
    TWI_KIND_EEPROM_READ = 2,
    TWI_KIND_PARAMETER_READ = 3,
    TWI_KIND_I2C_WRITE = 4,
    TWI_KIND_EEPROM_WRITE = 5,
    TWI_KIND_PARAMETER_WRITE = 6,
    TWI_KIND_COMMIT = 8,
};

// Registers of "TwiDev0".
enum TwiRegister {
    TWI_REG_CHECK = 7,
    TWI_REG_READ_COUNT = 9,
    TWI_REG_WRITE_COUNT = 10,
    TWI_REG_BUS_RESET = 11,
    TWI_REG_STATUS = 15,
    TWI_REG_LINES = 16,
    TWI_REG_SET_STATUS = 17,
    TWI_REGISTERS = 20,
};

// Status values (register 15).
enum TwiStatus {
    TWI_ST_NONE = 0,
    TWI_ST_I2C_READ = 1,
    TWI_ST_I2C_READ_DONE = 2,
    TWI_ST_EEPROM_READ = 3,
    TWI_ST_EEPROM_READ_DONE = 4,
    TWI_ST_PARAMETER_READ = 5,
    TWI_ST_PARAMETER_READ_DONE = 6,
    TWI_ST_I2C_WRITE = 8,
    TWI_ST_I2C_WRITE_DONE = 9,
    TWI_ST_EEPROM_WRITE = 10,
    TWI_ST_EEPROM_WRITE_DONE = 11,
    TWI_ST_PARAMETER_WRITE = 12,
    TWI_ST_PARAMETER_WRITE_DONE = 13,
    TWI_ST_BUS_BUSY = 15,
    TWI_ST_STOP_TIMEOUT = 16,
    TWI_ST_CLOCK_TIMEOUT = 17,
    TWI_ST_ADDRESS_NACK = 19,
    TWI_ST_SUBADDRESS_NACK = 20,
    TWI_ST_DATA_NACK = 22,
    TWI_ST_SET = 25,
    TWI_ST_FAILED = 27,
    TWI_ST_FULL = 28,
    TWI_ST_CHECK_LOADED = 29,
    TWI_ST_CHECK_EMPTY = 30,
    TWI_ST_COMMIT = 31,
};

extern "C" {

// The bus.
void TWIInit(void);
int TWIWrite(uint8_t address, const uint8_t* data, uint16_t* count);
int TWIWriteSub1(uint8_t address, uint8_t sub, const uint8_t* data, uint16_t* count);
int TWIWriteSub2(uint8_t address, uint16_t sub, const uint8_t* data, uint16_t* count);
int TWIWriteSub3(uint8_t address, uint32_t sub, const uint8_t* data, uint16_t* count);
int TWIRead(uint8_t address, uint8_t* data, uint16_t* count);
int TWIReadSub1(uint8_t address, uint8_t sub, uint8_t* data, uint16_t* count);
int TWIReadSub2(uint8_t address, uint16_t sub, uint8_t* data, uint16_t* count);
int TWIReadSub3(uint8_t address, uint32_t sub, uint8_t* data, uint16_t* count);

// The 24LC16 by EEPROM address (0 to 2047) and the parameter store.
int ReadEEprom_24LC16(uint16_t address, uint8_t* buffer, uint16_t* count);
int WriteEEprom_24LC16(uint16_t address, const uint8_t* buffer, uint16_t* count);
uint16_t generateChkSum(const uint8_t* image);
int checkChkSum(const uint8_t* image);
void decodeParam(const uint8_t* header, uint16_t* identifier, uint8_t* length);
void encodeParam(uint8_t* header, uint16_t identifier, uint8_t length);
int readEEpromParameter(uint16_t identifier, uint8_t* destination, uint8_t* length);
int WriteEEpromParameter(uint16_t identifier, const uint8_t* data, uint8_t length);
int ReadAndCheckSector(uint16_t sector, uint16_t length);
int cleanSector(uint16_t sector);
int IdentifyValidSector(void);
int CommitBuffer(void);
int InitEEpromParameters(void);
int readNetParameter(uint16_t identifier, uint8_t* destination, uint8_t* length);

// The device "TwiDev0" and its region "_twibuf0".
Value dev_at91sam926x_twi_init(Value deviceNumber);
void updateStatus(Value kind, int result);
Error twiCreate(IODeviceVector device);
Error twiReadRegister(IODeviceVector device, Value reg, Value* value);
Error twiWriteRegister(IODeviceVector device, Value reg, Value value);
Error twiReadStatus(IODeviceVector device, Value kind, Address buffer, Value length);
Error twiWriteStatus(IODeviceVector device, Value kind, Address buffer, Value length);
}
