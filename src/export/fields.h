// Record fields as each output format writes them.
#pragma once

#include <string>

#include "text/escape.h"
#include "text/text_field.h"

/// A field as a tinydns data line holds it (see tinydns_escape).
template <size_t N>
std::string tinydns_field(const text<N>& field) {
    return tinydns_escape(field.view());
}

/// A field as a zone file holds it (see zonefile_name). Numbers go through
/// the name escape too: an ordinary number comes out unchanged, and one
/// holding ';', '(' or ')' stays one token that named rejects instead of one
/// that reshapes the record.
template <size_t N>
std::string zonefile_field(const text<N>& field) {
    return zonefile_name(field.view());
}
