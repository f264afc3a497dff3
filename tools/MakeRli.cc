// makerli: writes the line-information file of a program from the program's
// own DWARF, so that the crash report can name unit, routine, source file and
// line of every code address. Run by the build after each link:
//
//   makerli [--source-root DIR] [--pe PE-PROGRAM] PROGRAM [OUTPUT]
//
// OUTPUT defaults to PROGRAM with its extension replaced by ".RLI" (appended
// when it has none). Source paths under DIR are written relative to it.
//
// A Windows program (a PE file, whose DWARF the cross linker keeps in
// sections of the PE) is read through an ELF copy of it that objcopy makes
// (`objcopy -O elf64-x86-64 PROGRAM.exe COPY`): makerli --pe PROGRAM.exe
// COPY PROGRAM.RLI. Addresses there are the image base plus the address
// inside the image; the image base, read from the PE file, is taken off, so
// that offsets count from the image's first byte + 4096 as the program's
// capture counts them. Its function symbols carry no sizes: a routine ends
// where the next begins.
//
// The file holds three tables of logical offsets (link-time address - 4096):
// units (compilation units' code ranges), routines (function symbols, in
// address order, as cumulative lengths) and lines (deltas from line start to
// line start). The reader scans them with fixed rules, which shape how the
// tables are written; see WriteUnits, WriteRoutines and WriteLines.

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crash/LIUtils.h"
#include "platform/Files.h"

namespace {

constexpr uint64_t kLogicalBase = crash::kLogicalOriginOffset;
// The address the program's image starts at in its own addresses: 0 for an
// ELF program (a position-independent one), the image base of a PE program.
uint64_t imageBase = 0;
// Function symbols without sizes (a PE program's): each ends at the next.
bool sizesFromNextSymbol = false;
// Gaps between two function symbols (or two code ranges of one unit) below
// this size are alignment padding and count to the routine (unit) before
// them; larger gaps between routines (stubs, code without symbols) become
// routines without a name.
constexpr uint64_t kPaddingLimit = 64;

struct Range {
  uint64_t start;
  uint64_t end;
};

struct Named {
  uint64_t start;
  uint64_t end;
  std::string name;
};

struct LineRow {
  uint64_t start;
  uint64_t end;
  int file;  // index into the source names
  int line;
};

std::vector<Range> codeSegments;

bool InCode(uint64_t start, uint64_t end) {
  for (const Range& seg : codeSegments)
    if (start >= seg.start && end <= seg.end && start < end) return true;
  return false;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "makerli: %s\n", message.c_str());
  std::exit(1);
}

// Names are counted by one byte: longer ones keep their first 255 bytes.
std::string Clip(std::string name) {
  if (name.size() > 255) name.resize(255);
  return name;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && plain != nullptr ? plain : name;
  std::free(plain);
  return result;
}

// ---- Output encoding -------------------------------------------------------

struct Writer {
  std::string bytes;

  void UInt32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  }
  void Int16(int32_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  void Name(const std::string& name) {
    const std::string clipped = Clip(name);
    bytes.push_back(static_cast<char>(clipped.size()));
    for (size_t k = 1; k <= clipped.size(); ++k)
      bytes.push_back(static_cast<char>(static_cast<uint8_t>(clipped[k - 1]) ^
                                        static_cast<uint8_t>(crash::kNameBase + k)));
  }
  void Packed(uint32_t v) {
    if (v < 0x80) {
      bytes.push_back(static_cast<char>(v));
    } else if (v <= 32766) {
      bytes.push_back(static_cast<char>(0x80 + (v >> 8)));
      bytes.push_back(static_cast<char>(v & 0xFF));
    } else {
      bytes.push_back(static_cast<char>(0xFF));
      bytes.push_back(static_cast<char>(0xFF));
      UInt32(v);
    }
  }
};

uint32_t Offset(uint64_t address) {
  return static_cast<uint32_t>(address - imageBase - kLogicalBase);
}

// ---- Reading the program ---------------------------------------------------

void ReadCodeSegments(Elf* elf) {
  size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) Fail("no program headers");
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr) continue;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && ph.p_vaddr >= imageBase + kLogicalBase)
      codeSegments.push_back({ph.p_vaddr, ph.p_vaddr + ph.p_memsz});
  }
  if (codeSegments.empty()) Fail("the program has no code segment");
}

// Function symbols with a size, demangled, in address order, without overlaps.
// Aliases at one address keep the global name; a ".cold" part is a symbol of
// its own and so a routine of its own.
std::vector<Named> ReadRoutines(Elf* elf) {
  struct Symbol {
    uint64_t start, end;
    int rank;
    std::string name;
  };
  std::vector<Symbol> symbols;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
      continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    const size_t count = sh.sh_size / sh.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      // Without sizes a symbol is checked for its first byte only here; its
      // end is set below.
      const uint64_t size = sizesFromNextSymbol ? 1 : sym.st_size;
      // The ELF copy of a PE program types only its global functions: a
      // file's own (static) routines come as untyped symbols in the code.
      const bool untypedCode = sizesFromNextSymbol && type == STT_NOTYPE;
      if ((type != STT_FUNC && type != STT_GNU_IFUNC && !untypedCode) ||
          sym.st_shndx == SHN_UNDEF || size == 0 || !InCode(sym.st_value, sym.st_value + size))
        continue;
      const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (name == nullptr || (untypedCode && (name[0] == '.' || name[0] == '\0'))) continue;
      const int bind = GELF_ST_BIND(sym.st_info);
      const int rank = bind == STB_GLOBAL ? 0 : bind == STB_WEAK ? 1 : 2;
      symbols.push_back({sym.st_value, sym.st_value + sym.st_size, rank, name});
    }
  }
  std::sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.end != b.end) return a.end > b.end;
    return a.name < b.name;
  });
  if (sizesFromNextSymbol) {
    // Each ends where the next symbol at a higher address begins, the last
    // at the end of its code segment.
    for (size_t i = 0; i < symbols.size(); ++i) {
      uint64_t end = 0;
      for (size_t j = i + 1; j < symbols.size() && end == 0; ++j)
        if (symbols[j].start > symbols[i].start) end = symbols[j].start;
      for (const Range& seg : codeSegments)
        if (symbols[i].start >= seg.start && symbols[i].start < seg.end && (end == 0 || end > seg.end))
          end = seg.end;
      symbols[i].end = end;
    }
  }
  std::vector<Named> routines;
  for (const Symbol& sym : symbols) {
    if (!routines.empty()) {
      Named& last = routines.back();
      if (sym.start == last.start) continue;  // an alias
      if (sym.start < last.end) last.end = sym.start;
    }
    routines.push_back({sym.start, sym.end, Demangle(sym.name.c_str())});
  }
  return routines;
}

// A unit's name is its main source file's name without folder and extension.
std::string UnitName(const char* path) {
  std::string name = path != nullptr ? path : "";
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? "?" : name;
}

struct SourceNames {
  std::string root;  // with a final "/", or empty
  std::vector<std::string> names;
  std::map<std::string, int> index;

  int Of(const char* path) {
    std::string name = path != nullptr ? path : "?";
    if (!root.empty() && name.compare(0, root.size(), root) == 0) name.erase(0, root.size());
    // Keep the end of an over-long path: the file name says the most.
    if (name.size() > 255) name.erase(0, name.size() - 255);
    auto [it, added] = index.emplace(name, static_cast<int>(names.size()));
    if (added) names.push_back(name);
    return it->second;
  }
};

// ---- The line-number programs ---------------------------------------------

// libdw hands out a unit's line rows merged and sorted by address, which
// loses where one sequence ends and the next begins: a row that a sequence
// places at its very end (covering nothing) is then mistaken for the first row
// of a sequence that starts at that address. So the rows are taken from the
// line-number program itself, sequence by sequence; libdw still names the files.

struct Bytes {
  const uint8_t* pos;
  const uint8_t* end;
  bool ok = true;

  bool Has(size_t n) {
    ok = ok && pos <= end && static_cast<size_t>(end - pos) >= n;
    return ok;
  }
  uint64_t Fixed(size_t n) {
    if (!Has(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{pos[i]} << (8 * i);
    pos += n;
    return v;
  }
  uint64_t Uleb() {
    uint64_t v = 0;
    for (int shift = 0; Has(1); shift += 7) {
      const uint8_t b = *pos++;
      if (shift < 64) v |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) break;
    }
    return v;
  }
  int64_t Sleb() {
    int64_t v = 0;
    int shift = 0;
    uint8_t b = 0;
    for (; Has(1); shift += 7) {
      b = *pos++;
      if (shift < 64) v |= static_cast<int64_t>(uint64_t{b & 0x7Fu} << shift);
      if ((b & 0x80) == 0) break;
    }
    if (shift + 7 < 64 && (b & 0x40)) v |= -(int64_t{1} << (shift + 7));
    return v;
  }
};

// The bytes of the .debug_line section (decompressed when needed).
Bytes DebugLineSection(Elf* elf) {
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return {nullptr, nullptr, false};
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr) continue;
    const char* name = elf_strptr(elf, names, sh.sh_name);
    if (name == nullptr || std::strcmp(name, ".debug_line") != 0) continue;
    if ((sh.sh_flags & SHF_COMPRESSED) && elf_compress(scn, 0, 0) < 0) break;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || data->d_buf == nullptr) break;
    const auto* begin = static_cast<const uint8_t*>(data->d_buf);
    return {begin, begin + data->d_size};
  }
  return {nullptr, nullptr, false};
}

struct ProgramRow {
  uint64_t address;
  uint64_t file;
  int64_t line;
};

// Runs the line-number program at `offset` and hands every finished sequence
// (its rows in program order, then the end address) to `sequenceDone`.
template <typename SequenceDone>
void RunLineProgram(Bytes section, uint64_t offset, SequenceDone sequenceDone) {
  Bytes in = section;
  if (!in.Has(offset)) return;
  in.pos += offset;
  uint64_t length = in.Fixed(4);
  size_t offsetSize = 4;
  if (length == 0xFFFFFFFF) {
    length = in.Fixed(8);
    offsetSize = 8;
  }
  if (!in.Has(length)) return;
  Bytes unit{in.pos, in.pos + length};
  const uint64_t version = unit.Fixed(2);
  if (version < 2 || version > 5) return;
  size_t addressSize = 8;
  if (version >= 5) {
    addressSize = unit.Fixed(1);
    unit.Fixed(1);  // segment selector size
  }
  const uint64_t headerLength = unit.Fixed(offsetSize);
  const uint8_t* program = unit.pos + headerLength;
  const uint64_t minInstruction = unit.Fixed(1);
  if (version >= 4) unit.Fixed(1);  // operations per instruction: 1 on this machine
  unit.Fixed(1);  // default is_stmt: every row counts here
  const int64_t lineBase = static_cast<int8_t>(unit.Fixed(1));
  const uint64_t lineRange = unit.Fixed(1);
  const uint64_t opcodeBase = unit.Fixed(1);
  std::vector<uint64_t> argumentCounts(opcodeBase, 0);
  for (uint64_t i = 1; i < opcodeBase; ++i) argumentCounts[i] = unit.Fixed(1);
  if (!unit.ok || lineRange == 0 || program > unit.end || program < unit.pos) return;
  unit.pos = program;

  std::vector<ProgramRow> rows;
  ProgramRow state{0, 1, 1};
  const auto reset = [&] { state = {0, 1, 1}; };
  while (unit.ok && unit.pos < unit.end) {
    const uint64_t op = unit.Fixed(1);
    if (op >= opcodeBase) {
      const uint64_t adjusted = op - opcodeBase;
      state.address += adjusted / lineRange * minInstruction;
      state.line += lineBase + static_cast<int64_t>(adjusted % lineRange);
      rows.push_back(state);
      continue;
    }
    switch (op) {
      case 0: {  // extended opcodes
        const uint64_t size = unit.Uleb();
        if (size == 0 || !unit.Has(size)) return;
        const uint8_t* next = unit.pos + size;
        const uint64_t sub = unit.Fixed(1);
        if (sub == 1) {  // DW_LNE_end_sequence
          sequenceDone(rows, state.address);
          rows.clear();
          reset();
        } else if (sub == 2) {  // DW_LNE_set_address
          state.address = unit.Fixed(std::min<size_t>(addressSize, 8));
        }
        unit.pos = next;
        break;
      }
      case 1: rows.push_back(state); break;                                       // copy
      case 2: state.address += unit.Uleb() * minInstruction; break;              // advance_pc
      case 3: state.line += unit.Sleb(); break;                                  // advance_line
      case 4: state.file = unit.Uleb(); break;                                   // set_file
      case 8: state.address += (255 - opcodeBase) / lineRange * minInstruction; break;  // const_add_pc
      case 9: state.address += unit.Fixed(2); break;                             // fixed_advance_pc
      default:  // column, stmt, block, prologue, epilogue, isa and unknown ones
        for (uint64_t i = 0; i < argumentCounts[op]; ++i) unit.Uleb();
        break;
    }
  }
}

// Reads every compilation unit's code ranges and line rows. A row covers the
// addresses from its own up to the next row of its sequence; of several rows
// at one address the last one holds (as addr2line and debuggers read them).
void ReadDwarf(Elf* elf, Dwarf* dwarf, std::vector<Named>& units, std::vector<LineRow>& rows,
               SourceNames& sources) {
  const Bytes debugLine = DebugLineSection(elf);
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    const Dwarf_Off dieOffset = offset + headerSize;
    offset = next;
    if (dwarf_offdie(dwarf, dieOffset, &cu) == nullptr || dwarf_tag(&cu) != DW_TAG_compile_unit)
      continue;
    const std::string name = UnitName(dwarf_diename(&cu));
    Dwarf_Addr base = 0, start = 0, end = 0;
    for (ptrdiff_t at = 0; (at = dwarf_ranges(&cu, at, &base, &start, &end)) > 0;)
      if (InCode(start, end)) units.push_back({start, end, name});  // else discarded code

    Dwarf_Attribute attribute;
    Dwarf_Word lineOffset = 0;
    Dwarf_Files* files = nullptr;
    size_t fileCount = 0;
    if (!debugLine.ok || dwarf_attr(&cu, DW_AT_stmt_list, &attribute) == nullptr ||
        dwarf_formudata(&attribute, &lineOffset) != 0 ||
        dwarf_getsrcfiles(&cu, &files, &fileCount) != 0)
      continue;
    std::map<uint64_t, int> fileIndex;
    const auto sourceOf = [&](uint64_t file) {
      auto it = fileIndex.find(file);
      if (it != fileIndex.end()) return it->second;
      const char* path = file < fileCount ? dwarf_filesrc(files, file, nullptr, nullptr) : nullptr;
      return fileIndex[file] = sources.Of(path);
    };
    RunLineProgram(debugLine, lineOffset,
                   [&](const std::vector<ProgramRow>& sequence, uint64_t sequenceEnd) {
      for (size_t i = 0; i < sequence.size(); ++i) {
        const ProgramRow& row = sequence[i];
        const uint64_t rowEnd = i + 1 < sequence.size() ? sequence[i + 1].address : sequenceEnd;
        // Line 0 is code that belongs to no line; it is left out like a gap.
        if (rowEnd <= row.address || row.line <= 0 || row.line > INT32_MAX ||
            !InCode(row.address, rowEnd))
          continue;
        rows.push_back({row.address, rowEnd, sourceOf(row.file), static_cast<int>(row.line)});
      }
    });
  }
}

// ---- Tables ----------------------------------------------------------------

// Sorts ranges by start and cuts overlaps so that each address has one owner.
// Padding between two ranges of one unit counts to the unit.
void Untangle(std::vector<Named>& ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Named& a, const Named& b) { return a.start < b.start; });
  std::vector<Named> result;
  for (Named& r : ranges) {
    if (!result.empty() && r.start < result.back().end) {
      if (r.end <= result.back().end) continue;
      r.start = result.back().end;
    }
    // Ranges of one unit with only alignment padding between them (a unit
    // lists every inline or template routine's section apart) make one unit:
    // a shorter unit table makes every lookup faster.
    if (!result.empty() && r.start - result.back().end < kPaddingLimit &&
        result.back().name == r.name)
      result.back().end = r.end;
    else
      result.push_back(std::move(r));
  }
  ranges.swap(result);
}

// The unit table. A line is found only through a later line start that lies
// inside the unit, so a unit's last line needs its end inside the unit: every
// unit is written one byte longer than its code. That byte is padding or the
// first byte of the next unit, whose entry comes later and wins it back. A
// nameless entry starts right after that byte and fills any gap up to the
// next unit (for adjacent units it is an empty range).
int32_t WriteUnits(Writer& out, const std::vector<Named>& units) {
  int32_t count = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    out.UInt32(Offset(units[i].start));
    out.Name(units[i].name);
    ++count;
    const uint64_t end = units[i].end + 1;
    if (i + 1 < units.size() && units[i + 1].start != end) {
      out.UInt32(Offset(end));
      out.Name("");
      ++count;
    }
  }
  out.UInt32(units.empty() ? 0 : Offset(units.back().end + 1));
  return count;
}

// The routine table: entry 0 holds the first start, every next entry the
// length of the routine before it, the last entry only closes the last routine.
int32_t WriteRoutines(Writer& out, const std::vector<Named>& routines) {
  std::vector<Named> slots;
  for (const Named& r : routines) {
    if (!slots.empty()) {
      Named& last = slots.back();
      if (r.start - last.end >= kPaddingLimit)
        slots.push_back({last.end, r.start, ""});
      else
        last.end = r.start;
    }
    slots.push_back(r);
  }
  uint64_t previous = imageBase + kLogicalBase;
  for (const Named& slot : slots) {
    out.Name(slot.name);
    out.Packed(static_cast<uint32_t>(slot.start - previous));
    previous = slot.start;
  }
  if (!slots.empty()) {
    out.Name("");
    out.Packed(static_cast<uint32_t>(slots.back().end - slots.back().start));
  }
  return static_cast<int32_t>(slots.size());
}

// The line table. The reader keeps "line N begins at offset O" and answers an
// address X with the N current at the first record (in file order) that moves
// O beyond X inside X's unit. So rows go out in address order, every line is
// ended by a record at its end, also before a change of source file (which
// sets N and O to 0), and a gap is a stretch of line 0.
struct LineWriter {
  Writer& out;
  const std::vector<std::string>& sources;
  int32_t count = 0;
  int file = -1;
  int64_t n = 0;
  uint32_t o = 0;

  // Moves to line n + lineDelta at offset `to`; the check uses the old n.
  void Move(int64_t lineDelta, uint32_t to) {
    int32_t offsetDelta = static_cast<int32_t>(to - o);
    do {
      const int32_t step = static_cast<int32_t>(std::clamp<int64_t>(lineDelta, -32768, 32767));
      Record(step, offsetDelta);
      lineDelta -= step;
      offsetDelta = 0;  // more steps only adjust the line
    } while (lineDelta != 0);
    o = to;
  }

  void Record(int32_t dn, int32_t dof) {
    n += dn;
    ++count;
    if (dn >= 1 && dn <= 4 && ((dof >= 1 && dof <= 59) || dof == 62)) {
      out.bytes.push_back(static_cast<char>(((dn - 1) << 6) | (dof - 1)));
    } else if (dn >= -128 && dn <= 127 && dof >= -128 && dof <= 127) {
      out.bytes.push_back(static_cast<char>(crash::kShortLineRecord));
      out.bytes.push_back(static_cast<char>(dn));
      out.bytes.push_back(static_cast<char>(dof));
    } else if (dof >= -32768 && dof <= 32767) {
      out.bytes.push_back(static_cast<char>(crash::kMediumLineRecord));
      out.Int16(dn);
      out.Int16(dof);
    } else {
      out.bytes.push_back(static_cast<char>(crash::kLongLineRecord));
      out.Int16(dn);
      out.UInt32(static_cast<uint32_t>(dof));
    }
  }

  void Source(int index) {
    out.bytes.push_back(static_cast<char>(crash::kSourceFileRecord));
    out.Name(sources[index]);
    file = index;
    n = 0;
    o = 0;
  }

  void Write(const std::vector<LineRow>& rows) {
    uint64_t lineEnd = 0;
    for (const LineRow& row : rows) {
      if (n != 0 && lineEnd < row.start) Move(-n, Offset(lineEnd));  // a gap follows
      if (row.file != file) {
        if (n != 0) Move(-n, Offset(row.start));
        Source(row.file);
      }
      Move(row.line - n, Offset(row.start));
      lineEnd = row.end;
    }
    if (n != 0) Move(-n, Offset(lineEnd));
  }
};

// Rows in address order without overlaps; neighbouring rows of one line merged.
void SortRows(std::vector<LineRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LineRow& a, const LineRow& b) { return a.start < b.start; });
  std::vector<LineRow> result;
  for (LineRow row : rows) {
    if (!result.empty()) {
      LineRow& last = result.back();
      if (row.start < last.end) {
        if (row.end <= last.end) continue;
        row.start = last.end;
      }
      if (last.end == row.start && last.file == row.file && last.line == row.line) {
        last.end = row.end;
        continue;
      }
    }
    result.push_back(row);
  }
  rows.swap(result);
}

// The image base that a PE32+ program's optional header names.
uint64_t PEImageBase(const std::string& path) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes)) Fail("cannot read " + path + ": " + platform::LastFileError());
  auto at = [&](size_t offset, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) Fail(path + " is not a PE32+ file");
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
  };
  if (at(0, 2) != 0x5A4D) Fail(path + " is not a PE file");
  const size_t nt = static_cast<size_t>(at(0x3C, 4));
  if (at(nt, 4) != 0x00004550 || at(nt + 0x18, 2) != 0x20B) Fail(path + " is not a PE32+ file");
  return at(nt + 0x18 + 0x18, 8);
}

std::string DefaultOutput(const std::string& program) {
  const size_t slash = program.rfind('/');
  const size_t dot = program.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return program + ".RLI";
  return program.substr(0, dot) + ".RLI";
}

void WriteOutput(const std::string& path, const std::string& bytes) {
  // The program's own writer: a reader of the file (a running program, a
  // build that was cut short) sees the old file or the whole new one.
  if (!platform::WriteFileAtomically(path, bytes)) Fail("cannot write " + path + ": " + platform::LastFileError());
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, pe, program, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--source-root" && i + 1 < argc) {
      root = argv[++i];
      if (!root.empty() && root.back() != '/') root += '/';
    } else if (arg == "--pe" && i + 1 < argc) {
      pe = argv[++i];
    } else if (program.empty()) {
      program = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      program.clear();
      break;
    }
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: makerli [--source-root DIR] [--pe PE-PROGRAM] PROGRAM [OUTPUT]\n");
    return 2;
  }
  if (!pe.empty()) {
    imageBase = PEImageBase(pe);
    sizesFromNextSymbol = true;
  }
  if (output.empty()) output = DefaultOutput(pe.empty() ? program : pe);

  elf_version(EV_CURRENT);
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + program + ": " + std::strerror(errno));
  Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) Fail(program + " is not an ELF file");
  ReadCodeSegments(elf);
  std::vector<Named> routines = ReadRoutines(elf);
  std::vector<Named> units;
  std::vector<LineRow> rows;
  SourceNames sources;
  sources.root = root;
  Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  if (dwarf != nullptr) {
    ReadDwarf(elf, dwarf, units, rows, sources);
    dwarf_end(dwarf);
  }
  if (units.empty())
    std::fprintf(stderr, "makerli: warning: %s has no debugging information; the crash "
                 "report will name no units, routines or lines\n", program.c_str());
  Untangle(units);
  SortRows(rows);

  Writer tables;
  const int32_t unitCount = WriteUnits(tables, units);
  const int32_t routineCount = WriteRoutines(tables, routines);
  LineWriter lines{tables, sources.names};
  lines.Write(rows);

  Writer file;
  file.bytes = "Sealdex line information 1";
  file.bytes.resize(crash::kLineInfoHeaderSize, '\0');
  file.UInt32(static_cast<uint32_t>(unitCount));
  file.UInt32(static_cast<uint32_t>(routineCount));
  file.UInt32(static_cast<uint32_t>(lines.count));
  file.UInt32(0);
  file.bytes += tables.bytes;
  WriteOutput(output, file.bytes);

  elf_end(elf);
  close(fd);
  return 0;
}
