#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace zoda::cli {

// One line of a script, an action of the test window:
//   card N | mode user|auto | language english|german | open | close | direction input|output
//   read | write WORD | test | expect WORD [mask MASK] | sleep MS
// '#' starts a comment; blank lines do nothing.
struct TScriptStep {
    enum class TAction { Card, Mode, Language, Open, Close, Direction, Read, Write, Test, Expect, Sleep };

    int Line = 0;
    TAction Action = TAction::Open;
    // The card number, word, milliseconds, or the ordinal of the mode, language or direction.
    std::uint32_t Value = 0;
    std::uint32_t Mask = 0xFFFFFFFFu;
};

// The first line of a script that is not understood, and what is wrong with it.
struct TScriptError {
    int Line = 0;
    std::string Message;
};

struct TParsedScript {
    std::vector<TScriptStep> Steps;
    std::optional<TScriptError> Error;
};

// Reads the whole script before anything runs, so a bad line never leaves a script half done.
TParsedScript ParseScript(std::istream& in);

// Runs the steps on the session's one controller, which starts in user mode on card 1. Stops
// with kFailed at an open that opens nothing or an expect that does not hold, naming `name` and
// the line on the error stream; a termination signal stops it too (its status, the cards
// closed).
int RunScript(TCommandContext& context, const std::vector<TScriptStep>& steps, const std::string& name);

}  // namespace zoda::cli
