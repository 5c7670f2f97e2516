#include "runtime/outfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/outfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  std::string Path(const char* name) const { return folder_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int Entries() const {
    int count = 0;
    DIR* dir = opendir(folder_.c_str());
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
  }
  static bool Write(const std::string& path, const char* text, bool finish) {
    const int fd = BeginOutputFile(path.c_str());
    if (fd < 0) return false;
    const ssize_t length = static_cast<ssize_t>(std::char_traits<char>::length(text));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length && finish;
    return EndOutputFile(written);
  }

  std::string folder_;
};

TEST_F(OutputFileTest, ReplacesARegularFileOnlyWhenComplete) {
  const std::string path = Path("table.csv");
  std::ofstream(path) << "old\n";
  EXPECT_FALSE(Write(path, "half", false));
  EXPECT_EQ(Read(path), "old\n");
  EXPECT_EQ(Entries(), 1) << "a thrown-away output leaves no temporary file";
  EXPECT_TRUE(Write(path, "new\n", true));
  EXPECT_EQ(Read(path), "new\n");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(OutputFileTest, WritesThroughALinkAndKeepsIt) {
  const std::string target = Path("target"), link = Path("link");
  std::ofstream(target) << "old\n";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(Write(link, "new\n", true));
  struct stat status;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Read(target), "new\n");
}

TEST_F(OutputFileTest, RefusesAFolderAndAMissingFolder) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  EXPECT_FALSE(Write(Path("folder"), "x", true));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(BeginOutputFile(Path("missing/out.png").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Entries(), 1);
}

}  // namespace
