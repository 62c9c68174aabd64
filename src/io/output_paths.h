// The files a run writes, checked against each other before any is opened.
#pragma once

#include <string>

#include "config/settings.h"

/// `path` made absolute with its symbolic links resolved as far as it
/// exists: the whole path when it exists, else its directory (the name
/// appended), else the path as given joined to the working directory.
std::string resolved_path(const std::string& path);

/// Throws fatal_error when two of the files the settings select are one
/// file: the LDIF file, the tinydns data file, named.zones, the zone files
/// (any "*.db" in the working directory; with BIND views, in a directory
/// of it that a view may have: "any", or a name view_name_usable takes,
/// and the directory "any" itself), the metrics file and the pid file, each
/// under its final and its temporary name. Paths are compared resolved, and files
/// that exist also by device and inode. The message names both, e.g.
/// "output files clash: the LDIF file 'data' is the tinydns data file 'data'".
void check_output_paths(const settings& options);
