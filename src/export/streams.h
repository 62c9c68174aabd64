// The output streams of a regenerating cycle; each open or null.
#pragma once

#include <cstdio>

extern FILE* ldifout;      // LDIF echo (a file or standard output)
extern FILE* tinyfile;     // tinydns data file, under its temporary name
extern FILE* namedmaster;  // named.zones, under its temporary name
extern FILE* namedzone;    // zone file of the current zone name
