// What the order-answer targets share: a stream of business frames, cut by
// their length field as the link cuts them, applied in turn to one order book
// (so a fill may meet the order a reply made). A frame that cannot be read
// fails alone with an exception; what an applied frame hands back matches its
// kind, and every text it keeps is UTF-8.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>

#include "check.h"
#include "core/util/utf8.h"
#include "core/wire/frame.h"

template <class Book>
void apply_order_stream(const std::uint8_t* data, std::size_t size) {
    using namespace varnex;
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    Book book;
    std::size_t at = 0;
    while (stream.size() - at >= wire::kMinFrame) {
        const std::size_t raw = wire::kMinFrame + wire::body_len_unchecked(data + at);
        const std::string_view frame = stream.substr(at, std::min(raw, stream.size() - at));
        at += frame.size();
        try {
            const typename Book::Applied a = book.apply_frame(frame);
            using K = typename Book::Applied::Kind;
            switch (a.kind) {
                case K::Reply: FUZZ_CHECK(a.order != nullptr); break;
                case K::Fill: FUZZ_CHECK(a.order != nullptr && a.fill != nullptr); break;
                case K::RepeatedFill:
                case K::AcceptedError: FUZZ_CHECK(a.fill == nullptr); break;
                default: break;
            }
            FUZZ_CHECK(a.replaced <= frame.size());
            for (const auto& f : a.fields) FUZZ_CHECK(utf8::valid(f));
        } catch (const std::exception&) {
            // an unreadable frame: nothing applied
        }
    }
}
