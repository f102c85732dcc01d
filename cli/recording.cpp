/*
 * Writes a card's line changes as CSV rows or as a VCD waveform. Start must come first, since it
 * writes the header and the starting values; Change then appends, and Finish ends the time line
 * and flushes. For VCD the last time stamp written is kept between calls, so that Change and
 * Finish can keep the stamps rising.
 */
#include "cli/recording.h"

#include <algorithm>

#include "cli/words.h"

namespace zoda::cli {

// Index 0 gives '!' and index 31 gives '@', so 32 wires stay within the printable characters.
char VcdIdentifier(int index) { return static_cast<char>('!' + index); }

TRecording::TRecording(std::ostream& out, TRecordFormat format, int card, std::uint32_t lines, std::string date,
                       std::string version)
    : out_(out), format_(format), card_(card), lines_(lines), date_(std::move(date)), version_(std::move(version)) {}

void TRecording::Start(const std::string& time, std::uint32_t word) {
    if (format_ == TRecordFormat::Csv) {
        out_ << "time,word,changed\n" << time << ',' << FormatWord6(word) << ',' << FormatWord6(0) << '\n';
        return;
    }
    out_ << "$date " << date_ << " $end\n"
         << "$version " << version_ << " $end\n"
         << "$timescale 1 us $end\n"
         << "$scope module card" << card_ << " $end\n";
    int index = 0;
    for (int line = 0; line < kLineCount; ++line) {
        if ((lines_ >> line) & 1u) out_ << "$var wire 1 " << VcdIdentifier(index++) << " line" << line << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    index = 0;
    for (int line = 0; line < kLineCount; ++line) {
        if ((lines_ >> line) & 1u) out_ << ((word >> line) & 1u) << VcdIdentifier(index++) << '\n';
    }
    out_ << "$end\n";
}

void TRecording::Change(std::uint64_t micros, const std::string& time, std::uint32_t word, std::uint32_t changed,
                        std::uint32_t reported) {
    if (format_ == TRecordFormat::Csv) {
        if (reported != 0) out_ << time << ',' << FormatWord6(word) << ',' << FormatWord6(reported) << '\n';
        return;
    }
    if ((changed & lines_) == 0) return;
    // Two polls within one microsecond would share a time stamp; VCD times only go forwards.
    if (micros <= last_micros_ && last_micros_ != 0) micros = last_micros_ + 1;
    // Stamp 0 already belongs to the values Start wrote.
    if (micros == 0) micros = 1;
    last_micros_ = micros;
    out_ << '#' << micros << '\n';
    int index = 0;
    for (int line = 0; line < kLineCount; ++line) {
        if (!((lines_ >> line) & 1u)) continue;
        if ((changed >> line) & 1u) out_ << ((word >> line) & 1u) << VcdIdentifier(index) << '\n';
        // Counts an unchanged recorded line too, or the wires after it would get the wrong
        // identifier.
        ++index;
    }
}

void TRecording::Finish(std::uint64_t micros) {
    if (format_ == TRecordFormat::Vcd) out_ << '#' << std::max(micros, last_micros_ + 1) << '\n';
    out_.flush();
}

}  // namespace zoda::cli
