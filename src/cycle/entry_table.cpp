/*
 * Keeps two hash tables in flat arrays of a power-of-two size, where a record sits at its home
 * slot or in the next free slot after it, wrapping at the end. Lookups stop at the first free
 * slot, so the load limits in insert keep some slots free, and erase closes the gap it makes
 * instead of marking it. Growing doubles the array and places every record anew, because a home
 * slot depends on the array's size.
 */
#include "cycle/entry_table.h"

#include <cstring>

#include "text/scan.h"

namespace {

// Whether `k`, a record's home slot, lies cyclically in (i, j]: the record
// at j may then not move back to i, which lies before its home.
bool stays(size_t i, size_t j, size_t k) { return i <= j ? (i < k && k <= j) : (i < k || k <= j); }

// Input longer than 16 bytes is cut and shorter input padded with zeros. The words are plain byte
// copies, so `uuid_of` gives back the same 16 bytes on any byte order.
void uuid_words(std::string_view raw, uint32_t (&id)[4]) {
    unsigned char bytes[16] = {};
    memcpy(bytes, raw.data(), raw.size() < sizeof bytes ? raw.size() : sizeof bytes);
    memcpy(id, bytes, sizeof bytes);
}

bool same_uuid(const uint32_t (&a)[4], const uint32_t (&b)[4]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace

// The top `bits_` bits of the mixed hash are the slot: with 10 bits the shift is 54 and the result
// 0 to 1023. `bits_` must not be 0, as a shift by 64 is undefined; callers therefore test `size_`
// or grow first.
size_t entry_table::slot_of(const uint32_t (&id)[4]) const {
    uint64_t a = static_cast<uint64_t>(id[1]) << 32 | id[0];
    uint64_t b = static_cast<uint64_t>(id[3]) << 32 | id[2];
    uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ULL)) * 0xbf58476d1ce4e5b9ULL;
    return static_cast<size_t>((h ^ (h >> 31)) >> (64 - bits_));
}

entry_record* entry_table::find(std::string_view uuid) {
    if (!size_) return nullptr;
    uint32_t id[4];
    uuid_words(uuid, id);
    const size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(id);; i = (i + 1) & mask) {
        entry_record& r = slots_[i];
        if (!r.kind()) return nullptr;
        if (same_uuid(r.uuid, id)) return &r;
    }
}

entry_record& entry_table::insert(std::string_view uuid, uint8_t kind) {
    // An existing record comes back unchanged, its kind included, whatever `kind` says.
    if (entry_record* r = find(uuid)) return *r;
    // At most 7/8 full: a miss then probes a few records on average.
    if ((size_ + 1) * 8 > slots_.size() * 7) grow();
    uint32_t id[4];
    uuid_words(uuid, id);
    const size_t mask = slots_.size() - 1;
    // Computed only after a possible grow, which changes `bits_` and with it the home slot. A
    // table of 1024 slots takes 896 records; the next one doubles it.
    size_t i = slot_of(id);
    while (slots_[i].kind()) i = (i + 1) & mask;
    entry_record& r = slots_[i];
    r = entry_record{};
    memcpy(r.uuid, id, sizeof id);
    r.set_kind(kind);
    size_++;
    return r;
}

bool entry_table::erase(std::string_view uuid) {
    entry_record* found = find(uuid);
    if (!found) return false;
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(found - slots_.data());
    // Later records of the run move back into the gap unless that would put them before their
    // home. With homes 5, 5, 7 in slots 5, 6, 7, erasing slot 5 moves the second record there,
    // leaves the third, and frees slot 6.
    for (size_t j = (i + 1) & mask; slots_[j].kind(); j = (j + 1) & mask) {
        if (stays(i, j, slot_of(slots_[j].uuid))) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = entry_record{};
    size_--;
    return true;
}

void entry_table::for_each(const std::function<void(entry_record&)>& f) {
    // An insert from `f` could reallocate the array under this loop, and an erase could move a
    // record behind or ahead of it.
    for (entry_record& r : slots_)
        if (r.kind()) f(r);
}

void entry_table::grow() {
    std::vector<entry_record> old;
    old.swap(slots_);
    bits_ = old.empty() ? 10 : bits_ + 1;
    slots_.assign(size_t{1} << bits_, entry_record{});
    const size_t mask = slots_.size() - 1;
    for (const entry_record& r : old) {
        if (!r.kind()) continue;
        size_t i = slot_of(r.uuid);
        while (slots_[i].kind()) i = (i + 1) & mask;
        slots_[i] = r;
    }
}

uint64_t dn_table::hash(std::string_view dn) { return hash_ignoring_ascii_case(dn); }

uint32_t dn_table::find(std::string_view dn) const {
    if (!size_) return 0;
    const uint64_t h = hash(dn);
    const uint32_t tag = static_cast<uint32_t>(h);
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(h);; i = (i + 1) & mask) {
        const record& r = slots_[i];
        if (!r.id) return 0;
        // The 32-bit tag spares most DN comparisons, but different DNs can share a tag, so the
        // full comparison decides.
        if (r.hash == tag && same_ignoring_ascii_case(dn_of_(r.id), dn)) return r.id;
    }
}

void dn_table::insert(uint32_t id) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    // `dn_of_` must already give the DN for `id` at this point. Growth comes before the 193rd
    // record in 256 slots, which keeps the table at most 3/4 full.
    const uint64_t h = hash(dn_of_(id));
    const size_t mask = slots_.size() - 1;
    size_t i = home(h);
    while (slots_[i].id) i = (i + 1) & mask;
    slots_[i] = record{static_cast<uint32_t>(h), id};
    size_++;
}

void dn_table::erase(std::string_view dn, uint32_t id) {
    if (!size_) return;
    const size_t mask = slots_.size() - 1;
    size_t i = home(hash(dn));
    // `dn` only gives the slot to start from; the match is by `id`. An id not found before a free
    // slot leaves the table as it was.
    for (; slots_[i].id != id; i = (i + 1) & mask)
        if (!slots_[i].id) return;
    for (size_t j = (i + 1) & mask; slots_[j].id; j = (j + 1) & mask) {
        // The hash kept is the low half of the one that placed the
        // record, so its home is found from the DN.
        if (stays(i, j, home(hash(dn_of_(slots_[j].id))))) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = record{};
    size_--;
}

void dn_table::grow() {
    std::vector<record> old;
    old.swap(slots_);
    bits_ = old.empty() ? 8 : bits_ + 1;
    slots_.assign(size_t{1} << bits_, record{});
    const size_t mask = slots_.size() - 1;
    for (const record& r : old) {
        if (!r.id) continue;
        // Growing asks for the DN of every filed id, as erase does for the records after the gap,
        // so the caller must keep each DN available and unchanged while its id is filed.
        size_t i = home(hash(dn_of_(r.id)));
        while (slots_[i].id) i = (i + 1) & mask;
        slots_[i] = r;
    }
}
