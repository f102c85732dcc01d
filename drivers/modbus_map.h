#pragma once

#include <cstdint>

// The Modbus TCP map of a served card, shared by the network service that answers it and the
// remote-cards driver that speaks it. Unit identifier N (1..8) is card N.
namespace zoda::modbus_map {

inline constexpr int kDefaultPort = 1502;
inline constexpr int kFirstUnit = 1;
inline constexpr int kLastUnit = 8;
inline constexpr int kLines = 32;

// Discrete inputs 0..31: the bits of the input word. Coils 0..31: the bits of the output word.
inline constexpr int kFirstInputBit = 0;
inline constexpr int kFirstOutputBit = 0;

// Input registers: 0 = input word bits 0..15, 1 = bits 16..31, 2 = the card's state.
inline constexpr int kInputWordLow = 0;
inline constexpr int kInputWordHigh = 1;
inline constexpr int kCardStateRegister = 2;
inline constexpr int kInputRegisterCount = 3;

// Holding registers: 0 = output word bits 0..15, 1 = bits 16..31 (both in one request are one
// driver write), 2 = the direction.
inline constexpr int kOutputWordLow = 0;
inline constexpr int kOutputWordHigh = 1;
inline constexpr int kDirectionRegister = 2;
inline constexpr int kHoldingRegisterCount = 3;

// Values of the direction register.
inline constexpr std::uint16_t kDirectionInput = 0;
inline constexpr std::uint16_t kDirectionOutput = 1;

// Values of the card-state register.
inline constexpr std::uint16_t kCardAbsent = 0;
inline constexpr std::uint16_t kCardOpenInput = 1;
inline constexpr std::uint16_t kCardOpenOutput = 2;

}  // namespace zoda::modbus_map
