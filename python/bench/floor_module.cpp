// The cheapest call pybind11 can make that looks like USBportRead: a method of an object that
// returns a 32-bit word.
#include <pybind11/pybind11.h>

#include <cstdint>

namespace {

struct TEmpty {
    std::uint32_t word = 0;
};

}  // namespace

PYBIND11_MODULE(zoda_bench_floor, m) {
    m.doc() = "The floor of a pybind11 call, to compare zoda_ttl24's calls with.";
    pybind11::class_<TEmpty>(m, "Empty")
        .def(pybind11::init<>())
        .def("read", [](TEmpty& e) { return e.word; }, "Returns 0, doing nothing else.");
    m.def("noop", [] {}, "Does nothing.");
}
