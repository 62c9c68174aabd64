// The flat tables of a push daemon's zone model: its entries by entryUUID
// and its zone entries by DN, each one array of small fixed records
// (open addressing, linear probing, deletions shifted back), so that the
// 700,000 entries of 100,000 zones take about 28 MiB instead of the
// 80 bytes each of a node-based map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

/// What the zone model keeps of one entry, in 28 bytes.
struct entry_record {
    uint32_t uuid[4] = {0, 0, 0, 0};  // the entryUUID's 16 raw bytes
    uint32_t state_lo = 0, state_hi = 0;
    uint32_t bits = 0;  // kind (2 bits), seen (1 bit), zone id (29 bits)

    /// A hash of the entry's entryCSN and DN; 0 when the server sent no
    /// entryCSN, so that no report compares equal to it.
    uint64_t state() const { return static_cast<uint64_t>(state_hi) << 32 | state_lo; }
    void set_state(uint64_t s) {
        state_lo = static_cast<uint32_t>(s);
        state_hi = static_cast<uint32_t>(s >> 32);
    }
    /// What the entry is: 1, 2 or 3 (the zone model's kinds); 0 marks a
    /// free record and is never stored.
    uint8_t kind() const { return bits & 3; }
    void set_kind(uint8_t k) { bits = (bits & ~3u) | (k & 3u); }
    /// Whether the refresh under way has reported the entry.
    bool seen() const { return bits & 4; }
    void set_seen(bool s) { bits = s ? bits | 4 : bits & ~4u; }
    /// The id of the zone entry it is, or the one it lies in; 0: none.
    uint32_t zone() const { return bits >> 3; }
    void set_zone(uint32_t id) { bits = (bits & 7u) | id << 3; }
};

/// The largest zone id an entry_record holds.
constexpr uint32_t max_zone_id = (1u << 29) - 1;

/// Entries by entryUUID. A record's address stays valid until the next
/// insert or erase.
class entry_table {
public:
    /// The record of `uuid` (its raw bytes, the first 16 used, zeros
    /// after a shorter one), or null.
    entry_record* find(std::string_view uuid);
    /// The record of `uuid`, a new one of kind `kind` (not 0) when there
    /// was none.
    entry_record& insert(std::string_view uuid, uint8_t kind);
    /// Removes the record of `uuid`; false when there was none.
    bool erase(std::string_view uuid);
    size_t size() const { return size_; }

    /// Calls `f` on every record, in no order; `f` must not insert or
    /// erase.
    void for_each(const std::function<void(entry_record&)>& f);

    /// The raw 16 bytes of a record's entryUUID, for erase.
    static std::string_view uuid_of(const entry_record& r) {
        return {reinterpret_cast<const char*>(r.uuid), sizeof r.uuid};
    }

private:
    size_t slot_of(const uint32_t (&id)[4]) const;
    void grow();

    std::vector<entry_record> slots_;
    size_t size_ = 0;
    unsigned bits_ = 0;  // slots_.size() == 1 << bits_, once allocated
};

/// Zone entries by DN, ignoring ASCII case: each record a 32-bit hash of
/// the DN and a zone id, the DN itself kept by the caller, which `dn_of`
/// gives for an id.
class dn_table {
public:
    explicit dn_table(std::function<std::string_view(uint32_t)> dn_of) : dn_of_(std::move(dn_of)) {}

    /// The id of the zone entry of DN `dn`, or 0.
    uint32_t find(std::string_view dn) const;
    /// Files `id` (not 0) under its DN, which must not be filed already.
    void insert(uint32_t id);
    /// Removes `id`, filed under DN `dn`.
    void erase(std::string_view dn, uint32_t id);

    /// A 64-bit hash of `dn` in lower case.
    static uint64_t hash(std::string_view dn);

private:
    struct record {
        uint32_t hash = 0;
        uint32_t id = 0;  // 0: free
    };
    size_t home(uint64_t h) const { return static_cast<size_t>((h * 0x9e3779b97f4a7c15ULL) >> (64 - bits_)); }
    void grow();

    std::function<std::string_view(uint32_t)> dn_of_;
    std::vector<record> slots_;
    size_t size_ = 0;
    unsigned bits_ = 0;
};
