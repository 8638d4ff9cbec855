// The media loader: what it refuses in a manifest (each refusal one clear
// reason), and the default media set, which must load and must match the
// sizes and addresses the player was built with.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "system/manifest.h"
#include "temp_dir.h"

using namespace zorl;

namespace {

// CTest runs test cases in parallel processes: every file gets the pid.
std::string temp(const std::string& name) {
  return zorl::test::test_dir().file(name);
}

std::string write_file(const std::string& name, const std::string& content) {
  std::string path = temp(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string file_named(const std::string& name, size_t bytes) {
  return write_file(name, std::string(bytes, '\x5a'));
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The message read_manifest refuses the manifest with, or "" if it accepts it.
std::string refusal(const std::string& manifest, const ElfImage* image = nullptr) {
  try {
    read_manifest(manifest, image);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

bool one_line(const std::string& s) { return s.find('\n') == std::string::npos; }

}  // namespace

TEST(MediaManifest, RefusesEachBadRegionWithItsReason) {
  std::string small = base_name(file_named("small.raw", 1000));
  // 0x100 bytes: at 0x0c75ff00 it ends exactly where the harness's scratch
  // area and the stacks begin (0x0c760000); one byte more and it reaches
  // into them.
  std::string fits = base_name(file_named("fits.raw", 0x100));
  std::string reaching = base_name(file_named("reaching.raw", 0x101));
  std::string big = base_name(file_named("big.raw", 0x20000));

  struct Case {
    const char* what;
    std::string manifest;     // the manifest's lines
    std::vector<std::string> reason;  // every piece must be in the message
  } cases[] = {
      {"a file that does not exist", "0x0c210000 nowhere.bmp\n", {"nowhere.bmp", "missing", ":1:"}},
      {"a file reaching the handler slots", "0x0c7ffe00 " + reaching + "\n",
       {reaching, "257 bytes", "0x0c7ffe00", "handler slots"}},
      {"a file reaching the scratch area", "0x0c75ff00 " + reaching + "\n",
       {reaching, "257 bytes", "0x0c75ff00", "stacks at 0x0c760000"}},
      {"a file over the stacks", "0x0c7c0000 " + small + "\n", {small, "0x0c7c0000", "stacks"}},
      {"a directory for a file", "0x0c210000 .\n", {"is a directory", ":1:"}},
      {"a device for a file", "0x0c210000 /dev/zero\n", {"/dev/zero", "is a device"}},
      {"an address with a sign", "-0x0c210000 " + small + "\n", {"bad address"}},
      {"a file spanning the handler slots", "0x0c7f0000 " + big + "\n",
       {big, "0x0c7f0000", "handler slots"}},
      {"an address past the end of SDRAM", "0x0c800000 " + small + "\n", {small, "0x0c800000", "SDRAM"}},
      {"an address below SDRAM", "0x0c000000 " + fits + "\n0x0bfffff0 " + small + "\n",
       {small, "0x0bfffff0", "SDRAM", ":2:"}},
      {"two overlapping regions", "0x0c290000 " + big + "\n0x0c2a0000 " + small + "\n",
       {big, small, "overlaps"}},
      {"overlapping regions listed out of order",
       "0x0c400000 " + small + "\n0x0c3ffc20 " + small + "\n", {small, "overlaps"}},
      {"an address that is not hexadecimal", "0x0c2g0000 " + small + "\n", {"bad address", "0x0c2g0000"}},
      {"an address too wide for the bus", "0x10c210000 " + small + "\n", {"bad address", "0x10c210000"}},
      {"an address without a file", "0x0c210000\n", {"ADDRESS FILE", ":1:"}},
      {"text after the file name", "0x0c210000 " + small + " extra\n", {"after the file name"}},
  };
  for (auto& c : cases) {
    std::string m = write_file("bad.manifest", c.manifest);
    std::string why = refusal(m);
    ASSERT_FALSE(why.empty()) << c.what << ": accepted";
    EXPECT_TRUE(one_line(why)) << c.what << ": " << why;
    for (auto& piece : c.reason)
      EXPECT_NE(why.find(piece), std::string::npos) << c.what << ": '" << piece << "' not in: " << why;
  }
}

TEST(MediaManifest, AcceptsRegionsThatTouchButDoNotOverlap) {
  // Edge cases of the same checks that must pass: regions back to back, the
  // last one ending exactly where the scratch area and the stacks begin,
  // comments and blank lines.
  std::string a = base_name(file_named("a.raw", 0x1000));
  std::string b = base_name(file_named("b.raw", 0x100));
  std::string m = write_file("touching.manifest", "# back to back\n\n0x0c75ef00 " + a +
                                                      "   # ends where the last begins\n"
                                                      "0x0c75df00 " + a + "\n0x0c75ff00 " + b + "\n");
  std::vector<MediaRegion> regions;
  ASSERT_NO_THROW(regions = read_manifest(m)) << refusal(m);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].addr, 0x0c75ef00u);
  EXPECT_EQ(regions[0].size, 0x1000u);
  EXPECT_EQ(regions[2].addr + regions[2].size, 0x0c760000u);
}

TEST(MediaManifest, RefusesARegionOverTheFirmwareImage) {
  ElfImage image = ElfImage::load(ZORL_TEST_ELF);
  std::string small = base_name(file_named("over-image.raw", 64));
  std::string why = refusal(write_file("image.manifest", "0x0c100010 " + small + "\n"), &image);
  EXPECT_NE(why.find("overlaps the firmware image"), std::string::npos) << why;
  EXPECT_TRUE(one_line(why)) << why;
}

TEST(MediaManifest, RefusalReachesTheCommandLineAsStatusTwo) {
  std::string big = base_name(file_named("cli-big.raw", 0x20000));
  std::string m = write_file("cli.manifest", "0x0c290000 " + big + "\n0x0c2a0000 " + big + "\n");
  std::string err = temp("cli-stderr.txt");
  std::string cmd = std::string(ZORL_TEST_SIM) + " --headless --until 1ms --media " + m + " " +
                    ZORL_TEST_ELF + " >/dev/null 2>" + err;
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  std::ifstream e(err);
  std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("overlaps"), std::string::npos) << text;
}

// The player's media table, restated: every picture and clip the firmware
// reads, at its address, with the size it was built with.
struct Expected {
  const char* file;
  uint32_t addr, size;
};
constexpr uint32_t PICTURE = 38518;
const Expected MEDIA_TABLE[] = {
    {"senor.bmp", 0x0c210000, PICTURE},   {"bye.bmp", 0x0c230000, PICTURE},
    {"piratas.bmp", 0x0c240000, PICTURE}, {"yeha.bmp", 0x0c250000, PICTURE},
    {"guerra.bmp", 0x0c260000, PICTURE},  {"padrino.bmp", 0x0c270000, PICTURE},
    {"superman.bmp", 0x0c280000, PICTURE},
    {"hola.raw", 0x0c290000, 205714},     {"bye.raw", 0x0c300000, 45000},
    {"senor.raw", 0x0c370000, 620878},    {"piratas.raw", 0x0c410000, 876878},
    {"guerra.raw", 0x0c4f0000, 531278},   {"padrino.raw", 0x0c580000, 928078},
    {"superman.raw", 0x0c670000, 495616},
};

TEST(DefaultMedia, HasEveryRegionOfThePlayersTableAtItsSize) {
  std::vector<MediaRegion> regions;
  ASSERT_NO_THROW(regions = read_manifest(ZORL_TEST_MEDIA)) << refusal(ZORL_TEST_MEDIA);
  std::map<uint32_t, MediaRegion> by_addr;
  for (auto& r : regions) by_addr[r.addr] = r;
  EXPECT_EQ(regions.size(), std::size(MEDIA_TABLE));
  for (auto& e : MEDIA_TABLE) {
    auto it = by_addr.find(e.addr);
    ASSERT_NE(it, by_addr.end()) << e.file << " missing at " << hex32(e.addr);
    EXPECT_EQ(base_name(it->second.path), e.file) << hex32(e.addr);
    EXPECT_EQ(it->second.size, e.size) << e.file;
  }
  // The recording buffer is the firmware's to write: no file may sit in it.
  for (auto& r : regions)
    EXPECT_FALSE(r.addr < 0x0c75784eu && 0x0c700000u < r.addr + r.size) << r.path;
}

TEST(DefaultMedia, LoadsIntoSdramAndAgreesWithTheTrackTableInTheImage) {
  HarnessOptions o;
  o.elf = ZORL_TEST_ELF;
  o.media = ZORL_TEST_MEDIA;
  Harness h(o);
  std::map<uint32_t, uint32_t> size_at;
  for (auto& r : read_manifest(ZORL_TEST_MEDIA)) {
    size_at[r.addr] = r.size;
    std::vector<uint8_t> want = file_bytes(r.path);
    ASSERT_EQ(want.size(), r.size) << r.path;
    EXPECT_TRUE(h.read_bytes(r.addr, r.size) == want) << r.path << " not in SDRAM as in the file";
  }
  // The image's own table of the five tracks: picture, clip and clip size
  // (then the two text pointers), one 20-byte entry per track. Each
  // picture and clip must be a region of the set, and each clip exactly
  // as long as the firmware will play.
  uint32_t table = h.symbol("pistas");
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t e = table + 20 * i;
    uint32_t picture = h.read32(e), clip = h.read32(e + 4), bytes = h.read32(e + 8);
    ASSERT_TRUE(size_at.count(picture)) << "track " << i << " picture " << hex32(picture);
    EXPECT_EQ(size_at[picture], PICTURE) << "track " << i;
    ASSERT_TRUE(size_at.count(clip)) << "track " << i << " clip " << hex32(clip);
    EXPECT_EQ(size_at[clip], bytes) << "track " << i;
    EXPECT_EQ(bytes % 2, 0u) << "track " << i << ": not whole samples";
  }
  // Every picture starts as a 4-bit BMP with the 118-byte header.
  for (auto& e : MEDIA_TABLE) {
    if (e.size != PICTURE) continue;
    EXPECT_EQ(h.read16(e.addr), 0x4d42) << e.file;     // "BM"
    EXPECT_EQ(h.read32(e.addr + 10), 118u) << e.file;  // pixel data offset
    EXPECT_EQ(h.read16(e.addr + 28), 4u) << e.file;    // bits per pixel
  }
}
