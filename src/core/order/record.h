// Order records and their registries, shared by the domestic and the foreign
// order logic.
//
// A record is a table of Values laid out by its Schema. The order-state
// records (one per order) live in registries keyed by sequence number, order
// number and network id; the same record object sits in several registries,
// is handed to the caller again and again, and changes in place.
//
// Locking: every read or write of an order record's fields, and every use of a
// registry, happens under state_mutex(). The order logic holds it for one
// whole event (a request, a reply, a fill, an error answer), so each event is
// applied as one step; the binding holds it only to copy one field in or out.
// Nothing calls into Python while it is held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/order/value.h"

namespace varnex::order {

// How an item of a server message turns into a field value.
enum class Conv : std::uint8_t {
    Text,      // the item unchanged
    Float,     // commas removed, read as a decimal number; no number gives the integer 0
    Int,       // read as a decimal integer; no integer gives 0
    Stripped,  // the item without white space at either end
};

struct FieldDef {
    const char* name;
    const char* text_default = "";  // default of a new record: this text...
    bool zero_default = false;      // ...or the integer 0
    Conv conv = Conv::Text;         // records built from server messages
};

// Field definitions of a schema's table: a text (with its default), a number
// that starts as the integer 0, a message item read by a conversion.
namespace fields {
inline FieldDef text(const char* name, const char* dflt = "") { return FieldDef{name, dflt, false, Conv::Text}; }
inline FieldDef zero(const char* name) { return FieldDef{name, "", true, Conv::Text}; }
inline FieldDef conv(const char* name, Conv c) { return FieldDef{name, "", false, c}; }
}  // namespace fields

struct Schema {
    const char* module;    // Python module of the record type
    const char* qualname;  // its qualified name ("DOrderReply", "Homeorderio.Response300")
    const char* doc;
    std::vector<FieldDef> fields;

    std::size_t size() const noexcept { return fields.size(); }
    // Index of the field `name`, or size() when there is none.
    std::size_t index(std::string_view name) const noexcept;
};

// The one lock of the order state (records and registries of every order book).
std::mutex& state_mutex() noexcept;

class Record : public std::enable_shared_from_this<Record> {
public:
    explicit Record(const Schema& schema);
    // Starts at `defaults` (the schema's starting values, one per field).
    Record(const Schema& schema, const std::vector<Value>& defaults);
    virtual ~Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const Schema& schema() const noexcept { return *schema_; }
    const Value& get(std::size_t i) const { return values_.at(i); }
    void set(std::size_t i, Value&& v) { values_.at(i) = std::move(v); }
    void set(std::size_t i, const Value& v) { values_.at(i) = v; }  // reuses the field's storage
    void set_text(std::size_t i, std::string_view s) { values_.at(i).assign_text(s); }
    const std::vector<Value>& values() const noexcept { return values_; }
    // The fields in place, for filling a record that nobody else sees yet.
    std::span<Value> fields_in_place() noexcept { return values_; }
    // Replaces every field at once (an event applied on a copy, then committed).
    void assign(std::vector<Value> values);

    // Fills the fields from the items of a server message by each field's
    // conversion. Items past the last field are ignored; a missing item throws
    // std::out_of_range("list index out of range") before anything is set.
    void fill_from(std::span<const std::string> items);

    // Stamp of the last live event applied to this record (0: never).
    std::uint64_t touched() const noexcept { return touched_; }
    void touch() noexcept;

private:
    const Schema* schema_;
    std::vector<Value> values_;
    std::uint64_t touched_ = 0;
};

using RecordPtr = std::shared_ptr<Record>;

// One record type for each schema, so each kind binds to its own Python type.
template <const Schema& (*S)()>
struct RecordOf final : Record {
    // Copied from a table made once: a blank record is made for every order.
    RecordOf() : Record(S(), defaults()) {}

    static const std::vector<Value>& defaults() {
        static const std::vector<Value> d = [] {
            std::vector<Value> out;
            const Schema& s = S();
            out.reserve(s.size());
            for (const FieldDef& f : s.fields)
                out.push_back(f.zero_default ? Value::integer(0) : Value::text(f.text_default));
            return out;
        }();
        return d;
    }
};

// A request: its N fields in wire order, starting at the schema's defaults
// (copied from a table made once: a request is made on every order's way to
// the wire). Plain data of one thread.
template <std::size_t N, const Schema& (*S)()>
struct RequestOf {
    std::array<Value, N> f;
    RequestOf() : f(defaults()) {}
    Value& operator[](std::size_t i) { return f[i]; }
    const Value& operator[](std::size_t i) const { return f[i]; }

    static const std::array<Value, N>& defaults() {
        static const std::array<Value, N> d = [] {
            std::array<Value, N> out;
            const Schema& s = S();
            for (std::size_t i = 0; i < N; ++i)
                out[i] = s.fields[i].zero_default ? Value::integer(0) : Value::text(s.fields[i].text_default);
            return out;
        }();
        return d;
    }
};

// The stamp the next touched record gets; compare with Record::touched().
std::uint64_t event_stamp() noexcept;

// A registry: text key to record. Plain data, guarded by state_mutex().
class RecordMap {
public:
    explicit RecordMap(const Schema* holds = nullptr) noexcept : holds_(holds) {}

    // The schema of the records it is meant to hold (null: any).
    const Schema* holds() const noexcept { return holds_; }

    RecordPtr find(std::string_view key) const;
    bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }
    void put(std::string key, RecordPtr rec) { map_.insert_or_assign(std::move(key), std::move(rec)); }
    // Inserts only when the key is free; true when inserted.
    bool put_new(std::string key, RecordPtr rec) { return map_.try_emplace(std::move(key), std::move(rec)).second; }
    // Removes the entry when it still holds `rec`.
    void erase_if_holds(std::string_view key, const Record* rec);
    std::size_t size() const noexcept { return map_.size(); }
    std::vector<std::pair<std::string, RecordPtr>> entries() const;

private:
    // Not declared noexcept on purpose: the standard library then keeps each
    // key's hash code in its node, so an insert or a look-up that walks a
    // bucket compares stored codes instead of hashing every key it passes.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    const Schema* holds_;
    std::unordered_map<std::string, RecordPtr, Hash, std::equal_to<>> map_;
};

using RecordMapPtr = std::shared_ptr<RecordMap>;

}  // namespace varnex::order
