/*
 * Writes a tiny picture with WritePng and decodes it again with libpng, so the file is judged by
 * an independent reader. The fixture gives each test an empty temporary folder and refills the
 * shared palette. Besides the pixels, the tests check what is left in the folder, the file's
 * permissions and the exact message printed on failure.
 */
#include "device/png.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An "F" of colour 1 on colour 0 with a colour-2 and a colour-3 corner: no
// flip, transpose or colour mix-up reads back the same.
constexpr int W = 5, H = 4;
const std::uint8_t FPixels[W * H] = {
    1, 1, 1, 1, 2,  //
    1, 0, 0, 0, 0,  //
    1, 1, 1, 0, 0,  //
    1, 0, 0, 0, 3,  //
};

// Colours as 0xRRGGBB, indexed by the pixel values. SetUp fills it, so its contents are valid
// inside the fixture's tests.
std::uint32_t Palette[256];

FrameView F() { return FrameView{W, H, 16, FPixels}; }

// A decoded picture, with Rgb holding 0xRRGGBB values row by row from the top. ColorType is the
// type stored in the file, even if the pixels were expanded while reading.
struct Image {
  png_uint_32 Width = 0, Height = 0;
  int BitDepth = 0, ColorType = 0;
  std::vector<std::uint32_t> Rgb;
};

// Returns false if the file cannot be opened or libpng rejects it. Pixels are appended to
// image.Rgb, so the caller must pass a fresh Image.
bool ReadPng(const std::string& path, Image& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so it must be set up before the first
  // read. The branch then frees the reader and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  image.Width = png_get_image_width(png, info);
  image.Height = png_get_image_height(png, info);
  image.BitDepth = png_get_bit_depth(png, info);
  image.ColorType = png_get_color_type(png, info);
  if (image.ColorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // Has to follow the palette request, because it updates the row size. A row of five palette
  // pixels grows from 5 bytes to 15, and the loop below reads three bytes a pixel.
  png_read_update_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  for (png_uint_32 y = 0; y < image.Height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (png_uint_32 x = 0; x < image.Width; ++x)
      image.Rgb.push_back(std::uint32_t{row[3 * x]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2]);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// Names come in the order the system lists them, which is not sorted; the tests compare lists of
// at most one name. A folder that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

class WritePngTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name must be a writable array.
    char name[] = "/tmp/velhist_png_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    // Entry 0 becomes black, and 1 to 3 are then given clearly different colours; FPixels uses no
    // others.
    for (int c = 0; c < 256; ++c) Palette[c] = 0x010203u * static_cast<std::uint32_t>(c);
    Palette[1] = 0xFFFFFF;
    Palette[2] = 0xAA0000;
    Palette[3] = 0x00AA55;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string folder_;
};

TEST_F(WritePngTest, WritesTheScreenPixelForPixelInItsColours) {
  std::string path = folder_ + "/out.png";
  ASSERT_TRUE(WritePng(path.c_str(), F(), Palette));
  Image image;
  ASSERT_TRUE(ReadPng(path, image));
  EXPECT_EQ(image.Width, png_uint_32{W});
  EXPECT_EQ(image.Height, png_uint_32{H});
  EXPECT_EQ(image.BitDepth, 8);
  // Checked before the loop, which indexes Rgb up to W * H - 1.
  ASSERT_EQ(image.Rgb.size(), std::size_t{W * H});
  for (int i = 0; i < W * H; ++i) EXPECT_EQ(image.Rgb[i], Palette[FPixels[i]]) << "pixel " << i % W << "," << i / W;
}

TEST_F(WritePngTest, ReplacesAnOlderFileAndLeavesNoTemporaryFile) {
  std::string path = folder_ + "/out.png";
  std::FILE* old = std::fopen(path.c_str(), "wb");
  ASSERT_NE(old, nullptr);
  // This text is no valid PNG, so the later successful read proves the content was replaced.
  std::fputs("not a picture", old);
  std::fclose(old);
  ASSERT_TRUE(WritePng(path.c_str(), F(), Palette));
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"out.png"});
  Image image;
  EXPECT_TRUE(ReadPng(path, image));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The picture must have the permissions of an ordinarily created file: with a mask of 022 that
  // is 0644. A temporary file made with mode 0600 and merely renamed would fail here.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(WritePngTest, AFailedWriteIsReportedInOneLineAndLeavesNothingBehind) {
  const struct {
    const char* Name;  // below the test folder
    bool MakeFolder;   // the name is taken by a folder
    int Error;
  } cases[] = {
      {"missing/out.png", false, ENOENT},
      {"taken.png", true, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = folder_ + "/" + c.Name;
    if (c.MakeFolder) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    // Capturing has to start before the call, since the message is part of the result. It must be
    // one line with the path and the system's text for the expected error.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WritePng(path.c_str(), F(), Palette));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velhist: cannot write " + path + ": " + std::strerror(c.Error) + "\n");
    std::vector<std::string> left = Entries(folder_);
    // The blocking folder itself must survive, and no temporary file may stand beside it.
    EXPECT_EQ(left, c.MakeFolder ? std::vector<std::string>{c.Name} : std::vector<std::string>{});
    if (c.MakeFolder) {
      EXPECT_TRUE(Entries(path).empty());
      rmdir(path.c_str());
    }
  }
}

// The size is plausible and the null pixel pointer alone marks the missing screen. The message
// carries its own reason here instead of a system error text.
TEST_F(WritePngTest, WithoutAGraphicsScreenNothingIsWritten) {
  std::string path = folder_ + "/out.png";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WritePng(path.c_str(), FrameView{640, 480, 16, nullptr}, Palette));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velhist: cannot write " + path + ": no graphics screen to write\n");
  EXPECT_TRUE(Entries(folder_).empty());
}

}  // namespace
