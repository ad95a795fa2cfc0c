// varnex.core.webcaller: the HTTP client, its result record and the return
// codes of the function-code web service.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bind/support/calls/args.h"
#include "bind/support/io/webcaller.h"
#include "bind/support/records/record.h"
#include "core/http/envelope.h"
#include "core/util/urlencode.h"

namespace nb = nanobind;
using namespace nb::literals;
using namespace varnex::bind;

namespace {

// The designated initialisers set only name, doc and type, so the other members of each entry keep
// their defaults. statuscode is typed "int | str" because it holds an empty string when no reply
// arrived, and callers must allow for that before comparing it with a number.
const RecordSpec kHttpResponse{
    "varnex.core.webcaller",
    "HttpResponse",
    "HTTP 呼叫結果",
    {
        {.name = "ok", .doc = "成功為 True", .type = "bool"},
        {.name = "statuscode", .doc = "HTTP 狀態碼；未取得回覆時為空字串", .type = "int | str"},
        // A failure object or a decoded JSON value in some outcomes; the
        // reply (post, get) or the decoded data (query) on success.
        {.name = "errormessage", .doc = "錯誤訊息；成功時為空字串", .type = "object"},
        {.name = "data", .doc = "回傳資料；失敗時為 None", .type = "object"},
    },
    RecordInit::Fields,
};

}  // namespace

NB_MODULE(webcaller, m) {
    add_record_type(m, make_record_type(kHttpResponse));

    // Built once, at import. nb::str copies the text, so a caller who edits this list or its dicts
    // leaves the core table untouched.
    nb::list mapping;
    for (const auto& entry : varnex::http::system_codes) {
        nb::dict item;
        item["SYSTEMCODE"] = nb::str(entry.code);
        item["CONTENTS"] = nb::str(entry.contents);
        mapping.append(item);
    }
    m.attr("SystemCodeMapping") = mapping;

    // Without .none() nanobind would refuse None with a TypeError before the function ran. The
    // same marker on the arguments below lets their own code decide about None.
    m.def("map_return_code_to_contents", &map_return_code, "return_code"_a.none(),
          "The message of a return code of the function-code service.");

    m.def(
        "encode_query_value",
        [](nb::handle value) {
            // Bytes are encoded as they stand, while a str goes through its UTF-8 form first. The
            // str "é" is the two bytes C3 A9 and gives "%C3%A9", but b"\xe9" gives "%E9".
            std::string bytes;
            if (PyBytes_Check(value.ptr())) {
                bytes.assign(PyBytes_AS_STRING(value.ptr()), PyBytes_GET_SIZE(value.ptr()));
            } else {
                require_str(value, "value");
                bytes = nb::cast<std::string>(value);
            }
            return varnex::urlencode::encode_query_value(bytes);
        },
        "value"_a.none(),
        "Percent-encodes one query value: every byte but letters, digits and -._~ becomes %XX.");

    // No constructor is bound, so Python code can receive a reply but not create one. text and
    // encoding call methods at every access, whereas status_code and content read stored fields.
    nb::class_<HttpReply>(m, "HttpReply", "The reply of a successful post or get.")
        .def_ro("status_code", &HttpReply::status_code)
        .def_ro("content", &HttpReply::content, "The body as bytes, gzip undone.")
        .def_prop_ro("text", &HttpReply::text, "The body decoded by its charset (UTF-8 when none is named).")
        .def_prop_ro("encoding", &HttpReply::encoding)
        .def_prop_ro("url", [](const HttpReply& r) { return lenient_text(r.url); })
        .def("__repr__", [](const HttpReply& r) { return "<HttpReply [" + std::to_string(r.status_code) + "]>"; });

    // The names given with _a are the keywords Python callers write, so renaming one breaks them.
    // Omitted arguments give the systemcode "API" and the timeout 30.
    nb::class_<Webcaller>(m, "Webcaller", "HTTP(S) client bound to a base URL and a path.")
        .def(nb::init<nb::object, nb::object, nb::object, nb::object>(), "url"_a.none(), "path"_a.none(),
             "systemcode"_a.none() = nb::str("API"), "timeout"_a.none() = nb::int_(30))
        .def_rw("url", &Webcaller::url)
        .def_rw("path", &Webcaller::path)
        .def_rw("systemcode", &Webcaller::systemcode)
        .def_rw("timeout", &Webcaller::timeout)
        .def("change_url", &Webcaller::change_url, "url"_a.none())
        .def("connect_test", &Webcaller::connect_test)
        .def("query", &Webcaller::query, "fucntion"_a.none(), "request"_a.none())
        .def("post", &Webcaller::post, "route"_a.none(), "data"_a.none())
        .def("get", &Webcaller::get, "route"_a.none(), "params"_a.none() = nb::none(), "token"_a.none() = nb::str(""));
}
