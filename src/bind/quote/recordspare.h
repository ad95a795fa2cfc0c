// The spare records of a quote decoder (RecordSpare), refilled by
// direct_record (directrecord.h).
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnex::bind::quote {

namespace nb = nanobind;

// Records a decoder handed to its callbacks, kept (two per kind) so that one
// the caller has let go of is refilled for the next record of its kind
// instead of being freed and made anew. A record is refilled only when the
// decoder's reference is the only one left: nobody can see it again (records
// have no __dict__ and take no weak references), so a record the caller
// keeps never changes. Two per kind, because a caller that keeps the last
// record lets go of each one only when the next one comes. GIL held for every
// use.
template <std::size_t N>
class RecordSpare {
public:
    RecordSpare() = default;
    RecordSpare(const RecordSpare&) = delete;
    RecordSpare& operator=(const RecordSpare&) = delete;
    ~RecordSpare() { clear(); }

    // A slot for direct_record: a record of this kind that nobody else holds,
    // or none.
    PyObject** slot(std::size_t kind) {
        for (PyObject*& p : kept_[kind])
            if (p && Py_REFCNT(p) == 1) return &p;
        return &none_;
    }
    // After the callback: keeps `record`, in a free place or in place of the
    // one kept longer.
    void offer(std::size_t kind, nb::object& record) {
        auto& k = kept_[kind];
        for (PyObject*& p : k)
            if (!p) {
                p = record.release().ptr();
                return;
            }
        const std::size_t older = next_[kind];
        next_[kind] = static_cast<std::uint8_t>(older ^ 1);
        Py_XSETREF(k[older], record.release().ptr());
    }
    void clear() {
        for (auto& k : kept_)
            for (PyObject*& p : k) Py_CLEAR(p);
        Py_CLEAR(none_);
    }

private:
    std::array<std::array<PyObject*, 2>, N> kept_{};
    std::array<std::uint8_t, N> next_{};
    PyObject* none_ = nullptr;  // always null: direct_record takes nothing from it
};

}  // namespace varnex::bind::quote
