#pragma once

#include <string>

#include "controller/controller_export.h"
#include "controller/types.h"

namespace zoda {

// The controller's message codes, 1..11, each selecting one entry of the catalogue.
namespace msg {
enum TMessageCode : int {
    RequestRefused = 1,    // a user-mode open or close request was refused
    DriverNotAllowed = 2,  // reported by no operation
    IOActiveNotSet = 3,    // reported by no operation
    ComponentExists = 4,   // raised as EVantrelComponentExists instead of shown
    SelfTestStarted = 5,
    PushInputBit = 6,      // reported by no operation; takes the bit number as detail
    SelfTestClosed = 7,
    PortNotOpen = 8,
    WaitForDriver = 9,     // a transaction runs: abort accepted, or self-test refused
    NoFunction = 10,       // reported by no operation
    DriverNotFound = 11,   // the driver's open call gave no handle
};
}  // namespace msg

// Line break of the controller's texts: LF, then CR.
inline constexpr char kMsgBreak[] = "\n\r";

// The body of message `code` (1..11) in `language`, with `card_number` for the card placeholder
// and `detail` inserted unchanged; empty for any other code or language. The caller appends the
// final break.
ZODA_CONTROLLER_EXPORT std::string CatalogueBody(TQUSBLanguage language, int code, int card_number, const std::string& detail);

// Codes 5 to 7 are test messages; every other code is an error.
ZODA_CONTROLLER_EXPORT bool IsTestMessage(int code);

// Code 4 raises instead of showing a box.
inline bool RaisesException(int code) { return code == msg::ComponentExists; }

}  // namespace zoda
