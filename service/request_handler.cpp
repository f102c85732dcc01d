#include "service/request_handler.h"

#include <array>
#include <optional>

#include "drivers/modbus_map.h"

namespace zoda::service {

namespace map = zoda::modbus_map;

namespace {

constexpr int kHeaderLength = 7;  // MBAP: transaction, protocol, length, unit

// Modbus sends words high byte first: 0x01, 0x2C gives 300. Both bytes must be there, so callers
// check the length before.
std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// A write of the outputs and the direction, as one request asks for it.
struct TWrite {
    // Left empty when a request touches no output, which differs from 0, a request to clear them
    // all.
    std::optional<std::uint32_t> Outputs;  // the whole new output word
    std::optional<TQUSBcommand> Direction;
};

bool IsWriteFunction(int function) {
    switch (function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            return true;
        default:
            return false;
    }
}

// A read range [first, first + count) within a table of `size` entries.
bool Within(int first, int count, int size) { return first >= 0 && count >= 0 && first + count <= size; }

bool Covers(int first, int count, int address) { return address >= first && address < first + count; }

// Applies register values [first, first + count) of the holding registers to `write`, starting
// from the word the service holds; false for a direction value other than 0 or 1.
bool RegisterWrite(std::uint32_t held, int first, int count, const std::uint8_t* values, TWrite& write) {
    // Starting from the held word keeps the half that isn't written: with 0x00010002 held, writing
    // 0x00FF to the low register alone gives 0x000100FF.
    std::uint32_t word = held;
    bool word_written = false;
    for (int i = 0; i < count; ++i) {
        const int address = first + i;
        const std::uint16_t value = Word(values + 2 * i);
        if (address == map::kOutputWordLow) {
            word = (word & 0xFFFF0000u) | value;
            word_written = true;
        } else if (address == map::kOutputWordHigh) {
            word = (word & 0x0000FFFFu) | (static_cast<std::uint32_t>(value) << 16);
            word_written = true;
        } else if (address == map::kDirectionRegister) {
            if (value != map::kDirectionInput && value != map::kDirectionOutput) return false;
            write.Direction = value == map::kDirectionOutput ? TQUSBcommand::output : TQUSBcommand::input;
        }
    }
    // A request for the direction alone leaves Outputs empty, so Execute can accept it for a card
    // that is an input.
    if (word_written) write.Outputs = word;
    return true;
}

}  // namespace

// modbus_ must be set before map_, which is allocated through it; members are initialised in the
// order the class declares them. Without the library map_ stays null, and Answer then does
// nothing.
TRequestHandler::TRequestHandler(TCardTable& cards, bool read_only)
    : cards_(cards),
      read_only_(read_only),
      modbus_(ModbusLibrary()),
      map_(modbus_ == nullptr ? nullptr
                              : modbus_->MappingNewStartAddress(map::kFirstOutputBit, map::kLines, map::kFirstInputBit,
                                                                map::kLines, 0, map::kHoldingRegisterCount, 0,
                                                                map::kInputRegisterCount)) {}

TRequestHandler::~TRequestHandler() {
    if (map_ != nullptr) modbus_->MappingFree(map_);
}

// The addressed card's whole map, as the answer is built from it: the word and the direction
// as the controller holds them, the input word and the state as the request read them.
void TRequestHandler::FillMap(int card) {
    const std::uint32_t inputs = inputs_;
    const std::uint32_t outputs = cards_.Outputs(card);
    for (int bit = 0; bit < map::kLines; ++bit) {
        map_->tab_bits[bit] = (outputs >> bit) & 1u;
        map_->tab_input_bits[bit] = (inputs >> bit) & 1u;
    }
    map_->tab_registers[map::kOutputWordLow] = static_cast<std::uint16_t>(outputs);
    map_->tab_registers[map::kOutputWordHigh] = static_cast<std::uint16_t>(outputs >> 16);
    map_->tab_registers[map::kDirectionRegister] =
        cards_.Direction(card) == TQUSBcommand::output ? map::kDirectionOutput : map::kDirectionInput;
    map_->tab_input_registers[map::kInputWordLow] = static_cast<std::uint16_t>(inputs);
    map_->tab_input_registers[map::kInputWordHigh] = static_cast<std::uint16_t>(inputs >> 16);
    map_->tab_input_registers[map::kCardStateRegister] = state_;
}

int TRequestHandler::ExceptionFor(const TCardResult& result) {
    switch (result.Error) {
        case TCardError::None:
            return 0;
        case TCardError::Lost:
        case TCardError::NotOpen:
        case TCardError::NoAnswer:
            return kGatewayTargetFailed;
        case TCardError::Busy:
            return kServerBusy;
        case TCardError::NoSuchCard:
        case TCardError::Refused:
        case TCardError::Uncertain:
        case TCardError::Destroyed:
            break;
    }
    return kServerDeviceFailure;
}

// A card set to output by the same request that gives it a word drives the new word from the
// first moment: the word goes to the card while it is still set to input (it drives nothing
// then, and keeps the word), the direction after it. A card that takes no word while set to
// input (a server of remote cards answers such a write with an exception) is set to output
// first and drives its old word for the time of one call. Whichever step fails, the step done
// before it is undone where the card is still there, so that a refused request changes nothing.
int TRequestHandler::WordThenOutputDirection(int card, std::uint32_t word) {
    const std::uint32_t old_word = cards_.Outputs(card);
    const TCardResult written = cards_.WriteOutputs(card, word);
    if (written.Done()) {
        const TCardResult directed = cards_.SetDirection(card, TQUSBcommand::output);
        if (directed.Done()) return 0;
        if (cards_.Presence(card) == TCardTable::TPresence::Open) cards_.WriteOutputs(card, old_word);
        return ExceptionFor(directed);
    }
    if (written.Error != TCardError::Refused) return ExceptionFor(written);
    const TCardResult directed = cards_.SetDirection(card, TQUSBcommand::output);
    if (!directed.Done()) return ExceptionFor(directed);
    const TCardResult rewritten = cards_.WriteOutputs(card, word);
    if (rewritten.Done()) return 0;
    if (cards_.Presence(card) == TCardTable::TPresence::Open) cards_.SetDirection(card, TQUSBcommand::input);
    return ExceptionFor(rewritten);
}

int TRequestHandler::Apply(int card, std::optional<std::uint32_t> outputs, std::optional<TQUSBcommand> direction) {
    if (outputs && direction == TQUSBcommand::output && cards_.Direction(card) != TQUSBcommand::output) {
        return WordThenOutputDirection(card, *outputs);
    }
    if (direction) {
        if (const TCardResult result = cards_.SetDirection(card, *direction); !result.Done()) return ExceptionFor(result);
    }
    if (outputs) {
        if (const TCardResult result = cards_.WriteOutputs(card, *outputs); !result.Done()) return ExceptionFor(result);
    }
    return 0;
}

int TRequestHandler::Execute(const std::uint8_t* adu, int length, bool& wrote) {
    wrote = false;
    if (length < kHeaderLength + 1) return kIllegalValue;
    const int card = adu[6];
    const int function = adu[7];
    const std::uint8_t* data = adu + 8;
    const int data_length = length - kHeaderLength - 1;

    // A read-only service answers every write function alike, whatever its unit, addresses or
    // values, so that a client learns one thing: nothing is written here.
    if (read_only_ && IsWriteFunction(function)) return kIllegalFunction;
    if (card < map::kFirstUnit || card > map::kLastUnit) return kGatewayPathUnavailable;

    // What the request reads (which input table needs the driver) and writes.
    bool reads_inputs = false;      // the input word from the driver
    bool reads_only_state = false;  // nothing but the card-state register: answered for absent cards too
    bool reads_state = false;       // the card-state register, among others or alone
    bool writes = false;
    TWrite write;
    const std::uint32_t held = cards_.Outputs(card);
    switch (function) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_DISCRETE_INPUTS:
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_READ_INPUT_REGISTERS: {
            if (data_length != 4) return kIllegalValue;
            const int first = Word(data);
            const int count = Word(data + 2);
            const bool bits = function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
            if (count < 1 || count > (bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS)) return kIllegalValue;
            const int size = bits ? map::kLines
                                  : (function == MODBUS_FC_READ_HOLDING_REGISTERS ? map::kHoldingRegisterCount
                                                                                 : map::kInputRegisterCount);
            if (!Within(first, count, size)) return kIllegalAddress;
            if (function == MODBUS_FC_READ_DISCRETE_INPUTS) reads_inputs = true;
            if (function == MODBUS_FC_READ_INPUT_REGISTERS) {
                reads_inputs = Covers(first, count, map::kInputWordLow) || Covers(first, count, map::kInputWordHigh);
                reads_state = Covers(first, count, map::kCardStateRegister);
                reads_only_state = !reads_inputs;
            }
            break;
        }
        case MODBUS_FC_WRITE_SINGLE_COIL: {
            if (data_length != 4) return kIllegalValue;
            const int address = Word(data);
            const std::uint16_t value = Word(data + 2);
            if (value != 0xFF00 && value != 0x0000) return kIllegalValue;
            if (!Within(address, 1, map::kLines)) return kIllegalAddress;
            const std::uint32_t bit = 1u << address;
            write.Outputs = value == 0xFF00 ? (held | bit) : (held & ~bit);
            writes = true;
            break;
        }
        case MODBUS_FC_WRITE_SINGLE_REGISTER: {
            if (data_length != 4) return kIllegalValue;
            const int address = Word(data);
            if (!Within(address, 1, map::kHoldingRegisterCount)) return kIllegalAddress;
            if (!RegisterWrite(held, address, 1, data + 2, write)) return kIllegalValue;
            writes = true;
            break;
        }
        case MODBUS_FC_WRITE_MULTIPLE_COILS: {
            if (data_length < 5) return kIllegalValue;
            const int first = Word(data);
            const int count = Word(data + 2);
            const int bytes = data[4];
            if (count < 1 || count > MODBUS_MAX_WRITE_BITS || bytes != (count + 7) / 8 || data_length != 5 + bytes) {
                return kIllegalValue;
            }
            if (!Within(first, count, map::kLines)) return kIllegalAddress;
            std::uint32_t word = held;
            for (int i = 0; i < count; ++i) {
                const std::uint32_t bit = 1u << (first + i);
                word = ((data[5 + i / 8] >> (i % 8)) & 1u) ? (word | bit) : (word & ~bit);
            }
            write.Outputs = word;
            writes = true;
            break;
        }
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
            if (data_length < 5) return kIllegalValue;
            const int first = Word(data);
            const int count = Word(data + 2);
            const int bytes = data[4];
            if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || bytes != 2 * count || data_length != 5 + bytes) {
                return kIllegalValue;
            }
            if (!Within(first, count, map::kHoldingRegisterCount)) return kIllegalAddress;
            if (!RegisterWrite(held, first, count, data + 5, write)) return kIllegalValue;
            writes = true;
            break;
        }
        case MODBUS_FC_WRITE_AND_READ_REGISTERS: {
            if (data_length < 9) return kIllegalValue;
            const int read_first = Word(data);
            const int read_count = Word(data + 2);
            const int write_first = Word(data + 4);
            const int write_count = Word(data + 6);
            const int bytes = data[8];
            if (read_count < 1 || read_count > MODBUS_MAX_WR_READ_REGISTERS || write_count < 1 ||
                write_count > MODBUS_MAX_WR_WRITE_REGISTERS || bytes != 2 * write_count || data_length != 9 + bytes) {
                return kIllegalValue;
            }
            if (!Within(read_first, read_count, map::kHoldingRegisterCount) ||
                !Within(write_first, write_count, map::kHoldingRegisterCount)) {
                return kIllegalAddress;
            }
            if (!RegisterWrite(held, write_first, write_count, data + 9, write)) return kIllegalValue;
            writes = true;
            break;
        }
        default:
            return kIllegalFunction;
    }

    inputs_ = 0;
    state_ = map::kCardAbsent;
    const TCardTable::TPresence presence = cards_.Presence(card);
    if (presence != TCardTable::TPresence::Open) {
        return reads_only_state && presence != TCardTable::TPresence::NotServed ? 0 : kGatewayTargetFailed;
    }
    if (writes) {
        // The direction the request leaves the card in decides whether it may set outputs.
        const TQUSBcommand direction = write.Direction.value_or(cards_.Direction(card));
        if (write.Outputs && direction != TQUSBcommand::output) return kIllegalFunction;
        if (const int failed = Apply(card, write.Outputs, write.Direction); failed != 0) return failed;
        wrote = true;
    }
    if (reads_inputs) {
        if (const TCardResult result = cards_.ReadInputs(card, inputs_); !result.Done()) return ExceptionFor(result);
    }
    if (reads_state) state_ = cards_.StateRegister(card);
    return 0;
}

TRequestHandler::TOutcome TRequestHandler::Answer(modbus_t* context, const std::uint8_t* adu, int length) {
    TOutcome outcome;
    if (map_ == nullptr) return outcome;
    if (length < kHeaderLength + 1 || (adu[7] & 0x80) != 0) {
        outcome.NoRequest = true;
        return outcome;
    }
    outcome.Exception = Execute(adu, length, outcome.Wrote);
    // Must follow Execute, which has checked the unit in adu[6] and made the writes the answer
    // shows.
    if (outcome.Exception == 0) FillMap(adu[6]);
    const int sent = outcome.Exception == 0
                         ? modbus_->Reply(context, adu, length, map_)
                         : modbus_->ReplyException(context, adu, static_cast<unsigned>(outcome.Exception));
    outcome.Sent = sent > 0;
    return outcome;
}

}  // namespace zoda::service
