// A file spliced from the installed one: the bytes and segment offsets it
// gives, whether it changes anything, and the installed file it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cycle/spliced_file.h"
#include "io/output_file.h"

namespace fs = std::filesystem;

namespace {

// The content and segment starts of a prefix, segments and a suffix.
struct layout {
    std::string text;
    std::vector<uint64_t> starts;
};

layout lay_out(const std::string& prefix, const std::vector<std::string>& segments, const std::string& suffix) {
    layout l{prefix, {}};
    for (const std::string& s : segments) {
        l.starts.push_back(l.text.size());
        l.text += s;
    }
    l.starts.push_back(l.text.size());
    l.text += suffix;
    return l;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SplicedFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zonarium-splice-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(SplicedFile, GivesTheNewContentAndItsOffsets) {
    const std::string prefix = "# head\n", suffix = "=held\n";
    const std::vector<std::string> installed = {"+a:1\n", "+bb:2\n", "", "+c:3\n", "+d:4\n"};
    struct change {
        const char* what;
        std::string prefix;
        std::vector<size_t> slots;
        std::vector<std::string> segments;
        bool new_suffix;
        std::string suffix;
    };
    const std::vector<change> cases = {
        {"a middle segment grows", prefix, {1}, {"+bb:2\n+bb:22\n"}, false, ""},
        {"the first and last shrink, the prefix grows", "# head\n# more\n", {0, 4}, {"", "+d\n"}, false, ""},
        {"an empty segment fills, the suffix is new", prefix, {2}, {"+e:5\n"}, true, "=other\n=held\n"},
        {"neighbours rewritten, the suffix emptied", prefix, {2, 3}, {"+x\n", ""}, true, ""},
    };
    for (const change& c : cases) {
        SCOPED_TRACE(c.what);
        const layout before = lay_out(prefix, installed, suffix);
        const fs::path path = dir_ / "data";
        std::ofstream(path, std::ios::binary) << before.text;
        segmented_file kept;
        kept.id = file_identity::of(path.string());
        kept.starts = before.starts;
        std::vector<std::string> now = installed;
        for (size_t k = 0; k < c.slots.size(); k++) now[c.slots[k]] = c.segments[k];
        const layout after = lay_out(c.prefix, now, c.new_suffix ? c.suffix : suffix);

        const int fd = open_as_kept(path.string(), kept);
        ASSERT_GE(fd, 0);
        file_splice s;
        s.prefix = {c.prefix};
        s.slots = c.slots;
        s.segments.assign(c.segments.begin(), c.segments.end());
        s.new_suffix = c.new_suffix;
        s.suffix = c.suffix;
        EXPECT_TRUE(splice_changes(fd, kept, s));
        output_file out(names_for((dir_ / "new").string()), false);
        ASSERT_TRUE(out.open());
        const std::vector<uint64_t> starts =
            write_splice(fd, kept, s, out.stream(), [&](int from, uint64_t at, uint64_t n) { out.copy_from(from, at, n); });
        out.finish();
        close(fd);
        EXPECT_EQ(read_file(dir_ / "new.temp"), after.text);
        EXPECT_EQ(starts, after.starts);
    }
}

TEST_F(SplicedFile, TheSameBytesChangeNothing) {
    const layout before = lay_out("# head\n", {"+a:1\n", "+b:2\n"}, "=held\n");
    const fs::path path = dir_ / "data";
    std::ofstream(path, std::ios::binary) << before.text;
    segmented_file kept;
    kept.id = file_identity::of(path.string());
    kept.starts = before.starts;
    const int fd = open_as_kept(path.string(), kept);
    ASSERT_GE(fd, 0);
    file_splice s;
    s.prefix = {"# ", "head\n"};
    s.slots = {1};
    s.segments = {"+b:2\n"};
    s.new_suffix = true;
    s.suffix = "=held\n";
    EXPECT_FALSE(splice_changes(fd, kept, s));
    // The same length, another byte.
    s.segments = {"+b:3\n"};
    EXPECT_TRUE(splice_changes(fd, kept, s));
    close(fd);
}

TEST_F(SplicedFile, AnInstalledFileChangedSinceIsNotTakenForIt) {
    const fs::path path = dir_ / "data";
    std::ofstream(path, std::ios::binary) << "+a:1\n";
    segmented_file kept;
    kept.id = file_identity::of(path.string());
    kept.starts = {0, 5};
    // Edited in place, the same size and modification time (a moment
    // later: the change time has the kernel's clock tick).
    const fs::file_time_type mtime = fs::last_write_time(path);
    usleep(20000);
    std::ofstream(path, std::ios::binary | std::ios::in) << "+b";
    fs::last_write_time(path, mtime);
    EXPECT_EQ(open_as_kept(path.string(), kept), -1);
    // Another file renamed over it.
    kept.id = file_identity::of(path.string());
    std::ofstream(dir_ / "other", std::ios::binary) << "+a:1\n";
    fs::rename(dir_ / "other", path);
    EXPECT_EQ(open_as_kept(path.string(), kept), -1);
    fs::remove(path);
    EXPECT_EQ(open_as_kept(path.string(), kept), -1);
}
