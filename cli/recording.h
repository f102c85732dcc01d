#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zoda::cli {

enum class TRecordFormat { Csv, Vcd };

// A recording of a card's lines as `watch --output` writes it.
//   CSV: a header "time,word,changed", then one row per reported change (the first row is the
//        starting word with nothing changed), the time as the watch prints it.
//   VCD: one 1-bit wire per recorded line ("line5" in the scope "card1"), time scale 1 us,
//        times counted from the start of the watch; every change of a recorded line is in it
//        (a waveform needs both edges whatever the printed lines are filtered to), and a
//        final time stamp at the end marks how long the watch ran.
class TRecording {
public:
    // `lines` is the mask of the recorded lines; `date` the wall-clock start (ISO 8601) for
    // the VCD header. `out` must outlive the recording.
    TRecording(std::ostream& out, TRecordFormat format, int card, std::uint32_t lines, std::string date,
               std::string version);

    void Start(const std::string& time, std::uint32_t word);
    // A change of the card's word, `micros` after the start; `reported` the changed bits the
    // watch reported (empty when it filtered the change out).
    void Change(std::uint64_t micros, const std::string& time, std::uint32_t word, std::uint32_t changed,
                std::uint32_t reported);
    void Finish(std::uint64_t micros);

    bool Good() const { return static_cast<bool>(out_); }

private:
    std::ostream& out_;
    TRecordFormat format_;
    int card_;
    std::uint32_t lines_;
    std::string date_;
    std::string version_;
    std::uint64_t last_micros_ = 0;
};

// The VCD identifier of the n-th recorded wire: one printable character.
char VcdIdentifier(int index);

}  // namespace zoda::cli
