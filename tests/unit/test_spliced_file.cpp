// A file put together from new bytes and ranges of the installed one: the
// bytes it gives, whether it changes anything, and the installed file it
// refuses.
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

// One piece: new bytes, or (with text null) a range of the installed file.
struct piece {
    const char* text;
    uint64_t at, length;
};

}  // namespace

TEST_F(SplicedFile, GivesTheNewContentAndWhetherItDiffers) {
    // A prefix, four zones' segments and a suffix.
    const std::string installed = "# head\n+a:1\n+bb:2\n+c:3\n+d:4\n=held\n";
    const uint64_t a = 7, b = 12, c = 18, d = 23, held = 28;
    struct change {
        const char* what;
        std::vector<piece> pieces;
        std::string content;
        bool differs;
        size_t copies;  // copy calls, after ranges that follow on are joined
    };
    const std::vector<change> cases = {
        {"a zone removed from the middle",
         {{nullptr, 0, b}, {nullptr, c, installed.size() - c}},
         "# head\n+a:1\n+c:3\n+d:4\n=held\n", true, 2},
        {"two zones change places",
         {{nullptr, 0, b}, {nullptr, c, d - c}, {nullptr, b, c - b}, {nullptr, d, installed.size() - d}},
         "# head\n+a:1\n+c:3\n+bb:2\n+d:4\n=held\n", true, 4},
        {"a zone added in front, a new prefix and suffix",
         {{"# new\n", 0, 0}, {"+z:0\n", 0, 0}, {nullptr, a, b - a}, {nullptr, b, held - b}, {"=other\n", 0, 0}},
         "# new\n+z:0\n+a:1\n+bb:2\n+c:3\n+d:4\n=other\n", true, 1},
        {"a segment rendered again to the same bytes",
         {{nullptr, 0, b}, {"+bb:2\n", 0, 0}, {nullptr, c, installed.size() - c}},
         installed, false, 2},
        {"the same length, one byte other", {{nullptr, 0, b}, {"+bb:3\n", 0, 0}, {nullptr, c, installed.size() - c}},
         "# head\n+a:1\n+bb:3\n+c:3\n+d:4\n=held\n", true, 2},
        {"every zone copied whole, the suffix dropped", {{nullptr, 0, held}},
         "# head\n+a:1\n+bb:2\n+c:3\n+d:4\n", true, 1},
    };
    for (const change& ch : cases) {
        SCOPED_TRACE(ch.what);
        const fs::path path = dir_ / "data";
        std::ofstream(path, std::ios::binary) << installed;
        const int fd = open_as_kept(path.string(), file_identity::of(path.string()));
        ASSERT_GE(fd, 0);
        file_pieces p;
        for (const piece& one : ch.pieces) {
            if (one.text)
                p.add(one.text);
            else
                p.copy(one.at, one.length);
        }
        EXPECT_EQ(p.size(), ch.content.size());
        EXPECT_EQ(p.differs_from(fd, installed.size()), ch.differs);
        output_file out(names_for((dir_ / "new").string()), false);
        ASSERT_TRUE(out.open());
        size_t copies = 0;
        p.write(fd, out.stream(), [&](int from, uint64_t at, uint64_t n) {
            copies++;
            out.copy_from(from, at, n);
        });
        out.finish();
        close(fd);
        EXPECT_EQ(read_file(dir_ / "new.temp"), ch.content);
        EXPECT_EQ(copies, ch.copies);
    }
}

TEST_F(SplicedFile, ARangeCopiedElsewhereIsComparedWithWhatLiesThere) {
    // Two equal segments: the second copied to where the first was gives
    // the same bytes; a different one does not.
    const std::string installed = "+a:1\n+a:1\n+b:2\n";
    const fs::path path = dir_ / "data";
    std::ofstream(path, std::ios::binary) << installed;
    const int fd = open_as_kept(path.string(), file_identity::of(path.string()));
    ASSERT_GE(fd, 0);
    file_pieces same;
    same.copy(5, 5);
    same.copy(5, 10);
    EXPECT_FALSE(same.differs_from(fd, installed.size()));
    file_pieces other;
    other.copy(10, 5);
    other.copy(5, 5);
    other.add("+a:1\n");
    EXPECT_TRUE(other.differs_from(fd, installed.size()));
    // New bytes past the end of what the installed file holds.
    file_pieces longer;
    longer.copy(0, installed.size());
    longer.add("x");
    EXPECT_TRUE(longer.differs_from(fd, installed.size() + 1));
    close(fd);
}

TEST_F(SplicedFile, AnInstalledFileChangedSinceIsNotTakenForIt) {
    const fs::path path = dir_ / "data";
    std::ofstream(path, std::ios::binary) << "+a:1\n";
    file_identity kept = file_identity::of(path.string());
    // Edited in place, the same size and modification time (a moment
    // later: the change time has the kernel's clock tick).
    const fs::file_time_type mtime = fs::last_write_time(path);
    usleep(20000);
    std::ofstream(path, std::ios::binary | std::ios::in) << "+b";
    fs::last_write_time(path, mtime);
    EXPECT_EQ(open_as_kept(path.string(), kept), -1);
    // Another file renamed over it.
    kept = file_identity::of(path.string());
    std::ofstream(dir_ / "other", std::ios::binary) << "+a:1\n";
    fs::rename(dir_ / "other", path);
    EXPECT_EQ(open_as_kept(path.string(), kept), -1);
    fs::remove(path);
    EXPECT_EQ(open_as_kept(path.string(), kept), -1);
}
