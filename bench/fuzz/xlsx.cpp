// libFuzzer target: the sheet reader over uploaded workbooks.
//
// Input: bytes that start with "PK" are a whole workbook (a zip), read for
// its sheets "Data" and "Sheet1". Any other bytes are XML parts, separated
// by NUL bytes, in this order: the sheet, the styles, the shared strings,
// the workbook, the workbook's relationships; a part not given, or empty,
// is the fixed one below. The target packs them, stored rather than
// deflated, into a workbook read for its sheet "Data", so that mutations
// reach the XML instead of dying on the zip's checksums.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/reader.hpp"

namespace {

constexpr std::string_view sheetXml =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45356.5</v></c></row></sheetData></worksheet>)";

constexpr std::string_view workbookXml =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr std::string_view relsXml =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";

// Styles 1-7: custom date, elapsed, twelve-hour and percent formats, then built-in dates.
constexpr std::string_view stylesXml =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="4">)"
    R"(<numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm:ss.000"/>)"
    R"(<numFmt numFmtId="165" formatCode="[h]:mm:ss;@"/>)"
    R"(<numFmt numFmtId="166" formatCode="dddd d mmmm yy h:mm AM/PM"/>)"
    R"(<numFmt numFmtId="167" formatCode="0.00%"/></numFmts>)"
    R"(<cellXfs count="8"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/>)"
    R"(<xf numFmtId="167"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="47"/></cellXfs></styleSheet>)";

constexpr std::string_view sharedStringsXml =
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
    R"(<si><t>hay</t></si><si><r><t>a</t></r><r><t xml:space="preserve"> b</t></r></si>)"
    R"(<si><t>one_x000D_two</t></si></sst>)";

constexpr xlsx::Limits limits{.maxUncompressed = 4 * 1024 * 1024, .maxRows = 200};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
struct ArchiveDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

using Parts = std::vector<std::pair<const char*, std::string_view>>;

// A zip of `parts` (name, content), stored, built in memory.
std::string zipped(const Parts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_error_fini(&error);
  if (!buffer) fail("libzip cannot make a buffer");
  ArchivePtr zip(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, nullptr));
  if (!zip) fail("libzip cannot open a buffer");
  zip_source_keep(buffer.get());  // the bytes are read from it after the archive is closed
  for (const auto& [name, content] : parts) {
    zip_source_t* source = zip_source_buffer(zip.get(), content.data(), content.size(), 0);
    const zip_int64_t index = source ? zip_file_add(zip.get(), name, source, 0) : -1;
    if (index < 0) {
      zip_source_free(source);
      fail("libzip cannot add a part");
    }
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(zip.get()) != 0) fail("libzip cannot write the zip");
  zip.release();  // closed and freed

  std::string bytes;
  if (zip_source_open(buffer.get()) != 0) fail("libzip cannot reopen the buffer");
  char chunk[16384];
  for (zip_int64_t n; (n = zip_source_read(buffer.get(), chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return bytes;
}

// The NUL-separated pieces of the input, the fixed parts after them.
std::string packed(std::string_view input) {
  Parts parts = {{"xl/worksheets/sheet1.xml", sheetXml},
                 {"xl/styles.xml", stylesXml},
                 {"xl/sharedStrings.xml", sharedStringsXml},
                 {"xl/workbook.xml", workbookXml},
                 {"xl/_rels/workbook.xml.rels", relsXml}};
  for (auto& [name, content] : parts) {
    const std::size_t nul = input.find('\0');
    if (const std::string_view piece = input.substr(0, nul); !piece.empty()) content = piece;
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  return zipped(parts);
}

// What readSheet promises of the rows it returns.
void check(const xlsx::Rows& rows) {
  if (rows.size() > limits.maxRows) fail("more rows than the limit");
  if (!rows.empty() && rows.back().empty()) fail("a trailing empty row");
  std::uint64_t bytes = 0;
  for (const auto& row : rows) {
    if (row.size() > 16384) fail("a row past column XFD");
    if (!row.empty() && row.back().empty()) fail("a trailing empty cell");
    for (const std::string& cell : row) bytes += cell.size();
  }
  if (bytes > limits.maxUncompressed) fail("more text than the byte cap");
}

void read(std::string_view workbook, const std::string& sheet) {
  auto rows = xlsx::readSheet(workbook, sheet, limits);
  if (rows)
    check(*rows);
  else if (rows.error().empty())
    fail("an error without a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("PK")) {
    read(input, "Data");
    read(input, "Sheet1");
  } else {
    read(packed(input), "Data");
  }
  return 0;
}
