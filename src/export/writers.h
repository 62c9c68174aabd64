// Writers of the tinydns data file and the BIND zone files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "export/records.h"
#include "export/streams.h"
#include "export/views.h"

/// The length of the character-strings a TXT text is cut into, in both
/// outputs: what tinydns-data cuts the text of a ' line into.
constexpr size_t txt_string_length = 127;

/// The SOA values tinydns-data takes for an empty field, which the zone
/// file then states: refresh, retry, expire and minimum.
constexpr const char* tinydns_soa_defaults[4] = {"16384", "2048", "1048576", "2560"};

/// Writes the header of `zone` (judged by judge_zone) to every open stream
/// of `out`: the Z line, the named.zones stanza (only while the zone file is
/// open; with the zone's signing policy, and inline signing for any policy
/// but "none"), the zone file's comment, $TTL and SOA lines, then the LDIF
/// separator. An SOA number left empty is tinydns-data's default in the
/// zone file (tinydns_soa_defaults) and stays empty in the Z line.
void write_zone(const zone_record& zone, const export_streams& out);

/// The views form of named.zones, one view at a time: write_view_head
/// opens the view statement of `view` with its match-clients list,
/// write_view_zone adds the stanza of a zone name (a name judge_zone let
/// through) whose file is "<view>/<zone>.db", with the signing lines of
/// `policy` (judge_dnssec_policy; empty: none), and write_view_end closes
/// the statement.
void write_view_head(FILE* zone_list, const bind_view& view);
void write_view_zone(FILE* zone_list, const bind_view& view, std::string_view zone_name, std::string_view policy);
void write_view_end(FILE* zone_list);

/// Writes the lines of the judged record set `rr` for address index `ipdx`
/// (-1: the set has no address; an index past its addresses writes
/// nothing) and zone name index `znix` to the tinydns data file and the
/// zone file of `out`. The lines that belong to the whole set go with
/// address 0 (or -1).
void write_rr(const resourcerecord& rr, int ipdx, int znix, const export_streams& out);

/// write_rr for every address of `rr`, the last first, or once with -1.
void write_rrset(const resourcerecord& rr, int znix, const export_streams& out);

/// Writes location line `lidx` of `loc` to the tinydns data file, then the
/// LDIF separator.
void write_loccode(const loc_rec& loc, int lidx, const export_streams& out);
