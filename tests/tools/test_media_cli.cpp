// The zorl-media command: whole sets (defaults kept, index files, previews,
// info), bad inputs refused with their name and reason, and the layout check.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "media_files.h"
#include "tools/media_inputs.h"

using namespace zorl::media;
using namespace zorl::test;
namespace fs = std::filesystem;

namespace {

std::string media_dir() { return fs::path(ZORL_TEST_MEDIA).parent_path().string(); }

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(MediaCli, MakeSetConvertsWhatIsGivenAndKeepsTheDefaultsElsewhere) {
  const std::string dir = media_temp_dir("set");
  write_tone(dir + "/air.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 660.0, 20.0, 0.3);
  write_jpeg(dir + "/hero.jpg", 800, 600, [](int x, int y) { return Rgba{uint8_t(x % 256), uint8_t(y % 256), 90, 255}; });
  const std::string out = dir + "/my set";
  const auto r = run_media_tool({"make-set", "--track", "1", dir + "/air.flac", "--from", "0:03", "--picture", "0",
                                 dir + "/hero.jpg", "--fit", "pad", "-o", out},
                                dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[1/2] track 0 picture (superman.bmp) from " + dir + "/hero.jpg"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[2/2] track 1 (senor.raw) from " + dir + "/air.flac at 0:03.0"), std::string::npos) << r.err;
  for (const auto& s : SLOTS) {
    const std::string mine = read_bytes(out + "/" + s.file);
    EXPECT_EQ(int64_t(mine.size()), s.bytes) << s.file;
    const bool given = std::string(s.file) == "senor.raw" || std::string(s.file) == "superman.bmp";
    EXPECT_EQ(mine == read_bytes(media_dir() + "/" + s.file), !given) << s.file;
    if (s.kind == Kind::Picture) {
      EXPECT_TRUE(fs::exists(fs::path(out) / fs::path(s.file).replace_extension(".png")));
    }
  }
  // The index files: the same addresses as the default set's.
  EXPECT_EQ(read_bytes(out + "/manifest"), read_bytes(media_dir() + "/manifest"));
  const std::string gdb = read_bytes(out + "/load-media.gdb");
  for (const auto& s : SLOTS)
    EXPECT_NE(gdb.find("restore " + fs::absolute(out).string() + "/" + s.file + " binary " + hex_address(s.address) + "\n"),
              std::string::npos)
        << s.file;
  EXPECT_EQ(lines(gdb), SLOTS.size() + 2);

  const auto info = run_media_tool({"info", out}, dir);
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_EQ(lines(info.out), SLOTS.size() + 1) << info.out;
  EXPECT_NE(info.out.find("0x0c370000  senor.raw        620878  track 1           clip 0:09.9, -14.0 LUFS"),
            std::string::npos)
      << info.out;
}

TEST(MediaCli, InfoNamesTheRegionsThatWouldOverlapOrAreMissing) {
  const std::string dir = media_temp_dir("info");
  for (const auto& s : SLOTS) fs::copy_file(media_dir() + "/" + s.file, dir + "/" + s.file);
  std::string manifest = read_bytes(media_dir() + "/manifest");
  manifest.replace(manifest.find("0x0c300000 bye.raw"), 18, "0x0c2a0000 bye.raw");
  manifest.erase(manifest.find("0x0c260000 guerra.bmp\n"), 22);
  write_bytes(dir + "/manifest", manifest);
  const auto r = run_media_tool({"info", dir}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("problem: hola.raw (0x0c290000, 205714 bytes) overlaps bye.raw at 0x0c2a0000"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("problem: track 3 picture (guerra.bmp at 0x0c260000) is missing"), std::string::npos) << r.out;
}

TEST(MediaCli, TheLayoutCheckNamesTheRegion) {
  EXPECT_EQ(layout_problem({{0x0c210000, BMP_SIZE, "a.bmp"}, {0x0c220000, BMP_SIZE, "b.bmp"}}), std::nullopt);
  EXPECT_EQ(layout_problem({{0x0c210000, 0x10001, "a.bmp"}, {0x0c220000, BMP_SIZE, "b.bmp"}}),
            "a.bmp (0x0c210000, 65537 bytes) overlaps b.bmp at 0x0c220000");
  EXPECT_EQ(layout_problem({{0x0c6f0000, 0x10004, "long.raw"}}),
            "long.raw (0x0c6f0000, 65540 bytes) overlaps the recording buffer at 0x0c700000");
  EXPECT_EQ(layout_problem({{0x0c7ff000, 0x1000, "top.raw"}}),
            "top.raw (0x0c7ff000, 4096 bytes) runs into the handler slots at 0x0c7fff00");
}

// Each bad input: refused with exit status 2, one line naming the file and
// the reason, and no output written.
struct BadInput {
  const char* name;
  const char* command;  // "clip" or "picture"
  std::string content;  // the file's bytes; "<none>" for no file, "<dir>" for a directory
  const char* reason;
};

class MediaBadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(MediaBadInputs, AreRefusedWithTheirNameAndReason) {
  const BadInput& c = GetParam();
  const std::string dir = media_temp_dir(std::string("bad-") + c.name);
  const std::string in = dir + "/" + c.name;
  if (c.content == "<dir>") {
    fs::create_directory(in);
  } else if (c.content != "<none>") {
    write_bytes(in, c.content);
  }
  const std::string out = dir + (std::string(c.command) == "clip" ? "/out.raw" : "/out.bmp");
  std::vector<std::string> args = {c.command, in, out};
  if (std::string(c.command) == "clip") args.insert(args.end(), {"--slot", "greeting"});
  const auto r = run_media_tool(args, dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "zorl-media: " + in + ": " + c.reason + "\n");
  EXPECT_FALSE(fs::exists(out));
}

namespace {

std::string valid_file(const char* kind) {
  const std::string dir = media_temp_dir(std::string("valid-") + kind);
  const std::string p = dir + "/f";
  if (std::string(kind) == "flac") write_tone(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 440, 2.0, 0.5);
  if (std::string(kind) == "ogg") write_tone(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 440, 1.0, 0.3);
  if (std::string(kind) == "png") write_grey_png(p, 64, 64, [](int x, int y) { return uint8_t(x * y); });
  if (std::string(kind) == "jpeg") write_jpeg(p, 64, 64, [](int x, int) { return Rgba{uint8_t(4 * x), 0, 0, 255}; });
  return read_bytes(p);
}

std::string cut(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Files, MediaBadInputs,
    ::testing::Values(
        BadInput{"missing.wav", "clip", "<none>", "no such file"},
        BadInput{"empty.mp3", "clip", "", "is empty"},
        BadInput{"folder.flac", "clip", "<dir>", "is a directory"},
        BadInput{"noise.mp3", "clip", std::string(3000, '\x5a'), "not a sound file this tool decodes"},
        BadInput{"notes.wav", "clip", "these are words, not sound\n", "not a sound file this tool decodes"},
        BadInput{"truncated.flac", "clip", cut(valid_file("flac"), 60),
                 "corrupt or unsupported (unknown error in flac decoder)"},
        // Under the sanitizers: what libvorbis keeps of a refused file is no leak report.
        BadInput{"truncated.ogg", "clip", cut(valid_file("ogg"), 200),
                 "corrupt or unsupported (Supported file format but file is malformed)"},
        BadInput{"missing.png", "picture", "<none>", "no such file"},
        BadInput{"empty.png", "picture", "", "is empty"},
        BadInput{"folder.jpg", "picture", "<dir>", "is a directory"},
        BadInput{"anim.gif", "picture", "GIF89a\x01\x00\x01\x00", "not a picture this tool reads (PNG or JPEG)"},
        BadInput{"truncated.png", "picture", cut(valid_file("png"), 100),
                 "corrupt PNG (Read Error)"},
        BadInput{"tables.jpg", "picture", cut(valid_file("jpeg"), 400),
                 "corrupt JPEG (Bogus Huffman table definition)"},
        BadInput{"truncated.jpg", "picture", cut(valid_file("jpeg"), valid_file("jpeg").size() * 3 / 4),
                 "corrupt JPEG (Premature end of JPEG file)"},
        BadInput{"header.png", "picture", cut(valid_file("png"), 8), "not a readable PNG (Read Error)"}),
    [](const auto& info) {
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

TEST(MediaCli, MakeSetNamesEveryBadInputAndWritesNothing) {
  const std::string dir = media_temp_dir("set-bad");
  write_bytes(dir + "/a.png", "not a picture at all");
  write_bytes(dir + "/b.wav", "");
  write_tone(dir + "/c.wav", WAV16, 22050, 440, 5.0, 0.3);
  const std::string out = dir + "/out";
  const auto r = run_media_tool({"make-set", "--welcome", dir + "/a.png", "--greeting", dir + "/b.wav", "--track",
                                 "2", dir + "/c.wav", "--from", "9", "-o", out},
                                dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, dir + "/a.png: not a picture this tool reads (PNG or JPEG)\n" + dir +
                       "/b.wav: is empty\n" + dir + "/c.wav: starts at 0:09.0 but lasts only 0:05.0\n" +
                       "zorl-media: 3 inputs refused\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(MediaCli, BadUsageIsRefusedWithTheReason) {
  const std::string dir = media_temp_dir("usage");
  write_tone(dir + "/t.wav", WAV16, 22050, 440, 1.0, 0.3);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "a command is missing"},
      {{"convert"}, "unknown command 'convert'"},
      {{"make-set", "--track", "5", dir + "/t.wav", "-o", dir + "/o"}, "--track takes a track number 0..4, not '5'"},
      {{"make-set", "--track", "1", dir + "/t.wav", "--track", "1", dir + "/t.wav", "-o", dir + "/o"},
       "track 1 is given twice"},
      {{"make-set", "--welcome", dir + "/t.wav", "--from", "3", "-o", dir + "/o"},
       "--from follows the sound it applies to"},
      {{"make-set", "--track", "1", dir + "/t.wav"}, "make-set needs -o DIR"},
      {{"clip", dir + "/t.wav", dir + "/o.raw", "--bytes", "1001"},
       "--bytes takes a positive even number of bytes up to 8 MB, not '1001'"},
      {{"clip", dir + "/t.wav", dir + "/o.raw", "--slot", "track9"},
       "--slot: no clip slot 'track9' (track0..track4, greeting, farewell)"},
      {{"clip", dir + "/t.wav", dir + "/o.raw", "--from", "1:75", "--slot", "track0"},
       "--from: '1:75' is not a time (42, 42.5, 0:42 or 1:02:03)"},
      {{"picture", dir + "/t.png", dir + "/o.bmp", "--fit", "stretch"}, "--fit takes crop or pad, not 'stretch'"},
  };
  for (const auto& [args, reason] : cases) {
    const auto r = run_media_tool(args, dir);
    EXPECT_EQ(r.status, 2) << reason;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "zorl-media: " + reason + "\n");
  }
}

TEST(MediaCli, AShortSongIsPaddedAndTheToolSaysSo) {
  const std::string dir = media_temp_dir("short-cli");
  write_tone(dir + "/short.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 440, 2.0, 0.3);
  const auto r = run_media_tool({"clip", dir + "/short.ogg", dir + "/track.raw", "--slot", "senor"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note: " + dir + "/short.ogg ends 0:02.0 into the clip's 0:09.9; the rest is silence"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fs::file_size(dir + "/track.raw"), 620878u);
}

TEST(MediaCli, APictureComesWithAPreviewOfWhatTheLcdShows) {
  const std::string dir = media_temp_dir("preview");
  write_png(dir + "/p.png", 500, 500, [](int x, int y) { return Rgba{uint8_t(x / 2), uint8_t(y / 2), 200, 255}; });
  // The preview would take the input's own name: refused, the input intact.
  const std::string input = read_bytes(dir + "/p.png");
  const auto same = run_media_tool({"picture", dir + "/p.png", dir + "/p.bmp"}, dir);
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(same.err, "zorl-media: " + dir + "/p.png: the preview " + dir + "/p.png would overwrite this input\n");
  EXPECT_EQ(read_bytes(dir + "/p.png"), input);
  EXPECT_FALSE(fs::exists(dir + "/p.bmp"));

  fs::rename(dir + "/p.png", dir + "/in.png");
  const auto r = run_media_tool({"picture", dir + "/in.png", dir + "/p.bmp"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bmp = read_bytes(dir + "/p.bmp");
  const auto idx = decode_bmp(std::vector<uint8_t>(bmp.begin(), bmp.end()));
  ASSERT_TRUE(idx);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir + "/p.png").c_str()));
  ASSERT_EQ(img.width, 320u);
  ASSERT_EQ(img.height, 240u);
  img.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(320 * 240);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, grey.data(), 0, nullptr));
  for (size_t i = 0; i < grey.size(); ++i) ASSERT_EQ(grey[i], 17 * (*idx)[i]) << i;
}

namespace {

// Makes a node of a kind that is not a regular file at `path`.
void make_node(const std::string& kind, const std::string& path) {
  if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  } else if (kind == "directory") {
    ASSERT_TRUE(fs::create_directory(path)) << path;
  } else if (kind == "socket") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    ::close(fd);  // the socket's node stays
  }
}

fs::file_type type_of(const std::string& path) { return fs::symlink_status(path).type(); }

}  // namespace

// An output (or its preview, or a file of a set) whose name is taken by
// anything but a regular file: refused before any work with its reason, the
// node left as it was and nothing written beside it.
TEST(MediaCli, OutputsThatAreNotFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* command;  // picture, clip or make-set
    const char* taken;    // the name, in the test's folder, that is not a file
    const char* kind;     // fifo, directory or socket
    const char* reason;   // after "zorl-media: "; DIR is the test's folder
  };
  const Case cases[] = {
      {"picture", "out.bmp", "fifo", "cannot write DIR/out.bmp: it is a pipe, not a file"},
      {"picture", "out.png", "fifo", "cannot write DIR/out.png: it is a pipe, not a file"},
      {"picture", "out.bmp", "directory", "cannot write DIR/out.bmp: it is a directory"},
      {"picture", "out.bmp", "socket", "cannot write DIR/out.bmp: it is a socket, not a file"},
      {"clip", "out.raw", "fifo", "cannot write DIR/out.raw: it is a pipe, not a file"},
      {"clip", "out.raw", "socket", "cannot write DIR/out.raw: it is a socket, not a file"},
      {"make-set", "set", "fifo", "cannot write the set into DIR/set: it is not a directory"},
      {"make-set", "set/manifest", "fifo", "cannot write DIR/set/manifest: it is a pipe, not a file"},
      {"make-set", "set/yeha.png", "fifo", "cannot write DIR/set/yeha.png: it is a pipe, not a file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = media_temp_dir("outputs-" + std::to_string(n++));
    const std::string command = c.command;
    SCOPED_TRACE(command + " with " + c.taken + " a " + c.kind);
    write_grey_png(dir + "/in.png", 64, 64, [](int x, int y) { return uint8_t(x * y); });
    write_tone(dir + "/in.wav", WAV16, 22050, 440, 1.0, 0.3);
    if (command == "make-set") fs::create_directory(dir + "/set");
    if (std::string(c.taken) == "set") fs::remove(dir + "/set");
    make_node(c.kind, dir + "/" + c.taken);
    std::vector<std::string> args =
        command == "picture" ? std::vector<std::string>{"picture", dir + "/in.png", dir + "/out.bmp"}
        : command == "clip"  ? std::vector<std::string>{"clip", dir + "/in.wav", dir + "/out.raw", "--slot", "greeting"}
                             : std::vector<std::string>{"make-set", "--welcome", dir + "/in.png", "-o", dir + "/set"};
    std::set<std::string> listed;
    for (const auto& e : fs::recursive_directory_iterator(dir)) listed.insert(e.path().string());
    const fs::file_type type = type_of(dir + "/" + c.taken);
    const auto r = run_media_tool(args, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string want = c.reason;
    want.replace(want.find("DIR"), 3, dir);
    EXPECT_EQ(r.err, "zorl-media: " + want + "\n");
    EXPECT_EQ(type_of(dir + "/" + c.taken), type);
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename() != "tool.out" && e.path().filename() != "tool.err") after.insert(e.path().string());
    listed.erase(dir + "/tool.out");
    listed.erase(dir + "/tool.err");
    EXPECT_EQ(after, listed) << "nothing written";
  }
}

// A write that fails part-way (a full disk; here the file size limit of the
// shell's `ulimit -f`, with SIGXFSZ ignored so that write() fails with
// EFBIG) is refused with the reason, leaves the old output as it was and
// no part-written file beside it.
TEST(MediaCli, AFailedWriteLeavesTheOldOutputAndNoPartFile) {
  const std::string dir = media_temp_dir("full-disk");
  write_grey_png(dir + "/in.png", 64, 64, [](int x, int y) { return uint8_t(x + y); });
  write_tone(dir + "/in.wav", WAV16, 22050, 440, 1.0, 0.3);
  const std::vector<std::vector<std::string>> runs = {
      {"picture", dir + "/in.png", dir + "/out.bmp"},
      {"clip", dir + "/in.wav", dir + "/out.raw", "--slot", "greeting"},
  };
  for (const auto& args : runs) {
    const std::string out = args[2];
    write_bytes(out, "the old output");
    const auto r = run_media_tool(args, dir, "trap '' XFSZ; ulimit -f 20");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "zorl-media: cannot write " + out + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(read_bytes(out), "the old output");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"in.png", "in.wav", fs::path(out).filename(), "tool.err", "tool.out"}))
        << args[0];
    fs::remove(out);
  }
}

// Inputs are read with the simulator's bounded reader: a pipe (which would
// wait for a writer for ever), a device (/dev/zero would never end) or a
// file larger than its kind can be is refused by name, without reading it.
TEST(MediaCli, InputsThatAreNotFilesOrTooLargeAreRefusedUnread) {
  struct Case {
    const char* command;  // picture, clip or info
    const char* input;    // fifo, /dev/null, or "sparse N" for a file of N MiB holding nothing
    const char* reason;   // after "zorl-media: IN: " ("zorl-media: cannot read IN: " for info)
  };
  const Case cases[] = {
      {"picture", "fifo", "is a pipe, where a file of known size is needed"},
      {"clip", "fifo", "is a pipe, where a file of known size is needed"},
      {"info", "fifo", "is a pipe, where a file of known size is needed"},
      {"picture", "/dev/null", "is a device, not a file"},
      {"clip", "/dev/null", "is a device, not a file"},
      {"info", "/dev/null", "is a device, not a file"},
      {"picture", "sparse 257", "is larger than 256 MiB"},
      {"clip", "sparse 2049", "is larger than 2048 MiB"},
      {"info", "sparse 17", "is larger than 16 MiB"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = media_temp_dir("unread-" + std::to_string(n++));
    const std::string command = c.command, input = c.input;
    SCOPED_TRACE(command + " of " + input);
    std::string in = dir + "/in";
    if (input == "fifo") {
      make_node("fifo", in);
    } else if (input.rfind("sparse ", 0) == 0) {
      write_bytes(in, "");
      fs::resize_file(in, std::stoull(input.substr(7)) << 20);
    } else {
      in = input;
    }
    const std::vector<std::string> args =
        command == "picture" ? std::vector<std::string>{"picture", in, dir + "/out.bmp"}
        : command == "clip"  ? std::vector<std::string>{"clip", in, dir + "/out.raw", "--slot", "greeting"}
                             : std::vector<std::string>{"info", in};
    const auto r = run_media_tool(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zorl-media: " + (command == "info" ? "cannot read " + in : in) + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(dir + "/out.bmp") || fs::exists(dir + "/out.raw"));
  }
}

// The regions a manifest names are read the same way: each one that is not
// a file, or is larger than SDRAM, or empty, is a problem named in the list.
TEST(MediaCli, InfoNamesRegionsThatAreNotFilesOrTooLarge) {
  const std::string dir = media_temp_dir("info-unread");
  for (const auto& s : SLOTS) fs::copy_file(media_dir() + "/" + s.file, dir + "/" + s.file);
  make_node("fifo", dir + "/hola.fifo");
  write_bytes(dir + "/senor.raw", "");
  write_bytes(dir + "/piratas.raw", "");
  fs::resize_file(dir + "/piratas.raw", uint64_t(2) << 30);
  std::string manifest = read_bytes(media_dir() + "/manifest");
  manifest.replace(manifest.find("hola.raw"), 8, "hola.fifo");
  manifest.replace(manifest.find("bye.raw"), 7, "/dev/null");
  write_bytes(dir + "/manifest", manifest);
  const auto r = run_media_tool({"info", dir}, dir);
  EXPECT_EQ(r.status, 2);
  const std::string problems = r.out.substr(r.out.find("problem: "));
  EXPECT_EQ(problems,
            "problem: hola.fifo: is a pipe, where a file of known size is needed\n"
            "problem: /dev/null: is a device, not a file\n"
            "problem: senor.raw: is empty (the firmware would read whatever SDRAM held)\n"
            "problem: piratas.raw: is larger than 8 MiB\n");
}

// JPEGs that hold less than their headers say. More than 64 megapixels
// declared is refused before libjpeg allocates anything for it (for a
// progressive one, that would be two bytes a sample of the full size,
// whatever the scale it is decoded at); so is a progressive one whose
// coefficients would need more memory than libjpeg is given. Data that ends
// before the picture does is refused the same whether it is Huffman- or
// arithmetic-coded.
TEST(MediaCli, JpegsThatClaimMoreThanTheyHoldAreRefused) {
  struct Case {
    const char* name;
    JpegCoding coding;
    unsigned declared_w, declared_h;  // 0: as written
    bool cut;                         // the last quarter of the data replaced by the end marker
    const char* reason;               // after "zorl-media: IN: "
  };
  const Case cases[] = {
      {"progressive-huge", {true, false, 3}, 60000, 60000, false,
       "is 60000x60000, more than the 64 megapixels this tool takes"},
      {"progressive-grey", {true, false, 1}, 16000, 16000, false,
       "is 16000x16000, more than the 64 megapixels this tool takes"},
      {"baseline", {false, false, 3}, 9000, 9000, false, "is 9000x9000, more than the 64 megapixels this tool takes"},
      {"progressive-cmyk", {true, false, 4}, 8000, 8000, false,
       "is a progressive JPEG that needs 489 MiB to decode, more than the 384 MiB this tool gives it"},
      {"huffman-cut", {false, false, 3}, 0, 0, true, "corrupt JPEG (Corrupt JPEG data: premature end of data segment)"},
      {"arithmetic-cut", {false, true, 3}, 0, 0, true,
       "corrupt JPEG (Corrupt JPEG data: premature end of data segment)"},
  };
  const std::string dir = media_temp_dir("jpeg-claims");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "/" + c.name + ".jpg";
    write_jpeg(in, 320, 240, [](int x, int y) { return Rgba{uint8_t(x * 7 + y * 13), uint8_t(x * y), uint8_t(y * 3), 255}; },
               0, c.coding);
    std::string bytes = read_bytes(in);
    if (c.declared_w) bytes = with_declared_size(bytes, c.declared_w, c.declared_h);
    if (c.cut) bytes = bytes.substr(0, bytes.size() * 3 / 4) + "\xff\xd9";
    write_bytes(in, bytes);
    const auto r = run_media_tool({"picture", in, dir + "/out.bmp"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zorl-media: " + in + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(dir + "/out.bmp"));
  }
  // Not refused: the same pictures whole, each coding, and small ones whose
  // arithmetic-coded progressive scans hold next to nothing.
  for (const Case& c : cases) {
    write_jpeg(dir + "/whole.jpg", 320, 240, [](int x, int y) { return Rgba{uint8_t(x + y), 0, 0, 255}; }, 0, c.coding);
    const auto r = run_media_tool({"picture", dir + "/whole.jpg", dir + "/out.bmp"}, dir);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
  }
  for (int components : {1, 3}) {
    write_jpeg(dir + "/small.jpg", 40, 24, [](int x, int y) { return Rgba{uint8_t(x * 9 + y * 13), 0, 0, 255}; }, 0,
               {true, true, components});
    const auto r = run_media_tool({"picture", dir + "/small.jpg", dir + "/out.bmp"}, dir);
    EXPECT_EQ(r.status, 0) << components << ": " << r.err;
  }
}

// A start past the end of the sound, however far (1e18 seconds does not fit
// a frame count), is refused with the sound's length, for a single clip and
// for a set.
TEST(MediaCli, AStartPastTheSoundsEndIsRefusedWithItsLength) {
  const std::string dir = media_temp_dir("from");
  const std::string in = dir + "/five.wav";
  write_tone(in, WAV16, 22050, 440, 5.0, 0.3);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", "0:05.0"}, {"6.5", "0:06.5"}, {"1:00:00", "60:00.0"}, {"1e18", "1e+18 s"}, {"9e15", "9e+15 s"}};
  for (const auto& [from, shown] : cases) {
    SCOPED_TRACE(from);
    const std::string why = in + ": starts at " + shown + " but lasts only 0:05.0\n";
    const auto clip = run_media_tool({"clip", in, dir + "/out.raw", "--slot", "greeting", "--from", from}, dir);
    EXPECT_EQ(clip.status, 2);
    EXPECT_EQ(clip.err, "zorl-media: " + why);
    const auto set = run_media_tool({"make-set", "--greeting", in, "--from", from, "-o", dir + "/set"}, dir);
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.err, why + "zorl-media: 1 input refused\n");
    EXPECT_FALSE(fs::exists(dir + "/out.raw") || fs::exists(dir + "/set"));
  }
  // Just before the end is a start.
  const auto r = run_media_tool({"clip", in, dir + "/out.raw", "--slot", "greeting", "--from", "4.9"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

// A manifest naming a file by a name of thousands of bytes: the list and the
// problem show the start of it, each on a line of its own.
TEST(MediaCli, InfoShowsALongNameShortened) {
  const std::string dir = media_temp_dir("info-long-name");
  const std::string name(5000, 'a');
  write_bytes(dir + "/manifest", "0x0c290000 " + name + "\n");
  const auto r = run_media_tool({"info", dir}, dir);
  EXPECT_EQ(r.status, 2);
  const std::string shown = std::string(60, 'a') + "... (5000 bytes)";
  EXPECT_NE(r.out.find("\n0x0c290000  " + shown + "        0  greeting          -\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nproblem: " + shown + ": is missing: File name too long\n"), std::string::npos) << r.out;
  EXPECT_EQ(lines(r.out), 2 + SLOTS.size()) << "the header, the region, one problem a line: " << r.out;
}
