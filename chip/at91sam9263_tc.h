// AT91SAM9263 Timer/Counter block TC0-TC2: register offsets from kTc012Base
// (channel n at TC_CHANNEL(n)) and bit fields. The counters are 16 bits wide.
#pragma once

#include <stdint.h>

namespace at91 {

constexpr unsigned TC_CHANNELS = 3;
constexpr uint32_t TC_CHANNEL(unsigned n)
{
    return 0x40 * n;
}

// Per channel, from the channel's base.
constexpr uint32_t TC_CCR = 0x00; // channel control
constexpr uint32_t TC_CMR = 0x04; // channel mode
constexpr uint32_t TC_CV = 0x10;  // counter value
constexpr uint32_t TC_RA = 0x14;
constexpr uint32_t TC_RB = 0x18;
constexpr uint32_t TC_RC = 0x1C;
constexpr uint32_t TC_SR = 0x20; // status (bits 0-7 cleared by reading)
constexpr uint32_t TC_IER = 0x24;
constexpr uint32_t TC_IDR = 0x28;
constexpr uint32_t TC_IMR = 0x2C;
// Block registers.
constexpr uint32_t TC_BCR = 0xC0; // block control
constexpr uint32_t TC_BMR = 0xC4; // block mode

// TC_CCR
constexpr uint32_t TC_CLKEN = 1u << 0;
constexpr uint32_t TC_CLKDIS = 1u << 1;
constexpr uint32_t TC_SWTRG = 1u << 2;

// TC_CMR, both modes
constexpr uint32_t TC_TCCLKS_MASK = 0x7u << 0;
constexpr uint32_t TC_CLKS_TIMER_CLOCK1 = 0; // MCK/2
constexpr uint32_t TC_CLKS_TIMER_CLOCK2 = 1; // MCK/8
constexpr uint32_t TC_CLKS_TIMER_CLOCK3 = 2; // MCK/32
constexpr uint32_t TC_CLKS_TIMER_CLOCK4 = 3; // MCK/128
constexpr uint32_t TC_CLKS_TIMER_CLOCK5 = 4; // slow clock
constexpr uint32_t TC_CLKS_XC0 = 5;
constexpr uint32_t TC_CLKS_XC1 = 6;
constexpr uint32_t TC_CLKS_XC2 = 7;
constexpr uint32_t TC_CLKI = 1u << 3;
constexpr uint32_t TC_BURST_MASK = 0x3u << 4;
constexpr uint32_t TC_WAVE = 1u << 15;
// TC_CMR, capture mode (WAVE = 0)
constexpr uint32_t TC_LDBSTOP = 1u << 6;
constexpr uint32_t TC_LDBDIS = 1u << 7;
constexpr uint32_t TC_ETRGEDG_MASK = 0x3u << 8;
constexpr uint32_t TC_ABETRG = 1u << 10;
constexpr uint32_t TC_CPCTRG = 1u << 14;
constexpr uint32_t TC_LDRA_MASK = 0x3u << 16;
constexpr uint32_t TC_LDRB_MASK = 0x3u << 18;
// TC_CMR, waveform mode (WAVE = 1)
constexpr uint32_t TC_CPCSTOP = 1u << 6;
constexpr uint32_t TC_CPCDIS = 1u << 7;
constexpr uint32_t TC_EEVTEDG_MASK = 0x3u << 8;
constexpr uint32_t TC_EEVT_MASK = 0x3u << 10;
constexpr uint32_t TC_ENETRG = 1u << 12;
constexpr uint32_t TC_WAVSEL_MASK = 0x3u << 13;
constexpr uint32_t TC_WAVSEL_UP = 0u << 13;
constexpr uint32_t TC_WAVSEL_UPDOWN = 1u << 13;
constexpr uint32_t TC_WAVSEL_UP_RC = 2u << 13;
constexpr uint32_t TC_WAVSEL_UPDOWN_RC = 3u << 13;

// TC_SR, TC_IER, TC_IDR, TC_IMR
constexpr uint32_t TC_COVFS = 1u << 0;   // counter overflow
constexpr uint32_t TC_LOVRS = 1u << 1;   // load overrun
constexpr uint32_t TC_CPAS = 1u << 2;    // RA compare
constexpr uint32_t TC_CPBS = 1u << 3;    // RB compare
constexpr uint32_t TC_CPCS = 1u << 4;    // RC compare
constexpr uint32_t TC_LDRAS = 1u << 5;   // RA loading
constexpr uint32_t TC_LDRBS = 1u << 6;   // RB loading
constexpr uint32_t TC_ETRGS = 1u << 7;   // external trigger
constexpr uint32_t TC_CLKSTA = 1u << 16; // TC_SR only: clock enabled
constexpr uint32_t TC_MTIOA = 1u << 17;
constexpr uint32_t TC_MTIOB = 1u << 18;

// TC_BCR
constexpr uint32_t TC_SYNC = 1u << 0;

// TC_BMR
constexpr uint32_t TC_BMR_MASK = 0x3Fu; // TC0XC0S, TC1XC1S, TC2XC2S

constexpr uint32_t TC_COUNTER_MASK = 0xFFFFu;

} // namespace at91
