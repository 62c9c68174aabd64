#include "config/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <ldap.h>

#include "config/options.h"
#include "directory/fetcher.h"
#include "io/output_file.h"

void die_exit(const char* message) {
    // No helper thread may still be at work while the process ends.
    search_fetcher::abandon_running();
    // data.temp stays where it is, as admins expect to find it after a
    // failed run; other temporary files are ours alone and are removed.
    output_discard_all(tinydns_texttemp);
    if (message)
        fprintf(stderr, "Fatal error: %s\n", message);
    else
        fputs("Fatal memory error\n", stderr);
    exit(1);
}

void die_ldap(int err) { die_exit(ldap_err2string(err)); }
