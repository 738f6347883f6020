// The sheet reader over workbooks written by libxlsxwriter, and over raw zips
// made here for what libxlsxwriter never writes (inline strings, cells
// without references, the 1904 calendar, hostile parts).
#include "xlsx/reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using xlsx::Limits;
using xlsx::readSheet;
using xlsx::Rows;

constexpr std::uint64_t mib = 1024 * 1024;

// A temporary file, removed when it goes out of scope.
class TempFile {
 public:
  TempFile() {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array. It also
    // creates the file; the descriptor is closed at once because the libraries open the file again
    // by its path.
    char path[] = "/tmp/tmrd-xlsx-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    path_ = path;
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* path() const { return path_.c_str(); }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

// Closing is what writes the workbook and frees it, so the deleter does both and a failed write
// fails the test.
struct WorkbookClose {
  void operator()(lxw_workbook* book) const { EXPECT_EQ(workbook_close(book), LXW_NO_ERROR); }
};

// The bytes of a workbook that `fill` writes with libxlsxwriter.
std::string written(const std::function<void(lxw_workbook*)>& fill) {
  TempFile file;
  {
    std::unique_ptr<lxw_workbook, WorkbookClose> book(workbook_new(file.path()));
    fill(book.get());
  }  // closing writes the file
  return file.bytes();
}

// Frees an archive without writing it, for the paths on which zip_close has not already done so.
struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// The bytes of a zip holding `entries` (name, content), deflated.
std::string zipped(const Entries& entries) {
  TempFile file;
  int error = 0;
  // The temporary file already exists, empty, so ZIP_TRUNCATE tells libzip to ignore its contents
  // and start a new archive.
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(file.path(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  EXPECT_TRUE(zip) << "libzip error " << error;
  for (const auto& [name, content] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only when the archive is
    // closed, so `entries` must stay alive and unchanged until then; the loop therefore binds by
    // reference and makes no copies.
    zip_source_t* source = zip_source_buffer(zip.get(), content.data(), content.size(), 0);
    // A successful add passes the source to the archive; after a failed one it still belongs to
    // this code and must be freed here.
    if (zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      ADD_FAILURE() << "cannot add " << name;
    }
  }
  if (zip_close(zip.get()) == 0) zip.release();  // written and freed; otherwise discarded
  return file.bytes();
}

// A one-sheet workbook, sheet "Data", as raw parts.
struct RawBook {
  std::string rows{};                            // the content of <sheetData>
  // A relative target is resolved below xl/, and one with a leading slash from the root of the
  // zip. So the default is stored as xl/worksheets/sheet1.xml, and "/xl/sheets/feeds.xml" as
  // xl/sheets/feeds.xml.
  std::string target = "worksheets/sheet1.xml";  // the sheet's relationship target
  std::string workbookPr{};                      // an element such as <workbookPr date1904="1"/>
  // Neither this part nor the shared strings get an entry in the relationships part, so the reader
  // has to find both by their path.
  std::string styles{};                          // xl/styles.xml when not empty
  std::string sharedStrings{};                   // xl/sharedStrings.xml when not empty
  // When this is set, `rows` is ignored, which lets a case supply malformed XML or a prefixed root
  // element.
  std::string sheet{};                           // the whole sheet part instead of `rows`

  Entries entries() const {
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The sheet's r:id and the relationship's Id must stay equal. They are rId7 while sheetId is
    // 1, so the sheet's part can be found only through the relationship, not by counting sheets.
    Entries parts = {
        {"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel + "\">" + workbookPr +
                                "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId7" Type=")" +
             rel + "/worksheet\" Target=\"" + target + "\"/></Relationships>"},
        {target.starts_with('/') ? target.substr(1) : "xl/" + target,
         sheet.empty() ? "<worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>" : sheet},
    };
    if (!styles.empty()) parts.emplace_back("xl/styles.xml", styles);
    if (!sharedStrings.empty()) parts.emplace_back("xl/sharedStrings.xml", sharedStrings);
    return parts;
  }
  std::string bytes() const { return zipped(entries()); }
};

// Sheets "Cover" and "Feeds": texts, numbers, a boolean, a formula text, a
// rich text, a blank row 3 and a row with its B cell skipped.
std::string feedsWorkbook() {
  // libxlsxwriter counts rows and columns from 0, so index 3 is the sheet's row 4. Index 2 is
  // never written, which makes row 3 the blank one. Any change here has to be repeated in
  // feedsRows.
  return written([](lxw_workbook* book) {
    lxw_worksheet* cover = workbook_add_worksheet(book, "Cover");
    worksheet_write_string(cover, 0, 0, "cover", nullptr);

    lxw_worksheet* feeds = workbook_add_worksheet(book, "Feeds");
    worksheet_write_string(feeds, 0, 0, "名称", nullptr);
    worksheet_write_string(feeds, 0, 1, "干物质", nullptr);
    worksheet_write_string(feeds, 0, 2, "备注", nullptr);
    worksheet_write_string(feeds, 1, 0, "玉米青贮", nullptr);
    worksheet_write_number(feeds, 1, 1, 32.5, nullptr);
    worksheet_write_boolean(feeds, 1, 2, 1, nullptr);
    worksheet_write_string(feeds, 3, 0, "苜蓿", nullptr);
    // The last argument is the result stored beside the formula, and that stored text is what the
    // test expects back.
    worksheet_write_formula_str(feeds, 3, 2, "=\"A\"&\"B\"", nullptr, "AB");
    // As a date this serial would be 2021-01-01, but the cell has no date format, so it must come
    // back as the plain number.
    worksheet_write_number(feeds, 4, 0, 44197, nullptr);
    worksheet_write_number(feeds, 4, 1, 0.1, nullptr);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    char boldText[] = "bold ";
    char plainText[] = "plain";
    lxw_rich_string_tuple first = {bold, boldText};
    lxw_rich_string_tuple second = {nullptr, plainText};
    // The null pointer ends the list of runs. The two runs form one cell text, "bold plain".
    lxw_rich_string_tuple* runs[] = {&first, &second, nullptr};
    worksheet_write_rich_string(feeds, 4, 2, runs, nullptr);
  });
}

// A blank row between filled ones stays as an empty row, and a skipped cell before a filled one as
// an empty string, so indexes still match the sheet's rows and columns.
const Rows feedsRows = {
    {"名称", "干物质", "备注"}, {"玉米青贮", "32.5", "TRUE"}, {}, {"苜蓿", "", "AB"}, {"44197", "0.1", "bold plain"},
};

TEST(ReadSheet, FindsTheSheetByName) {
  const std::string book = feedsWorkbook();
  auto feeds = readSheet(book, "Feeds");
  ASSERT_TRUE(feeds) << feeds.error();
  EXPECT_EQ(*feeds, feedsRows);

  auto cover = readSheet(book, "Cover");
  ASSERT_TRUE(cover) << cover.error();
  EXPECT_EQ(*cover, (Rows{{"cover"}}));

  // A sheet that does not exist is no error: the read succeeds and yields no rows.
  auto missing = readSheet(book, "feeds");  // names match exactly
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
}

TEST(ReadSheet, ReadsRowsUpToTheLimit) {
  const std::string book = feedsWorkbook();
  struct Case {
    std::size_t maxRows;
    std::size_t rows;  // the first rows of feedsRows expected
  };
  // The limit counts rows of the sheet, not rows returned. With 3, rows 1 to 3 are read, but the
  // blank third is dropped from the end and 2 remain; with 4, row 4 follows it, so the blank row
  // is kept and all 4 come back.
  const Case cases[] = {{0, 0}, {1, 1}, {3, 2} /* blank row 3 is trailing then */, {4, 4}, {5, 5}, {100, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxRows);
    auto rows = readSheet(book, "Feeds", Limits{.maxRows = c.maxRows});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, Rows(feedsRows.begin(), feedsRows.begin() + static_cast<std::ptrdiff_t>(c.rows)));
  }
}

TEST(ReadSheet, ShowsNumbersByTheirFormat) {
  struct Case {
    // When a code is given, `id` is not used.
    const char* code;  // a custom format, or nullptr for the built-in id
    std::uint8_t id;
    double value;
    const char* shown;
  };
  // Serials count days, so a time is a fraction of one: 52200 seconds are 14.5 hours, or 14:30:00.
  // Times round to the smallest unit shown, so 52199.4 seconds give 14:29:59, while 86399.6
  // seconds round up to a full day and move the date on by one.
  constexpr double second = 1.0 / 86400;
  // The letter m depends on its neighbours: it is the minute in "m:ss" (61 seconds give 1:01) but
  // the month when alone (44260 gives 03). Quoted or escaped letters are plain text, so only the
  // last d of "\\d\\a\\y d" becomes the day. Colour and locale brackets print nothing, whereas
  // format 46 counts hours beyond a day: 1.5 days are 36:00:00.
  const Case cases[] = {
      // General and number formats: the plain shortest number
      {nullptr, 0, 44197, "44197"},
      {nullptr, 0, 12.5, "12.5"},
      {nullptr, 0, -0.1, "-0.1"},
      {nullptr, 0, 123456789012345, "123456789012345"},
      {nullptr, 0, 1e21, "1e+21"},
      {nullptr, 2, 3, "3"},
      {"#,##0.00", 0, 1234.5, "1234.5"},
      {"0%", 0, 0.25, "0.25"},
      {"0.0 \"kg\"", 0, 7, "7"},
      // built-in date and time formats
      {nullptr, 14, 44211, "01-15-21"},
      {nullptr, 15, 44211, "15-Jan-21"},
      {nullptr, 17, 44211, "Jan-21"},
      {nullptr, 18, 44211.75, "6:00 PM"},
      {nullptr, 19, 0, "12:00:00 AM"},
      {nullptr, 20, 44211.5, "12:00"},
      {nullptr, 21, 52200 * second, "14:30:00"},
      {nullptr, 21, 52199.4 * second, "14:29:59"},
      {nullptr, 22, 44211.75, "1/15/21 18:00"},
      {nullptr, 45, 90 * second, "01:30"},
      {nullptr, 46, 1.5, "36:00:00"},
      {nullptr, 47, 90.2 * second, "0130.2"},
      {nullptr, 31, 44260, "2021年3月5日"},
      {nullptr, 58, 44260, "3月5日"},
      // custom date formats
      {"yyyy/m/d", 0, 44260, "2021/3/5"},
      {"yyyy-mm-dd", 0, 44260, "2021-03-05"},
      {"yyyy\"年\"m\"月\"d\"日\"", 0, 44260, "2021年3月5日"},
      {"yyyy.mm.dd", 0, 44260, "2021.03.05"},
      {"[$-409]mmmm d, yyyy;@", 0, 44260, "March 5, 2021"},
      {"dddd dd mmm", 0, 44260, "Friday 05 Mar"},
      {"[Red]yy-m-d h:mm", 0, 44260.25, "21-3-5 6:00"},
      {"\\d\\a\\y d", 0, 44260, "day 5"},
      {"hh\"时\"mm\"分\"", 0, 0.5, "12时00分"},
      {"m:ss", 0, 61 * second, "1:01"},
      {"mm", 0, 44260, "03"},
      {"yyyy-mm-dd hh:mm:ss", 0, 44260 + 86399.6 * second, "2021-03-06 00:00:00"},  // rounds into the next day
      {"yyyy-mm-dd", 0, -1, "-1"},                                                  // no date: the number
  };
  const std::string book = written([&cases](lxw_workbook* made) {
    lxw_worksheet* sheet = workbook_add_worksheet(made, "Formats");
    // Each case takes the next row of column A, so row i of the result belongs to cases[i].
    lxw_row_t row = 0;
    for (const Case& c : cases) {
      lxw_format* format = workbook_add_format(made);
      if (c.code)
        format_set_num_format(format, c.code);
      else
        format_set_num_format_index(format, c.id);
      worksheet_write_number(sheet, row++, 0, c.value, format);
    }
  });

  auto rows = readSheet(book, "Formats");
  ASSERT_TRUE(rows) << rows.error();
  // This must stop the test on a mismatch, because the loop below uses the row index to look up
  // `cases`.
  ASSERT_EQ(rows->size(), std::size(cases));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.code ? c.code : "built-in " + std::to_string(c.id));
    EXPECT_EQ((*rows)[i], std::vector<std::string>{c.shown});
  }
}

TEST(ReadSheet, ReadsRawParts) {
  // A cell's s attribute is an index into cellXfs, counted from 0: s="1" selects the custom format
  // 164, yyyy-mm-dd, and s="2" the built-in 14. A cell without s shows the plain number. The 1904
  // calendar starts 1462 days later than the 1900 one, so 42798 there and 44260 here are both
  // 2021-03-05.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>)"
      R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
  struct Case {
    const char* name;
    RawBook book;
    // Empty cells and rows at the end are left out. In the case with errors and booleans, C1 to E1
    // have no value and row 4 has only a height, so a single row of two texts remains.
    Rows rows;
  };
  // Positions continue from the last one known: after E2 a cell without a reference lands in F,
  // and a row without a number after row 2 is row 3. In inline strings the runs are joined, the
  // phonetic guide is left out, and _x000D_ becomes a carriage return.
  const Case cases[] = {
      {"inline strings: runs, a phonetic guide, an escaped return, a lone space",
       {.rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>青贮</t></is></c>)"
                R"(<c r="B1" t="inlineStr"><is><r><t>a</t></r><r><rPr><b/></rPr><t xml:space="preserve"> b</t></r>)"
                R"(<rPh sb="0" eb="1"><t>ふり</t></rPh></is></c>)"
                R"(<c r="C1" t="inlineStr"><is><t>one_x000D_two</t></is></c>)"
                R"(<c r="D1" t="inlineStr"><is><t xml:space="preserve"> </t></is></c></row>)"},
       {{"青贮", "a b", "one\rtwo", " "}}},
      {"cells and rows without references follow the previous ones",
       {.rows = R"(<row r="2"><c><v>1</v></c><c><v>2</v></c><c r="E2"><v>5</v></c><c><v>6</v></c></row>)"
                R"(<row><c r="B3"><v>7</v></c></row>)"},
       {{}, {"1", "2", "", "", "5", "6"}, {"", "7"}}},
      {"errors, booleans, empty values and a cell past the last text",
       {.rows = R"(<row r="1"><c r="A1" t="e"><v>#DIV/0!</v></c><c r="B1" t="b"><v>0</v></c><c r="C1"><v/></c>)"
                R"(<c r="D1" t="s"/><c r="E1" s="1"/></row><row r="4" customHeight="1"/>)"},
       {{"#DIV/0!", "FALSE"}}},
      {"the 1904 calendar",
       {.rows = R"(<row r="1"><c r="A1" s="1"><v>42798</v></c><c r="B1" s="2"><v>42798.5</v></c>)"
                R"(<c r="C1"><v>42798</v></c></row>)",
        .workbookPr = R"(<workbookPr date1904="1"/>)",
        .styles = styles},
       {{"2021-03-05", "03-05-21", "42798"}}},
      {"the 1900 calendar with the same styles",
       {.rows = R"(<row r="1"><c r="A1" s="1"><v>44260</v></c></row>)", .styles = styles},
       {{"2021-03-05"}}},
      {"an absolute target, not named sheetN",
       {.rows = R"(<row r="1"><c r="A1"><v>1</v></c></row>)", .target = "/xl/sheets/feeds.xml"},
       {{"1"}}},
      {"elements under a prefix",
       {.sharedStrings = R"(<x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                         R"(<x:si><x:t>shared</x:t></x:si></x:sst>)",
        .sheet = R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
                 R"(<x:row r="1"><x:c r="B1" t="s"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
       {{"", "shared"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = readSheet(c.book.bytes(), "Data");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, c.rows);
  }
}

// The zip with each entry's declared uncompressed size (local and central
// headers) replaced by `size`, as a hostile file would declare it.
std::string declaringSize(std::string zip, std::uint32_t size) {
  // Overwrites four bytes at `offset` from each place where the signature is found. The length of
  // the zip does not change, so the offsets recorded inside it stay valid.
  auto patch = [&zip, size](std::string_view signature, std::size_t offset) {
    for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
      // Zip headers are little-endian, so the lowest byte goes first: a size of 100 is written as
      // 64 00 00 00 in hex.
      for (int i = 0; i < 4; ++i) zip[at + offset + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
  };
  patch(std::string_view("PK\x03\x04", 4), 22);
  // The central header has a two-byte field that the local one lacks ahead of the size, hence 24
  // here and 22 above.
  patch(std::string_view("PK\x01\x02", 4), 24);
  return zip;
}

TEST(ReadSheet, RefusesWhatIsNotASafeWorkbook) {
  const std::string zeros(2 * mib, '0');  // deflates to a few KB
  // The sheet part inflates to 2 MiB against a cap of 1 MiB. One case also makes it declare only
  // 100 bytes, so the cap has to hold for the bytes really inflated, not for the declared size.
  const std::string bomb = RawBook{.sheet = zeros}.bytes();
  std::string manyFarCells;
  // XFD is column 16384, so each row needs 16383 empty cells before its value. A few KB of XML
  // thus become 100 x 16384 = 1,638,400 cells, which must hit the cap on the result although the
  // part itself is far below it.
  for (int r = 1; r <= 100; ++r) {
    manyFarCells += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  }
  // Twenty cells point to one shared text of 100,000 bytes. It is stored once in the file, but
  // copied into each cell it makes 2,000,000 bytes, more than 1 MiB.
  std::string repeatedText;
  for (int i = 0; i < 20; ++i) repeatedText += "<c t=\"s\"><v>0</v></c>";
  // Shared strings are held for the whole read: their tree and their entries
  // count against the cap, not only the bytes of their part.
  std::string emptyStrings = "<sst>", shortStrings = "<sst>";
  for (int i = 0; i < 50000; ++i) emptyStrings += "<si/>";                                         // 250 KB
  for (int i = 0; i < 3500; ++i) shortStrings += "<si><t>" + std::string(100, 'x') + "</t></si>";  // 400 KB
  emptyStrings += "</sst>";
  shortStrings += "</sst>";
  // The cell would read "boom" if the entity were expanded; the expected error names the document
  // type instead.
  const RawBook withDoctype{
      .sheet = R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY e "boom">]>)"
               R"(<worksheet><sheetData><row r="1"><c r="A1" t="str"><v>&e;</v></c></row></sheetData></worksheet>)"};

  struct Case {
    const char* name;
    std::string bytes;
    // Cases about something other than size use 64 MiB, so that the cap cannot be what refuses
    // them.
    std::uint64_t maxUncompressed;
    const char* error;  // a part of the error text
  };
  // The raw books name their sheet "Data", the one asked for below. Under another name the read
  // could succeed with no rows and never reach the faulty part. XFE, in the last case, is column
  // 16385, one past the largest column a sheet can have.
  const Case cases[] = {
      {"not a zip", "name,weight\nhay,12\n", 64 * mib, "the file is not an XLSX workbook"},
      {"no bytes", "", 64 * mib, "the file is not an XLSX workbook"},
      {"a zip without xl/workbook.xml", zipped({{"hello.txt", "hello"}}), 64 * mib, "the file is not an XLSX workbook"},
      {"a document type with an entity", withDoctype.bytes(), 64 * mib, "declares a document type"},
      {"malformed XML", RawBook{.sheet = "<worksheet><sheetData><row>"}.bytes(), 64 * mib, "is not well-formed XML"},
      {"a part over the cap", bomb, mib, "the workbook is larger than 1 MiB uncompressed"},
      {"a part over the cap that declares less", declaringSize(bomb, 100), mib,
       "the workbook is larger than 1 MiB uncompressed"},
      {"cells far apart", RawBook{.rows = manyFarCells}.bytes(), mib, "the sheet is larger than 1 MiB when read"},
      {"a long shared text in many cells",
       RawBook{.rows = "<row r=\"1\">" + repeatedText + "</row>",
               .sharedStrings = "<sst><si><t>" + std::string(100000, 'x') + "</t></si></sst>"}
           .bytes(),
       mib, "the sheet is larger than 1 MiB when read"},
      {"many empty shared strings", RawBook{.sharedStrings = emptyStrings}.bytes(), mib,
       "the workbook's shared strings are larger than 1 MiB when read"},
      {"shared strings whose entries pass the cap", RawBook{.sharedStrings = shortStrings}.bytes(), mib,
       "the workbook's shared strings are larger than 1 MiB when read"},
      {"a shared string the workbook lacks",
       RawBook{.rows = R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)"}.bytes(), 64 * mib, "shared string \"3\""},
      {"a column past XFD", RawBook{.rows = R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"}.bytes(), 64 * mib,
       "a cell at \"XFE1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = readSheet(c.bytes, "Data", Limits{.maxUncompressed = c.maxUncompressed});
    // error() may be read only from a failed result, so a successful read has to end the test
    // here.
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().find(c.error), std::string::npos) << rows.error();
  }

  // Below the cap they are read: 2,000 such entries fit in 1 MiB.
  std::string fewer = "<sst>";
  // Only the last entry is made of y, so reading index 1999 shows that the right string was looked
  // up. Together with the 3,500 entries refused above, this brackets the cost of an entry: 1 MiB
  // is about 524 bytes for each of 2,000 and about 299 for each of 3,500. A change in how the
  // reader counts entries can break either test.
  for (int i = 0; i < 2000; ++i) fewer += "<si><t>" + std::string(100, i == 1999 ? 'y' : 'x') + "</t></si>";
  const RawBook fits{.rows = R"(<row r="1"><c r="A1" t="s"><v>1999</v></c></row>)", .sharedStrings = fewer + "</sst>"};
  auto rows = readSheet(fits.bytes(), "Data", Limits{.maxUncompressed = mib});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (Rows{{std::string(100, 'y')}}));
}

}  // namespace
