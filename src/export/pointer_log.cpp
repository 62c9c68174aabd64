#include <functional>

#include "export/streams.h"

namespace {

uint64_t pointer_key(std::string_view reverse_name, std::string_view target) {
    std::string both;
    both.reserve(reverse_name.size() + target.size() + 1);
    for (std::string_view name : {reverse_name, target}) {
        for (char c : name) both += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        both += '\0';
    }
    return std::hash<std::string>{}(both);
}

}  // namespace

void pointer_log::given(std::string_view reverse_name, std::string_view target) {
    now_.given.push_back(pointer_key(reverse_name, target));
}

void pointer_log::hold(std::string_view reverse_name, std::string_view target, std::string line) {
    now_.held_keys.push_back(pointer_key(reverse_name, target));
    now_.held_lines += line;
}

void pointer_log::taken::add(taken&& more) {
    given.insert(given.end(), more.given.begin(), more.given.end());
    held_keys.insert(held_keys.end(), more.held_keys.begin(), more.held_keys.end());
    held_lines += more.held_lines;
}

void pointer_log::add(const taken& more) {
    now_.add(taken(more));
}

pointer_log::taken pointer_log::take() {
    taken out;
    std::swap(out, now_);
    return out;
}

void pointer_log::write_held(FILE* tinydns, const std::vector<const taken*>& parts) {
    std::unordered_set<uint64_t> done;
    for (const taken* p : parts) done.insert(p->given.begin(), p->given.end());
    for (const taken* p : parts) {
        size_t at = 0;
        for (uint64_t key : p->held_keys) {
            size_t end = p->held_lines.find('\n', at) + 1;
            if (done.insert(key).second) std::fwrite(p->held_lines.data() + at, 1, end - at, tinydns);
            at = end;
        }
    }
}
