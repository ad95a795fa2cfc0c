/*
 * Builds and changes the Value tables behind order records, looks records up by text key, and
 * issues the stamps that date live events. A record's width is fixed by its schema at
 * construction, and later writes keep it. Nothing here takes state_mutex(); that is left to the
 * caller.
 */
#include "core/order/record.h"

#include <atomic>

#include "core/order/textops.h"

namespace varnex::order {

namespace {
// Starts at 0 so that the first touch gives 1 and 0 stays free to mean "never touched".
std::atomic<std::uint64_t> g_stamp{0};
}

std::size_t Schema::index(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (name == fields[i].name) return i;
    return fields.size();
}

std::mutex& state_mutex() noexcept {
    static std::mutex m;
    return m;
}

Record::Record(const Schema& schema) : schema_(&schema) {
    values_.reserve(schema.size());
    for (const FieldDef& f : schema.fields)
        values_.push_back(f.zero_default ? Value::integer(0) : Value::text(f.text_default));
}

Record::Record(const Schema& schema, const std::vector<Value>& defaults) : schema_(&schema), values_(defaults) {
    if (values_.size() != schema.size()) throw std::logic_error("record defaults do not match the schema");
}

void Record::assign(std::vector<Value> values) {
    if (values.size() != values_.size()) throw std::logic_error("record width mismatch");
    values_ = std::move(values);
}

void Record::fill_from(std::span<const std::string> items) {
    const std::size_t n = schema_->size();
    if (items.size() < n) throw std::out_of_range("list index out of range");
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& item = items[i];
        switch (schema_->fields[i].conv) {
            case Conv::Text: values_[i] = Value::text(item); break;
            case Conv::Float: values_[i] = Value::number(parse_float(item)); break;
            case Conv::Int: values_[i] = Value::number(parse_number(item)); break;
            case Conv::Stripped: values_[i] = Value::text(strip(item)); break;
        }
    }
}

// fetch_add returns the old count, hence the + 1. With the counter at 5, event_stamp() reads 6 and
// the next touch stores 6, so touched() >= since holds for it.
void Record::touch() noexcept { touched_ = g_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint64_t event_stamp() noexcept { return g_stamp.load(std::memory_order_relaxed) + 1; }

RecordPtr RecordMap::find(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
}

// Compares the object as well as the key, so an entry that another record has since taken over
// survives.
void RecordMap::erase_if_holds(std::string_view key, const Record* rec) {
    auto it = map_.find(key);
    if (it != map_.end() && it->second.get() == rec) map_.erase(it);
}

std::vector<std::pair<std::string, RecordPtr>> RecordMap::entries() const {
    return {map_.begin(), map_.end()};
}

}  // namespace varnex::order
