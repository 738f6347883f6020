#pragma once
// Reads one sheet of an XLSX workbook as rows of texts, the way an import of
// spreadsheet rows wants them: each cell as the text the sheet displays.
// Workbooks come from outside, so every part read is held to a byte cap and
// XML with a document type is refused.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

struct Limits {
  // Bytes of all parts read together, counted as they are inflated. The rows
  // returned are held to the same figure, so cells far apart or a long shared
  // text repeated in many cells cannot make the result blow up either.
  std::uint64_t maxUncompressed = std::uint64_t{64} * 1024 * 1024;
  std::size_t maxRows = 10000;  // rows of the sheet read, counted from the first
};

using Rows = std::vector<std::vector<std::string>>;

// The rows of sheet `sheetName` (matched exactly) of an XLSX workbook given as
// its bytes. Row r of the result is sheet row r: rows missing from the sheet
// come back empty, rows after `limits.maxRows` are not read, and trailing
// empty rows are dropped. In a row, cell c sits at its column's index, with
// trailing empty cells dropped.
//
// A cell's text is what the sheet shows: shared and inline strings, formula
// texts, TRUE/FALSE, error texts as stored; numbers with a date or time
// format rendered by that format, any other number in its plain shortest
// decimal form (44197, 12.5, 0.1).
//
// A sheet that does not exist gives no rows. Errors: not a zip or not a
// workbook, a part over the size cap, XML that declares a document type,
// malformed XML.
std::expected<Rows, std::string> readSheet(std::string_view workbook, const std::string& sheetName,
                                           const Limits& limits = {});

}  // namespace xlsx
