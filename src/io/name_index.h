// A compact set of names for the tens of thousands of zone files of a cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

/// Names kept in an arena of fixed blocks, each followed by a NUL, and found
/// through an open-addressed table of their offsets: about the name's
/// length plus ten bytes per name, against about a hundred for a set of
/// strings, and no copy of the whole arena as it grows. Names are compared
/// ignoring ASCII case. A name must not hold a NUL.
class name_index {
public:
    /// Adds `name` and sets `id` to its number (its place in the arena);
    /// false, adding nothing, when a name equal to it ignoring ASCII case is
    /// in already. Throws std::bad_alloc when memory runs out, or
    /// std::length_error when the arena would outgrow its 32-bit offsets.
    bool insert(std::string_view name, uint32_t& id);

    /// True when a name equal to `name` ignoring ASCII case is in.
    bool contains(std::string_view name) const;

    /// The name numbered `id`.
    std::string_view at(uint32_t id) const { return std::string_view(text(id)); }

private:
    static constexpr unsigned block_bits = 18;  // 256 KiB blocks
    static constexpr uint32_t block_size = uint32_t(1) << block_bits;

    static size_t hash(std::string_view name);
    const char* text(uint32_t id) const { return blocks_[id >> block_bits].get() + (id & (block_size - 1)); }
    bool equal(uint32_t id, std::string_view name) const;
    void grow();
    uint32_t store(std::string_view name);

    // A name longer than a block gets a block of its own, of its size.
    std::vector<std::unique_ptr<char[]>> blocks_;
    uint32_t used_ = block_size;  // bytes used of the last block
    std::vector<uint32_t> slots_;  // id + 1 of a name, 0 for a free slot
    size_t count_ = 0;
};
