#include "core/order/book.h"

#include <stdexcept>

#include "core/order/fieldops.h"
#include "core/order/home.h"  // split_body: the answer bodies of both markets are cut the same way
#include "core/order/textops.h"
#include "core/util/rotation.h"
#include "core/wire/frame.h"

namespace varnex::order {

void revert_amended(std::vector<Value>& w, const SendUndo& undo, std::span<const std::size_t, 7> fields,
                    std::size_t rawstatus) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::size_t i = fields[k];
        if (i == rawstatus) {
            const std::string* now = w[i].text_if();
            const std::string* set = undo.after[k].text_if();
            const std::string* old = undo.before[k].text_if();
            if (now && set && old && now->compare(0, set->size(), *set) == 0)
                w[i] = Value::text(*old + now->substr(set->size()));
        } else if (w[i] == undo.after[k] && w[i].kind() == undo.after[k].kind()) {
            w[i] = undo.before[k];
        }
    }
}

void PendingChanges::add(const std::string& seq, const RecordPtr& rec, const std::vector<Value>& before,
                         const std::vector<Value>& after) {
    changes_[seq] = Change{rec,
                           {before[at_.price], before[at_.ordertype], before[at_.ordercondition]},
                           {after[at_.price], after[at_.ordertype], after[at_.ordercondition]}};
}

void PendingChanges::restore(std::vector<Value>& w, const Record& rec, std::string_view seq) {
    auto it = changes_.find(std::string(seq));
    if (it == changes_.end() || it->second.record.get() != &rec) return;
    const std::size_t at[] = {at_.price, at_.ordertype, at_.ordercondition};
    for (std::size_t k = 0; k < 3; ++k)
        if (w[at[k]] == it->second.after[k]) w[at[k]] = it->second.before[k];
    changes_.erase(it);
}

void PendingChanges::forget(std::string_view seq, const Record& rec) {
    auto it = changes_.find(std::string(seq));
    if (it != changes_.end() && it->second.record.get() == &rec) changes_.erase(it);
}

std::string error_status(std::string_view returncode, std::string_view message) {
    std::string text = "中台回覆錯誤:";
    text.append(returncode);
    text.push_back(' ');
    text.append(message);
    return text;
}

bool accepted_returncode(std::string_view returncode) { return strip(returncode) == "0"; }

BusinessFrame read_business_frame(std::string_view frame) {
    constexpr std::size_t kHeader = wire::kHeaderLength;
    if (frame.size() < kHeader + 1) throw std::out_of_range("order frame shorter than its header");
    BusinessFrame out;
    out.seq.assign(frame.substr(10, 10));
    out.function.assign(frame.substr(20, 3));
    out.returncode.assign(frame.substr(26, 7));
    if (!valid_utf8(out.seq) || !valid_utf8(out.function) || !valid_utf8(out.returncode))
        throw std::invalid_argument("order frame header is not UTF-8");
    std::string restored;
    std::string_view body = frame.substr(kHeader, frame.size() - kHeader - 1);
    if (frame[33] == '1') {
        restored = rotation::shift_right(kHeader, std::string(frame));
        body = std::string_view(restored).substr(kHeader, restored.size() - kHeader - 1);
    }
    home::BodyFields decoded = home::split_body(body);
    out.fields = std::move(decoded.fields);
    out.replaced = decoded.replaced;
    return out;
}

}  // namespace varnex::order
