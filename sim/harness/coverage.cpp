#include "coverage.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

namespace zorl {

namespace {

// Where each function begins in its source: its declaration's line, by the
// address of its first instruction.
int note_function(Dwarf_Die* fn, void* arg) {
  auto& out = *static_cast<std::map<uint32_t, SourceLine>*>(arg);
  Dwarf_Addr low = 0;
  int line = 0;
  const char* file = dwarf_decl_file(fn);
  if (dwarf_lowpc(fn, &low) == 0 && dwarf_decl_line(fn, &line) == 0 && file && line > 0)
    out[uint32_t(low)] = {file, unsigned(line)};
  return DWARF_CB_OK;
}

}  // namespace

std::map<uint32_t, SourceLine> function_lines(const std::string& elf_path) {
  std::map<uint32_t, SourceLine> out;
  int fd = ::open(elf_path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  if (Dwarf* dw = dwarf_begin(fd, DWARF_C_READ)) {
    Dwarf_Off off = 0, next = 0;
    size_t header = 0;
    while (dwarf_nextcu(dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      if (dwarf_offdie(dw, off + header, &cu)) dwarf_getfuncs(&cu, note_function, &out, 0);
      off = next;
    }
    dwarf_end(dw);
  }
  ::close(fd);
  return out;
}

std::map<uint32_t, SourceLine> line_table(const std::string& elf_path) {
  int fd = ::open(elf_path.c_str(), O_RDONLY);
  if (fd < 0) throw InputError(elf_path + ": cannot open for its line table");
  Dwarf* dw = dwarf_begin(fd, DWARF_C_READ);
  if (!dw) {
    ::close(fd);
    throw InputError(elf_path + ": no DWARF debugging information (build it with -g)");
  }
  // Each row of a sequence holds from its address to the next row's.
  std::map<uint32_t, SourceLine> rows;
  Dwarf_Off off = 0, next = 0;
  size_t header = 0;
  while (dwarf_nextcu(dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    Dwarf_Lines* lines = nullptr;
    size_t n = 0;
    if (dwarf_offdie(dw, off + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
      // A file named relative to where its unit was compiled.
      Dwarf_Attribute attr;
      const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
      auto full = [&](const char* f) {
        return f[0] == '/' || !dir ? std::string(f) : std::string(dir) + "/" + f;
      };
      for (size_t i = 0; i < n; ++i) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        Dwarf_Addr addr = 0;
        int line = 0;
        bool end = false;
        dwarf_lineaddr(l, &addr);
        dwarf_lineno(l, &line);
        dwarf_lineendsequence(l, &end);
        const char* file = dwarf_linesrc(l, nullptr, nullptr);
        if (end || !file || line <= 0) {
          rows[uint32_t(addr)];  // a row of no line: where the previous one ends
          continue;
        }
        rows[uint32_t(addr)] = {full(file), unsigned(line)};
      }
    }
    off = next;
  }
  dwarf_end(dw);
  ::close(fd);
  if (rows.empty()) throw InputError(elf_path + ": its DWARF information has no line table");
  return rows;
}

std::string lcov_tracefile(const std::string& elf_path, const ElfImage& symbols,
                           const std::map<uint32_t, Profiler::BlockRuns>& runs,
                           const std::string& test_name) {
  std::map<uint32_t, SourceLine> rows = line_table(elf_path);
  // How many times each instruction word ran.
  std::map<uint32_t, uint64_t> executed;
  for (auto& [start, b] : runs)
    for (uint32_t a = start; a < b.end; a += 4) executed[a] += b.runs;
  auto count_at = [&](uint32_t a) {
    auto it = executed.find(a);
    return it == executed.end() ? uint64_t(0) : it->second;
  };

  struct FileLines {
    std::map<unsigned, uint64_t> lines;                       // line -> count
    std::vector<std::tuple<unsigned, std::string, uint64_t>> fns;  // line, name, count
  };
  std::map<std::string, FileLines> files;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->second.line == 0) continue;
    auto nx = std::next(it);
    uint32_t end = nx == rows.end() ? it->first + 4 : nx->first;
    uint64_t c = 0;
    for (uint32_t a = it->first & ~3u; a < end; a += 4) c = std::max(c, count_at(a));
    uint64_t& slot = files[it->second.file].lines[it->second.line];
    slot = std::max(slot, c);
  }
  std::map<uint32_t, SourceLine> decls = function_lines(elf_path);
  for (const ElfSymbol& s : symbols.symbols) {
    if (!s.func) continue;
    // The file the line table puts its first instruction in, at the line
    // of its declaration where the debugging information has one there.
    auto row = rows.upper_bound(s.addr);
    if (row == rows.begin()) continue;
    --row;
    if (row->second.line == 0) continue;
    unsigned line = row->second.line;
    auto d = decls.find(s.addr & ~1u);
    if (d != decls.end() && d->second.file.size() <= row->second.file.size() &&
        row->second.file.compare(row->second.file.size() - d->second.file.size(),
                                 std::string::npos, d->second.file) == 0)
      line = d->second.line;
    files[row->second.file].fns.emplace_back(line, s.name, count_at(s.addr & ~1u));
  }

  std::string out;
  for (auto& [file, f] : files) {
    out += "TN:" + test_name + "\nSF:" + file + "\n";
    std::sort(f.fns.begin(), f.fns.end());
    std::set<std::string> seen;
    unsigned hit = 0;
    for (auto& [line, name, c] : f.fns) {
      if (!seen.insert(name).second) continue;
      out += "FN:" + std::to_string(line) + "," + name + "\n";
    }
    seen.clear();
    for (auto& [line, name, c] : f.fns) {
      if (!seen.insert(name).second) continue;
      out += "FNDA:" + std::to_string(c) + "," + name + "\n";
      hit += c > 0;
    }
    out += "FNF:" + std::to_string(seen.size()) + "\nFNH:" + std::to_string(hit) + "\n";
    unsigned lh = 0;
    for (auto& [line, c] : f.lines) {
      out += "DA:" + std::to_string(line) + "," + std::to_string(c) + "\n";
      lh += c > 0;
    }
    out += "LF:" + std::to_string(f.lines.size()) + "\nLH:" + std::to_string(lh) +
           "\nend_of_record\n";
  }
  return out;
}

}  // namespace zorl
