// The LDAP client configuration files and the environment.
#pragma once

#include "config/settings.h"

/// The client configuration file read first; LDAPCONF names a second one.
extern const char* const client_config_path;

/// Applies the keys BASE, URI, HOST, PORT and BINDDN of one client
/// configuration file to `options`. A file that cannot be opened is skipped
/// without a message. BINDPW is deliberately not read.
void read_client_config(settings& options, const char* path);

/// Applies ZONARIUM_UPDATE, ZONARIUM_OUTPUT, ZONARIUM_CONNECTIONS,
/// ZONARIUM_BIND_DNSSEC_POLICY, ZONARIUM_BIND_VIEWS, ZONARIUM_BINDDN and
/// ZONARIUM_PASSWORD to `options` (sets output to 0 first). A
/// ZONARIUM_CONNECTIONS that is not a number from 1 to max_connections, a
/// ZONARIUM_BIND_DNSSEC_POLICY that is not a policy name
/// (dnssec_policy_name_usable), or a ZONARIUM_BIND_VIEWS other than 1 or 0,
/// is ignored with a warning on standard error. Returns false, after a
/// message on standard error, when ZONARIUM_BINDDN or ZONARIUM_PASSWORD is
/// longer than max_argument_length.
bool read_environment(settings& options);
