// The values of the contracts a foreign stream names, made once per contract
// and shared by its records: the contract table of the decoder
// (core/quote/contracttable.h) over the Python values of each contract.
//
// A record takes a reference to each value of its contract instead of a str
// or a float per field made for every record. The values are str and float
// objects, which are immutable: sharing them changes no record's value, and
// a record keeps its own references when an entry is replaced. GIL held for
// every use.
#pragma once

#include <nanobind/nanobind.h>

#include "core/quote/contracttable.h"

#include <array>
#include <cstddef>
#include <utility>

namespace varnex::bind::quote {

// A reference to each of the N values of one contract (none in a default
// one), let go with the holder.
template <std::size_t N>
class SharedValues {
public:
    SharedValues() = default;
    SharedValues(SharedValues&& o) noexcept : values_(std::exchange(o.values_, {})) {}
    SharedValues& operator=(SharedValues&& o) noexcept {
        if (this != &o) {
            SharedValues old(std::move(*this));
            values_ = std::exchange(o.values_, {});
        }
        return *this;
    }
    ~SharedValues() {
        for (PyObject* p : values_) Py_XDECREF(p);
    }

    // The values make(k) for k below N, each a new reference, or null with a
    // Python error set: then this throws nb::python_error, and what was
    // made is let go.
    template <class Make>
    static SharedValues made(Make&& make) {
        SharedValues s;
        for (std::size_t k = 0; k < N; ++k)
            if (!(s.values_[k] = make(k))) throw nanobind::python_error();
        return s;
    }

    PyObject* const* data() const { return values_.data(); }

private:
    std::array<PyObject*, N> values_{};
};

template <std::size_t N>
using ContractCache = varnex::quote::ContractTable<SharedValues<N>, N>;

}  // namespace varnex::bind::quote
