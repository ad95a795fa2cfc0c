// varnex.quote.abroadfeed: the foreign quote client Abroadfeed.
//
// The stream decoder is reached as `_wirelink_on_message(frame)`: the
// foreign grammar of core/quote/abroaddecoder.h, each record made by its
// class from the package's contract and the item's texts, real-time records
// to the `on_tick_data_*` slots, answers into the `tickdata*_temp` slots and,
// at the answer's end, onto the `tickdata*_queue` queues.
#include <nanobind/nanobind.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "bind/support/args.h"
#include "bind/support/clienthost.h"
#include "core/quote/abroaddecoder.h"
#include "core/quote/abroadfeed.h"

namespace nb = nanobind;
namespace q = varnex::quote;
namespace abroad = varnex::quote::abroad;
using namespace varnex::bind;
using Core = varnex::quote::Abroadfeed;

namespace {

struct Abroadfeed {
    Core core;
    std::vector<std::string_view> fields, contract;  // the decoder's scratch lists
    int decoding = 0;
};

const char* kCallbacks[] = {"on_error", "on_connected", "on_disonnected"};

// Per kind: the names of its pending slot, its queue and its callback, and
// its record class.
struct KindNames {
    std::string temp, queue, callback;
    nb::object record;
};
std::array<KindNames, abroad::kKindCount>* kind_names = nullptr;  // kept for the life of the process
nb::object* queue_type = nullptr;
nb::object* contract_type = nullptr;

const KindNames& names_of(abroad::Kind k) { return (*kind_names)[abroad::index(k)]; }

bool is_set(nb::handle h) { return h.is_valid() && !h.is_none(); }

nb::str to_str(std::string_view s) { return nb::str(s.data(), s.size()); }

// Records of one frame into the client's slots and queues. GIL held.
struct SlotSink {
    nb::handle self;
    nb::object contract_record;

    void contract(q::Fields fields) {
        nb::list texts;
        for (std::size_t i = 0; i < abroad::kContractFields; ++i) texts.append(to_str(fields[i]));
        contract_record = (*contract_type)(*texts);
    }

    nb::object record(abroad::Kind k, q::Fields fields) {
        nb::list texts;
        for (std::string_view f : fields) texts.append(to_str(f));
        return names_of(k).record(contract_record, texts);
    }

    bool wants(abroad::Kind k) { return is_set(nb::getattr(self, names_of(k).callback.c_str(), nb::none())); }

    void item(abroad::Kind k, q::Fields fields) {
        nb::object callback = self.attr(names_of(k).callback.c_str());
        callback(record(k, fields));
    }

    void answer_part(abroad::Kind k, q::Fields fields) {
        nb::setattr(self, names_of(k).temp.c_str(), record(k, fields));
    }

    void answer_end_all() {
        for (abroad::Kind k : abroad::kKinds) {
            const KindNames& n = names_of(k);
            nb::object pending = self.attr(n.temp.c_str());
            if (pending.is_none()) continue;
            self.attr(n.queue.c_str()).attr("put")(pending);
            nb::setattr(self, n.temp.c_str(), nb::none());
        }
    }
};

// The text of a failure caught while decoding; one that is not an ordinary
// exception (an interrupt, a request to leave) goes on.
std::string failure_text(const std::exception& e) {
    if (const auto* pe = dynamic_cast<const nb::python_error*>(&e)) {
        if (!pe->matches(PyExc_Exception)) throw;
        return text_of(pe->value());
    }
    return e.what();
}

// A failure of the decoder: to on_error (when set), then to the log.
void report_failure(nb::handle self, const std::string& failure) {
    const std::string text = "wirelink_on_message -Exception " + failure;
    nb::object on_error = nb::getattr(self, "on_error", nb::none());
    if (is_set(on_error)) on_error(nb::str(text.data(), text.size()));
    self.attr("logger").attr("log")(nb::str(text.data(), text.size()));
}

void decode(nb::handle self, Abroadfeed& f, std::span<const std::uint8_t> frame) {
    // A decode from inside a callback has scratch lists of its own.
    std::vector<std::string_view> local_fields, local_contract;
    const bool nested = f.decoding > 0;
    ++f.decoding;
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } depth{f.decoding};
    try {
        SlotSink sink{self, {}};
        abroad::decode_frame(frame, sink, nested ? local_fields : f.fields, nested ? local_contract : f.contract);
    } catch (const std::exception& e) {
        report_failure(self, failure_text(e));
    }
}

}  // namespace

NB_MODULE(abroadfeed, m) {
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "QuoteSpec"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.error", "Error"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});
    nb::module_ ticks = nb::module_::import_("varnex.quote.abroadticks");
    queue_type = new nb::object(nb::module_::import_("queue").attr("Queue"));
    contract_type = new nb::object(ticks.attr("FContract"));
    kind_names = new std::array<KindNames, abroad::kKindCount>();
    for (abroad::Kind k : abroad::kKinds) {
        const abroad::KindInfo& ki = abroad::info(k);
        KindNames& n = (*kind_names)[abroad::index(k)];
        n.temp = std::string(ki.member) + "_temp";
        n.queue = std::string(ki.member) + "_queue";
        n.callback = std::string(ki.callback);
        n.record = ticks.attr(std::string(ki.record).c_str());
    }

    auto cls = nb::class_<Abroadfeed>(m, "Abroadfeed", nb::dynamic_attr(), "外期行情")
        .def("__init__",
             [](nb::pointer_and_handle<Abroadfeed> ph) {
                 new (ph.p) Abroadfeed();
                 set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
                 for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
                 for (const KindNames& n : *kind_names) nb::setattr(ph.h, n.callback.c_str(), nb::none());
                 for (const KindNames& n : *kind_names) nb::setattr(ph.h, n.queue.c_str(), (*queue_type)());
                 for (const KindNames& n : *kind_names) nb::setattr(ph.h, n.temp.c_str(), nb::none());
                 nb::setattr(ph.h, "timeoutinterval", nb::int_(30));
                 nb::setattr(ph.h, "last_disconnect_seconds", nb::int_(0));
                 nb::setattr(ph.h, "last_disconnect_status", nb::bool_(false));
                 nb::setattr(ph.h, "technicalanalysisclient", nb::none());
             });
    // Defined before the shared link-client methods, whose placeholder of the
    // same name it precedes.
    cls.def(
        "_wirelink_on_message",
        [](nb::pointer_and_handle<Abroadfeed> ph, nb::handle message) {
            Py_buffer view;
            if (PyObject_GetBuffer(message.ptr(), &view, PyBUF_SIMPLE) != 0) {
                PyErr_Clear();
                report_failure(ph.h, std::string("a bytes-like object is required, not '") +
                                         Py_TYPE(message.ptr())->tp_name + "'");
                return;
            }
            // A copy: a mutable buffer must not change under the decoder.
            std::string copy(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
            PyBuffer_Release(&view);
            decode(ph.h, *ph.p, {reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()});
        },
        nb::arg("message").none());
    def_link_client(cls);
}
