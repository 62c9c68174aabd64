// sync_probe URI BASE FILTER SECONDS: opens a content synchronization
// session as the reader identity of the test bed (SYNC_PROBE_DN,
// SYNC_PROBE_PW) and prints what it reports, one line each, for SECONDS:
//   ADD|MODIFY|PRESENT <uuid in hex> <dn>, DELETE <uuid in hex>,
//   REFRESH-DONE, then RUNNING, REFUSED <code> or FAILED <code> for how
//   the start ended, and ENDED <code> when the session ends later.
// The test scripts drive the session through it against a real slapd.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>

#include "directory/sync_session.h"

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class printer : public sync_listener {
public:
    explicit printer(LDAP* ld) : ld_(ld) {}
    void entry_changed(const std::string& uuid, LDAPMessage* entry, change what) override {
        const char* kind = what == change::added ? "ADD" : what == change::modified ? "MODIFY" : "PRESENT";
        std::string dn;
        if (entry) {
            char* d = ldap_get_dn(ld_, entry);
            if (d) dn = d;
            ldap_memfree(d);
        }
        printf("%s %s %s\n", kind, hex(uuid).c_str(), dn.c_str());
    }
    void entry_deleted(const std::string& uuid) override { printf("DELETE %s\n", hex(uuid).c_str()); }
    void refresh_done(bool) override { printf("REFRESH-DONE\n"); }

private:
    LDAP* ld_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fputs("usage: sync_probe URI BASE FILTER SECONDS\n", stderr);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    settings options;
    snprintf(options.urildap[0], sizeof options.urildap[0], "%s", argv[1]);
    const char* dn = getenv("SYNC_PROBE_DN");
    const char* pw = getenv("SYNC_PROBE_PW");
    snprintf(options.binddn, sizeof options.binddn, "%s", dn ? dn : "");
    snprintf(options.password, sizeof options.password, "%s", pw ? pw : "");
    options.usedhosts = 1;
    ldap_connection con = ldap_connection::bind_first(options);
    if (!con) {
        puts("NO-CONNECTION");
        return 1;
    }
    LDAP* ld = con.handle();
    printer out(ld);
    sync_session session(std::move(con), argv[2], argv[3], {"objectClass", "DNSserial", "entryCSN"}, out);
    sync_start how = session.start();
    if (how == sync_start::refused) {
        printf("REFUSED %d %s\n", session.result_code(), session.error().c_str());
        return 0;
    }
    if (how == sync_start::failed) {
        printf("FAILED %d %s\n", session.result_code(), session.error().c_str());
        return 0;
    }
    puts("RUNNING");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[4]));
    while (std::chrono::steady_clock::now() < until) {
        if (!session.take_pending()) {
            printf("ENDED %d %s\n", session.result_code(), session.error().c_str());
            return 0;
        }
        pollfd p{session.descriptor(), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return 0;
}
