#include "io/name_index.h"

#include <cstring>
#include <stdexcept>

namespace {

unsigned char fold(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

size_t name_index::hash(std::string_view name) {
    // FNV-1a over the folded bytes, then a final mix so that the low bits,
    // which pick the slot, depend on every byte.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : name) {
        h ^= fold(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

bool name_index::equal(uint32_t id, std::string_view name) const {
    const char* p = text(id);
    for (char c : name)
        if (*p == '\0' || fold(*p++) != fold(c)) return false;
    return *p == '\0';
}

void name_index::grow() {
    std::vector<uint32_t> bigger(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (uint32_t s : slots_) {
        if (!s) continue;
        size_t i = hash(at(s - 1)) & mask;
        while (bigger[i]) i = (i + 1) & mask;
        bigger[i] = s;
    }
    slots_.swap(bigger);
}

bool name_index::insert(std::string_view name, uint32_t& id) {
    // At most half full, so that a probe meets a free slot soon.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hash(name) & mask;
    for (; slots_[i]; i = (i + 1) & mask)
        if (equal(slots_[i] - 1, name)) return false;
    id = store(name);
    slots_[i] = id + 1;
    count_++;
    return true;
}

bool name_index::contains(std::string_view name) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(name) & mask; slots_[i]; i = (i + 1) & mask)
        if (equal(slots_[i] - 1, name)) return true;
    return false;
}

uint32_t name_index::store(std::string_view name) {
    const size_t need = name.size() + 1;
    // Ids are 32 bits: at most 16,384 blocks.
    const bool full = blocks_.size() >= (size_t(1) << (32 - block_bits));
    if ((need > block_size || used_ + need > block_size) && full) throw std::length_error("name_index arena");
    if (need > block_size) {
        // Alone in a block of its own; the next name starts a new block.
        blocks_.emplace_back(new char[need]);
        used_ = block_size;
    } else if (used_ + need > block_size) {
        blocks_.emplace_back(new char[block_size]);
        used_ = 0;
    }
    const uint32_t block = static_cast<uint32_t>(blocks_.size() - 1);
    const uint32_t pos = need > block_size ? 0 : used_;
    char* p = blocks_.back().get() + pos;
    std::memcpy(p, name.data(), name.size());
    p[name.size()] = '\0';
    if (need <= block_size) used_ += static_cast<uint32_t>(need);
    return (block << block_bits) | pos;
}
