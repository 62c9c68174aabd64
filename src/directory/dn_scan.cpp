#include "directory/dn_scan.h"

#include <new>
#include <sys/socket.h>

#include "text/fatal_error.h"

uint64_t dn_hash(std::string_view dn) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : dn) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

dn_scan::dn_scan(ldap_connection con, const std::string& base, const char* filter) : con_(std::move(con)) {
    if (ldap_get_option(con_.handle(), LDAP_OPT_DESC, &fd_) != LDAP_OPT_SUCCESS) fd_ = -1;
    thread_ = std::thread([this, base, f = std::string(filter)] { run(base, f); });
}

dn_scan::~dn_scan() {
    bool at_work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        at_work = !finished_;
    }
    // An export abandoned half-way: the scan may wait for the server.
    if (at_work && fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

void dn_scan::run(const std::string& base, const std::string& filter) {
    std::string error;
    bool out_of_memory = false;
    try {
        char no_attributes[] = "1.1";
        char* attrs[] = {no_attributes, nullptr};
        search_stream entries(con_, base, filter.c_str(), attrs);
        std::string last_parent;
        bool first = true;
        while (ldap_msg_ptr e = entries.next()) {
            entry_reader a(con_.handle(), e.get());
            const std::string& dn = a.dn();
            const size_t comma = dn.find(',');
            std::string_view parent = comma == std::string::npos ? std::string_view() : std::string_view(dn).substr(comma + 1);
            // Record sets come in runs below one zone entry: one group each.
            if (!first && parent == last_parent) continue;
            first = false;
            last_parent.assign(parent.data(), parent.size());
            const size_t count_at = hashes_.size();
            hashes_.push_back(0);
            any_ancestor_hash(dn, [&](uint64_t h) {
                hashes_.push_back(h);
                ++hashes_[count_at];
                return false;
            });
        }
    } catch (const fatal_error& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    out_of_memory_ = out_of_memory;
    finished_ = true;
}

void dn_scan::wait() {
    if (thread_.joinable()) thread_.join();
    if (out_of_memory_) throw fatal_error::out_of_memory();
    if (!error_.empty()) throw fatal_error(error_);
}
