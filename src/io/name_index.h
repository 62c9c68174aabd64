// A compact set of names for the tens of thousands of zone files of a cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Names kept in one arena, each followed by a NUL, and found through an
/// open-addressed table of their offsets: about the name's length plus ten
/// bytes per name, against about a hundred for a set of strings. Names are
/// compared ignoring ASCII case. A name must not hold a NUL.
class name_index {
public:
    /// Adds `name` and sets `id` to its number (its offset in the arena);
    /// false, adding nothing, when a name equal to it ignoring ASCII case is
    /// in already. Throws std::bad_alloc when memory runs out, or
    /// std::length_error when the arena would outgrow its 32-bit offsets.
    bool insert(std::string_view name, uint32_t& id);

    /// True when a name equal to `name` ignoring ASCII case is in.
    bool contains(std::string_view name) const;

    /// The name numbered `id`.
    std::string_view at(uint32_t id) const { return std::string_view(arena_.data() + id); }

    /// The bytes the index holds: arena and table.
    size_t bytes() const { return arena_.capacity() + slots_.capacity() * sizeof(uint32_t); }

private:
    static size_t hash(std::string_view name);
    bool equal(uint32_t id, std::string_view name) const;
    void grow();

    std::string arena_;
    std::vector<uint32_t> slots_;  // id + 1 of a name, 0 for a free slot
    size_t count_ = 0;
};
