// The simulator against careless or hostile input, piece by piece: inputs
// read with bounds and refused by name, durations the clock can hold,
// warnings capped per category, steps checked when a file is read, UTF-8
// checked strictly, PCs named by symbol sizes, a halted board named in a
// scenario whatever the harness records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "core/context.h"
#include "core/files.h"
#include "fixture.h"
#include "harness/audio_io.h"
#include "harness/scenario.h"
#include "temp_dir.h"

using namespace zorl;
using namespace zorl::test;

namespace {

// The InputError a call throws, or "" when it throws none.
template <typename F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

// A file of `size` bytes that takes no room (a hole).
std::string sparse_file(const std::string& name, off_t size) {
  std::string p = test_dir().file(name);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return p;
}

}  // namespace

TEST(Robustness, InputsAreBoundedAndRefusedByName) {
  struct Case {
    std::string path;
    uint64_t limit;
    std::string reason;
  } cases[] = {
      {test_dir().path(), MAX_TEXT_INPUT, "is a directory"},
      {"/dev/zero", MAX_TEXT_INPUT, "is a device, not a file"},
      {sparse_file("big.scn", (16 << 20) + 1), MAX_TEXT_INPUT, "is larger than 16 MiB"},
      {test_dir().file("missing"), MAX_TEXT_INPUT, "cannot open"},
  };
  for (auto& c : cases) {
    std::string why = refusal([&] { read_input_file(c.path, c.limit, "scenario"); });
    EXPECT_NE(why.find("scenario " + c.path + ": " + c.reason), std::string::npos) << why;
  }
  EXPECT_EQ(read_input_file(test_dir().write("ok.txt", "abc"), 3, "x"), "abc") << "the limit itself fits";

  // A clip is no larger than the SDRAM it would be played from.
  std::string why;
  EXPECT_FALSE(read_raw_clip(sparse_file("big.raw", (8 << 20) + 2), &why));
  EXPECT_NE(why.find("is larger than 8 MiB"), std::string::npos) << why;
  EXPECT_FALSE(read_wav(test_dir().path(), &why));
  EXPECT_NE(why.find("is a directory"), std::string::npos) << why;
}

// A pipe is read like a file, up to the same bound: an image through a
// pipe loads, and a generator that never stops is cut off.
TEST(Robustness, PipesAreReadWithTheSameBounds) {
  std::signal(SIGPIPE, SIG_IGN);  // the endless writer is cut off
  std::ifstream in(ZORL_TEST_ELF, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string fifo = test_dir().file("image.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << image; });
  ElfImage img = ElfImage::load(fifo);
  writer.join();
  EXPECT_TRUE(img.address_of("main"));
  EXPECT_EQ(img.path, fifo);

  std::string endless = test_dir().file("endless.fifo");
  ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
  std::thread flood([&] {
    int fd = ::open(endless.c_str(), O_WRONLY);
    std::string block(1 << 16, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  });
  std::string why = refusal([&] { parse_scenario(endless); });
  flood.join();
  EXPECT_NE(why.find("is larger than 16 MiB"), std::string::npos) << why;
}

TEST(Robustness, DurationsStayWithinWhatTheClockHolds) {
  struct Case {
    const char* text;
    std::optional<Time> want;
  } cases[] = {
      {"18000s", 18000 * SEC},
      {"18000.000000001s", std::nullopt},
      {"18446s", std::nullopt},  // would wrap now + duration at once
      {"18446.74s", std::nullopt},
      {"99999999999999999999999s", std::nullopt},
      {"18000000ms", 18000 * SEC},
      {"18000000001ms", std::nullopt},
      {"1.5s", 1500 * MS},
      {"abc", std::nullopt},
  };
  for (auto& c : cases) {
    std::string why;
    EXPECT_EQ(parse_duration(c.text, &why), c.want) << c.text;
    if (!c.want) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
  EXPECT_EQ(time_add(TIME_MAX - 5, 10), TIME_MAX);
  EXPECT_EQ(time_add(5, 10), 15u);
}

// A run that reaches the end of the clock halts with that reason instead of
// wrapping to zero and waiting for ever.
TEST(Robustness, RunEndsWhenTheClockRunsOut) {
  auto h = boot_image();
  h->run_for(10 * MS);
  h->machine().context().set_now(TIME_END - 2 * MS);
  RunResult r = h->run_for(1 * SEC);
  EXPECT_EQ(r.reason, StopReason::Halted);
  EXPECT_NE(r.detail.find("virtual time ran out"), std::string::npos) << r.detail;
  EXPECT_LE(h->now(), TIME_END + 2 * MS);
}

TEST(Robustness, WarningsAreCappedPerCategoryWithACount) {
  Context ctx;
  size_t shown = 0;
  ctx.trace().subscribe([&](const TraceEvent& e) { shown += e.type == "warning"; });
  // A runaway program: one warning from each of 10,064 places.
  for (uint32_t pc = 0; pc < Context::WARNING_SITES + 10000; ++pc)
    ctx.warn_at("open-bus", "read of nothing", 0x0c100000 + 4 * pc, 3);
  EXPECT_EQ(shown, Context::WARNING_SITES);
  // One place many times: three reports, then a count.
  for (int i = 0; i < 5; ++i) ctx.warn_at("unaligned-word", "unaligned", 0x0c100000, 3);
  EXPECT_EQ(shown, Context::WARNING_SITES + 3);
  std::vector<std::string> summary = ctx.warning_summary();
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0], "open-bus: and 10,000 more");
  EXPECT_EQ(summary[1], "unaligned-word: and 2 more");
  EXPECT_EQ(ctx.warning_counts()["open-bus"], Context::WARNING_SITES + 10000);
}

// Names of PCs follow symbol sizes: a function without a size reaches the
// next symbol, and nothing reaches past the image.
TEST(Robustness, PcsAreNamedBySymbolSizes) {
  ElfImage img;
  ElfSegment seg;
  seg.vaddr = 0x0c100000;
  seg.memsz = 0x1000;
  img.segments.push_back(seg);
  auto sym = [](uint32_t addr, uint32_t size, const char* name) {
    ElfSymbol s;
    s.addr = addr;
    s.size = size;
    s.name = s.demangled = s.base = name;
    s.func = true;
    return s;
  };
  img.symbols = {sym(0x0c100100, 0x20, "sized"), sym(0x0c100200, 0, "__aeabi_uldivmod"),
                 sym(0x0c100300, 0x10, "after")};
  struct Case {
    uint32_t addr;
    const char* want;
  } cases[] = {
      {0x0c100110, "sized+0x10"},
      {0x0c100120, "0x0c100120"},  // past its size, in the image
      {0x0c100250, "__aeabi_uldivmod+0x50"},
      {0x0c100300, "after"},
      {0x0c100400, "0x0c100400"},
      {0x0c1ffffc, "outside the image"},
      {0x0c7f0000, "outside the image"},
  };
  for (auto& c : cases) EXPECT_EQ(img.describe(c.addr), c.want) << std::hex << c.addr;

  // The real image: its zero-size library routines absorb nothing above.
  ElfImage real = ElfImage::load(ZORL_TEST_ELF);
  EXPECT_EQ(real.describe(0x0c7f0000), "outside the image");
  uint32_t end = 0;
  for (auto& sg : real.segments) end = std::max(end, sg.vaddr + sg.memsz);
  EXPECT_EQ(real.describe(end), "outside the image");
  EXPECT_EQ(real.describe(end + 0x1000), "outside the image");
}

// The processor the compiler built for, from the ELF's ARM attributes, and
// whether main is Thumb code: the loader refuses images for another core by
// them. A damaged attributes section is read no further than it holds.
TEST(Robustness, ArmAttributesNameTheProcessor) {
  const std::string images = ZORL_TEST_IMAGES;
  struct Case {
    std::string path;
    uint32_t arch;                     // Tag_CPU_arch
    std::optional<uint32_t> profile;   // Tag_CPU_arch_profile
    uint32_t thumb;                    // Tag_THUMB_ISA_use
    bool thumb_main;
  } cases[] = {
      {ZORL_TEST_ELF, 2, std::nullopt, 1, false},             // ARMv4T
      {images + "/boot.elf", 2, std::nullopt, 1, false},
      {images + "/mistake_armv5.elf", 5, std::nullopt, 1, false},  // ARMv5TEJ
      {images + "/mistake_thumb2.elf", 10, 'M', 2, true},     // ARMv7-M
      {images + "/mistake_thumb_main.elf", 2, std::nullopt, 1, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    ElfImage img = ElfImage::load(c.path);
    EXPECT_EQ(img.arm.cpu_arch, c.arch);
    EXPECT_EQ(img.arm.cpu_profile, c.profile);
    EXPECT_EQ(img.arm.thumb_isa, c.thumb);
    if (c.path.find("boot.elf") == std::string::npos) {
      const ElfSymbol* m = img.find("main");
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->thumb, c.thumb_main);
    }
  }
  EXPECT_EQ(arm_arch_name(2), "ARMv4T");
  EXPECT_EQ(arm_arch_name(13), "ARMv7E-M");
  EXPECT_EQ(arm_arch_name(99), "architecture 99");

  // The "aeabi" subsection's length made larger than the section: nothing
  // of it is read, and the image still loads.
  std::ifstream f(images + "/mistake_armv5.elf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t vendor = bytes.find(std::string("aeabi\0", 6));
  ASSERT_NE(vendor, std::string::npos);
  ASSERT_EQ(bytes[vendor - 5], 'A');
  bytes[vendor - 1] = '\x7f';  // the length's top byte
  ElfImage damaged = ElfImage::parse(bytes, "damaged.elf");
  EXPECT_FALSE(damaged.arm.cpu_arch.has_value());
  EXPECT_FALSE(damaged.arm.thumb_isa.has_value());
  EXPECT_FALSE(damaged.segments.empty());
}

TEST(Robustness, ScenarioTextMustBeValidUtf8) {
  struct Case {
    std::string text;
    std::string reason;  // "" when accepted
  } cases[] = {
      {"\xef\xbb\xbfwait 1s\n", ""},
      {"expect-serial \"Se\xc3\xb1or\"\n", ""},
      {"expect-serial \"Se\xf1or\"\n", "f.scn:1: invalid UTF-8: a sequence cut short"},
      {"wait 1s\nexpect-serial \"\xc3" "A\"\n", "f.scn:2: invalid UTF-8: a sequence cut short"},
      {"expect-serial \"\xc0\x80\"\n", "f.scn:1: invalid UTF-8: an overlong form"},
      {"expect-serial \"\xe0\x80\xaf\"\n", "f.scn:1: invalid UTF-8: an overlong form"},
      {"expect-serial \"\xed\xa0\x80\"\n", "f.scn:1: invalid UTF-8: a surrogate"},
      {"expect-serial \"\xf4\x90\x80\x80\"\n", "f.scn:1: invalid UTF-8: past U+10FFFF"},
      {"expect-serial \"\x80\"\n", "f.scn:1: invalid UTF-8: a continuation byte"},
      {"wait 1s \xef\xbb\xbf\n", "f.scn:1: expected wait DURATION"},  // only a leading mark is skipped
  };
  for (auto& c : cases) {
    std::string why = refusal([&] { parse_scenario_text(c.text, "d/f.scn"); });
    if (c.reason.empty()) {
      EXPECT_EQ(why, "") << c.text;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
    }
  }
  EXPECT_EQ(utf8_to_latin1("\xc3" "A"), std::nullopt) << "a continuation byte is needed";
  EXPECT_EQ(utf8_to_latin1("\xc1\xb1"), std::nullopt) << "overlong";
  EXPECT_EQ(utf8_to_latin1("Se\xc3\xb1or"), std::string("Se\xf1or"));
}

// LF, CRLF and a lone CR each end a line, in any mix; a file that runs
// nothing (empty, or only comments and blank lines) is refused.
TEST(Robustness, LinesEndInLfCrlfOrCrAndAScenarioNeedsAStep) {
  struct Case {
    std::string text;
    std::vector<int> lines;  // of the steps read
    std::string reason;      // "" when accepted
  } cases[] = {
      {"wait 1s\nwait 2s\n", {1, 2}, ""},
      {"# old\rwait 1s\rexpect-serial \"a b\"\r", {2, 3}, ""},
      {"# dos\r\nwait 1s\r\n\r\nwait 2s", {2, 4}, ""},
      {"# mixed\r\n\rwait 1s\n\nwait 2s\r", {3, 5}, ""},
      {"wait 1s\rwait abc\r", {}, "f.scn:2: bad duration 'abc'"},
      {"", {}, "f.scn: no step to run (the file is empty)"},
      {"\xef\xbb\xbf", {}, "f.scn: no step to run (the file is empty)"},
      {"# only\r# comments\r\n\n  \n", {}, "f.scn: no step to run (only comments and blank lines)"},
  };
  for (auto& c : cases) {
    std::vector<int> lines;
    std::string why = refusal([&] {
      for (auto& s : parse_scenario_text(c.text, "d/f.scn")) lines.push_back(s.line);
    });
    if (c.reason.empty()) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(lines, c.lines) << c.text;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
    }
  }
  auto steps = parse_scenario_text("wait 1s\rexpect-serial \"a b\"\r", "f.scn");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"a b"}) << "a CR is not part of the text";
}

// Every step's arguments are checked when the file is read, so a bad one
// on a late line costs nothing; messages quote at most a short piece.
TEST(Robustness, EveryStepIsCheckedWhenTheFileIsRead) {
  struct Case {
    const char* line;
    const char* reason;
  } bad[] = {
      {"wait", "expected wait DURATION"},
      {"wait abc", "bad duration 'abc'"},
      {"wait 1s 2s", "expected wait DURATION"},
      {"wait-serial", "expected wait-serial"},
      {"wait-serial \"x\" soon", "bad duration 'soon'"},
      {"expect-serial \"x\" \"y\"", "expected expect-serial"},
      {"expect-serial \"\xe2\x82\xac\"", "outside ISO-8859-1"},
      {"wait-exit forever", "bad duration 'forever'"},
      {"press", "expected press CONTROL"},
      {"press keyz", "unknown control 'keyz'"},
      {"hold key1 5s", "unexpected '5s'"},
      {"release", "expected release CONTROL"},
      {"expect-led left dim", "expected expect-led"},
      {"screenshot", "screenshot needs a file name"},
      {"screenshot a.png x99", "scale must be x1 .. x16"},
      {"wait-screen \"x\" at 1", "'at' needs a position"},
      {"expect-screen", "needs a quoted text"},
      {"expect-no-screen \"x\" 1s", "unexpected argument '1s'"},
      {"wait-sound", "wait-sound needs a raw clip"},
      {"wait-sound nowhere.raw", "is missing"},
      {"wait-sound /dev/zero", "is a device"},
      {"wait-sound /", "is a directory"},
      {"at 1s hold", "expected at TIME"},
      {"at soon hold key1", "bad time 'soon'"},
      {"at 18000.5s hold key1", "bad time '18000.5s'"},
      {"at 18446.9s hold key1", "bad time '18446.9s'"},  // would carry past what Time holds
      {"at 1s hold keyz", "unknown control 'keyz'"},
      {"at 1s serial \"\xe2\x82\xac\"", "outside ISO-8859-1"},
      {"at 1s serial-hex 0g", "is not hexadecimal"},
      {"at 1s serial-hex abc", "an even number of hex digits"},
      {"at 1s audio-in nowhere.wav", "is missing"},
      {"at 1s audio-frames /dev/zero", "is a device"},
      {"at 1s jump key1", "unknown action 'jump'"},
      {"wait-until", "expected wait-until TIME"},
      {"wait-until later", "bad time 'later'"},
      {"expect-screen-hash", "needs one hexadecimal hash"},
      {"expect-screen-hash 12zz", "bad hash '12zz'"},
      {"expect-screen-hash 1234567890abcdef0", "bad hash"},  // more than 64 bits
  };
  for (auto& c : bad) {
    std::string text = std::string("wait 30s\n") + c.line + "\n";
    std::string why = refusal([&] { parse_scenario_text(text, "/d/s.scn"); });
    EXPECT_EQ(why.rfind("/d/s.scn:2: ", 0), 0u) << c.line << ": " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.line << ": " << why;
  }
  // A WAV file is read when the scenario is.
  std::string not_wav = test_dir().write("not.wav", "RIFF....WAVEjunk");
  std::string why = refusal([&] { parse_scenario_text("at 2s audio-in " + not_wav + "\n", "s.scn"); });
  EXPECT_NE(why.find("s.scn:1: " + not_wav + ": no fmt chunk"), std::string::npos) << why;

  std::string token(1 << 20, 'x');
  for (std::string text : {"jump" + token, "wait " + token, "press " + token, "hold key1 " + token,
                           "expect-led " + token + " on", "wait-screen \"a\" at " + token,
                           "at " + token + " hold key1", "at 1s " + token + " x",
                           "at 1s audio-in " + token, "at 1s serial-hex " + token + "g",
                           "expect-screen-hash " + token, "wait-until " + token}) {
    std::string why = refusal([&] { parse_scenario_text(text, "s.scn"); });
    EXPECT_FALSE(why.empty()) << text.substr(0, 20);
    EXPECT_LT(why.size(), 300u) << why.substr(0, 300);
  }
}

// A board that halts during a scenario fails the step with the machine's
// reason, also when the harness keeps no events (as the CLI runs it).
TEST(Robustness, HaltDuringAScenarioIsNamedWithoutRecordedEvents) {
  HarnessOptions o = image_options();
  o.record_events = false;
  Harness h(o);
  h.machine().halt("a runaway program");
  ScenarioContext ctx{h, {}};
  ScenarioResult r = run_scenario(ctx, parse_scenario_text("wait 1ms\n", "h.scn"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "h.scn:1: the simulation halted: a runaway program");
}

// An image that lacks what the harness relies on is refused unless asked
// for; a font outside the image is refused by the screen reader.
TEST(Robustness, ImagesWithoutTheHarnessSymbolsNeedBare) {
  HarnessOptions o;
  o.elf = std::string(ZORL_TEST_IMAGES) + "/watchdog_spin.elf";
  std::string why = refusal([&] { Harness h(o); });
  EXPECT_NE(why.find("no 'fatalerror' symbol"), std::string::npos) << why;
  o.bare = true;
  EXPECT_NO_THROW(Harness h(o));
}

TEST(Robustness, TestDirectoriesAreRemovedAfterwards) {
  std::string path;
  {
    TempDir d;
    path = d.path();
    d.write("a.scn", "wait 1s\n");
    ASSERT_EQ(access((path + "/a.scn").c_str(), F_OK), 0);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is left behind";
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}
