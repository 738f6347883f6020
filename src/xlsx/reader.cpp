#include "xlsx/reader.hpp"

#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace xlsx {
namespace {

template <class T>
using Result = std::expected<T, std::string>;

const std::string notWorkbook = "the file is not an XLSX workbook";

// The highest column a sheet has (XFD).
constexpr std::size_t maxColumns = 16384;

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;
  return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

// Bytes still allowed; spending past it fails and spends nothing.
class Budget {
 public:
  explicit Budget(std::uint64_t bytes) : left_(bytes) {}
  bool spend(std::uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  // `count` things of `size` bytes each, without overflowing the product.
  bool spend(std::uint64_t count, std::uint64_t size) { return count <= left_ / size && spend(count * size); }

 private:
  std::uint64_t left_;
};

// --- the zip container -------------------------------------------------------

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
struct ArchiveDiscard {  // read only: nothing to write back
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;
using FilePtr = std::unique_ptr<zip_file_t, FileClose>;

struct ZipError {
  zip_error_t error;
  ZipError() { zip_error_init(&error); }
  ~ZipError() { zip_error_fini(&error); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
};

// The parts of a workbook held in memory (not copied: `bytes` must outlive
// the archive). Every part read counts against one byte cap, by the bytes
// actually inflated: the sizes an entry declares can lie.
class Archive {
 public:
  static Result<Archive> open(std::string_view bytes, std::uint64_t cap) {
    ZipError error;
    SourcePtr source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error));
    if (!source) return std::unexpected(notWorkbook);
    ArchivePtr zip(zip_open_from_source(source.get(), ZIP_RDONLY, &error.error));
    if (!zip) return std::unexpected(notWorkbook);  // the source is still ours and freed
    static_cast<void>(source.release());            // the archive owns it now
    return Archive(std::move(zip), cap);
  }

  // The part's bytes; nothing when the workbook has no such part.
  Result<std::optional<std::string>> read(const std::string& name) {
    // Entry names in a workbook ignore case; the exact name is the usual one, so it goes first.
    zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), 0);
    if (index < 0) index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::optional<std::string>{};
    const auto entry = static_cast<zip_uint64_t>(index);

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_.get(), entry, 0, &stat) != 0) return std::unexpected(unreadable(name));
    const bool sized = (stat.valid & ZIP_STAT_SIZE) != 0;
    if (sized && stat.size > left_) return std::unexpected(tooLarge());

    FilePtr file(zip_fopen_index(zip_.get(), entry, 0));
    if (!file) return std::unexpected(unreadable(name));
    std::string bytes;
    if (sized) bytes.reserve(stat.size);
    std::array<char, 16384> chunk;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
      if (n < 0) return std::unexpected(unreadable(name));
      if (n == 0) break;
      if (static_cast<std::uint64_t>(n) > left_) return std::unexpected(tooLarge());
      left_ -= static_cast<std::uint64_t>(n);
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
  }

  std::string tooLarge() const { return "the workbook is larger than " + sizeText(cap_) + " uncompressed"; }
  std::uint64_t cap() const { return cap_; }

  // What reading a part holds besides its bytes counts against the same cap,
  // and is given back once it is freed.
  bool spend(std::uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void giveBack(std::uint64_t bytes) { left_ += bytes; }

 private:
  Archive(ArchivePtr zip, std::uint64_t cap) : zip_(std::move(zip)), left_(cap), cap_(cap) {}
  static std::string unreadable(const std::string& name) { return "the workbook's part " + name + " cannot be read"; }

  ArchivePtr zip_;
  std::uint64_t left_;
  std::uint64_t cap_;
};

// --- XML parts -----------------------------------------------------------------

// Whitespace-only text is kept where it is an element's only text: <t> </t> is a space.
constexpr unsigned parseOptions = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;

// Bytes the XML tree holds for each element (pugixml's node: eight words).
constexpr std::uint64_t treeBytesPerElement = 64;

// Elements of an XML text, counted by their start tags (comments and CDATA
// sections too, which also become nodes): how large its tree will be.
std::uint64_t elementsOf(std::string_view xml) {
  std::uint64_t n = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    n += at + 1 < xml.size() && xml[at + 1] != '/';
  }
  return n;
}

// Parses a part's bytes into `doc`.
Result<void> parsePart(const std::string& name, const std::string& part, pugi::xml_document& doc) {
  const pugi::xml_parse_result parsed = doc.load_buffer(part.data(), part.size(), parseOptions);
  if (!parsed) {
    return std::unexpected("the workbook's part " + name + " is not well-formed XML (" + parsed.description() +
                           " at byte " + std::to_string(parsed.offset) + ")");
  }
  // Workbooks never declare a document type; one that does is up to something (entities).
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_doctype) {
      return std::unexpected("the workbook's part " + name + " declares a document type, which is refused");
    }
  }
  return {};
}

// Reads and parses a part into `doc`; false when the workbook has no such part.
Result<bool> loadPart(Archive& archive, const std::string& name, pugi::xml_document& doc) {
  auto bytes = archive.read(name);
  if (!bytes) return std::unexpected(bytes.error());
  const std::optional<std::string>& part = *bytes;
  if (!part) return false;
  if (auto parsed = parsePart(name, *part, doc); !parsed) return std::unexpected(parsed.error());
  return true;
}

// Elements are matched by local name: some writers put every element under a prefix (x:row).
std::string_view localName(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}
bool is(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && localName(node.name()) == name;
}
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (is(c, name)) return c;
  }
  return {};
}

// An element's text, all of its text and CDATA pieces together.
std::string textOf(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Workbook texts write characters XML cannot hold (a carriage return, a tab
// in some writers) as _xHHHH_, and a literal "_x" as _x005F_x.
std::string unescapeText(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned code = 0;
    if (text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_') {
      const auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16);
      if (ec == std::errc{} && end == text.data() + i + 6 && !(code >= 0xD800 && code <= 0xDFFF)) {
        appendUtf8(out, code);
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The text of a string item (<si> or <is>): its <t>, or its rich-text runs'
// <t> in order. Phonetic guides (<rPh>) are not part of the text shown.
std::string stringItem(pugi::xml_node item) {
  std::string text;
  for (pugi::xml_node c : item.children()) {
    if (is(c, "t")) {
      text += textOf(c);
    } else if (is(c, "r")) {
      text += textOf(child(c, "t"));
    }
  }
  return unescapeText(std::move(text));
}

template <class N>
std::optional<N> parseNumber(std::string_view text) {
  N n{};
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A text from the file for an error message, cut short (between characters): it may be anything.
std::string quoted(std::string_view text) {
  if (text.size() <= 24) return "\"" + std::string(text) + "\"";
  std::size_t cut = 24;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + std::string(text.substr(0, cut)) + "…\"";
}

bool isTrue(std::string_view text) { return text == "1" || text == "true"; }

// --- number formats --------------------------------------------------------------

// A date or time format, as the pieces it prints.
enum class Kind {
  Literal,
  Year,
  Month,
  Day,
  Hour,
  Minute,
  Second,
  ElapsedHours,
  ElapsedMinutes,
  ElapsedSeconds,  // [h], [mm], [ss]: the whole time in that unit
  AmPm,
  Fraction
};
struct Token {
  Kind kind;
  int count = 0;     // letters written (yyyy: 4), digits of a fraction
  std::string text;  // a literal; the morning text of AM/PM
  std::string alt;   // the afternoon text of AM/PM
};
struct DateFormat {
  std::vector<Token> tokens;
  int fractionDigits = 0;
  bool twelveHours = false;
};

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool isEither(Kind k, Kind a, Kind b) { return k == a || k == b; }

// The date format of a format code's first section; nothing when it prints
// no date or time (then the number is shown plainly).
std::optional<DateFormat> parseDateFormat(std::string_view code) {
  DateFormat f;
  auto literal = [&f](std::string_view text) {
    if (!f.tokens.empty() && f.tokens.back().kind == Kind::Literal) {
      f.tokens.back().text += text;
    } else {
      f.tokens.push_back({Kind::Literal, 0, std::string(text), {}});
    }
  };
  auto lastField = [&f]() -> const Token* {
    for (auto t = f.tokens.rbegin(); t != f.tokens.rend(); ++t) {
      if (t->kind != Kind::Literal) return &*t;
    }
    return nullptr;
  };

  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char l = lower(c);
    if (c == ';') break;  // later sections are for negatives, zero and text
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? code.size() : close;
      literal(code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      // \x prints x; _x leaves the width of x (a space); *x fills the cell with x (nothing here)
      const std::size_t n = i + 1 < code.size() ? utf8Length(static_cast<unsigned char>(code[i + 1])) : 0;
      if (c == '\\') literal(code.substr(i + 1, n));
      if (c == '_') literal(" ");
      i += 1 + n;
    } else if (c == '[') {
      // [h], [mm], [ss] are elapsed time; anything else (locale, colour, condition) is skipped
      const std::size_t close = code.find(']', i + 1);
      const std::size_t end = close == std::string_view::npos ? code.size() : close;
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      const char first = inside.empty() ? '\0' : lower(inside[0]);
      const bool elapsed = (first == 'h' || first == 'm' || first == 's') &&
                           std::ranges::all_of(inside, [first](char x) { return lower(x) == first; });
      if (elapsed) {
        const Kind kind = first == 'h'   ? Kind::ElapsedHours
                          : first == 'm' ? Kind::ElapsedMinutes
                                         : Kind::ElapsedSeconds;
        f.tokens.push_back({kind, static_cast<int>(std::min<std::size_t>(inside.size(), 9)), {}, {}});
      }
      i = end + 1;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
      std::size_t n = 1;
      while (i + n < code.size() && lower(code[i + n]) == l) ++n;
      const Kind kind = l == 'y'   ? Kind::Year
                        : l == 'm' ? Kind::Month
                        : l == 'd' ? Kind::Day
                        : l == 'h' ? Kind::Hour
                                   : Kind::Second;
      f.tokens.push_back({kind, static_cast<int>(n), {}, {}});
      i += n;
    } else if (startsWithNoCase(code.substr(i), "am/pm")) {
      f.tokens.push_back({Kind::AmPm, 0, "AM", "PM"});
      i += 5;
    } else if (startsWithNoCase(code.substr(i), "a/p")) {
      f.tokens.push_back({Kind::AmPm, 0, std::string(1, code[i]), std::string(1, code[i + 2])});
      i += 3;
    } else if (code.substr(i).starts_with("上午/下午")) {
      f.tokens.push_back({Kind::AmPm, 0, "上午", "下午"});
      i += std::string_view("上午/下午").size();
    } else if (c == '.' && i + 1 < code.size() && code[i + 1] == '0' && lastField() &&
               isEither(lastField()->kind, Kind::Second, Kind::ElapsedSeconds)) {
      std::size_t n = 0;
      while (i + 1 + n < code.size() && code[i + 1 + n] == '0') ++n;
      f.fractionDigits = static_cast<int>(std::min<std::size_t>(n, 3));
      literal(".");
      f.tokens.push_back({Kind::Fraction, f.fractionDigits, {}, {}});
      i += 1 + n;
    } else {
      const std::size_t n = utf8Length(static_cast<unsigned char>(c));
      literal(code.substr(i, n));
      i += n;
    }
  }

  // m and mm are minutes right after hours or right before seconds; months otherwise.
  bool printsTime = false;
  for (std::size_t t = 0; t < f.tokens.size(); ++t) {
    Token& token = f.tokens[t];
    if (token.kind == Kind::AmPm) f.twelveHours = true;
    if (token.kind != Kind::Literal) printsTime = true;
    if (token.kind != Kind::Month || token.count > 2) continue;
    const Token* before = nullptr;
    for (std::size_t b = t; b-- > 0;) {
      if (f.tokens[b].kind != Kind::Literal) {
        before = &f.tokens[b];
        break;
      }
    }
    const Token* after = nullptr;
    for (std::size_t a = t + 1; a < f.tokens.size(); ++a) {
      if (f.tokens[a].kind != Kind::Literal) {
        after = &f.tokens[a];
        break;
      }
    }
    if ((before && isEither(before->kind, Kind::Hour, Kind::ElapsedHours)) ||
        (after && isEither(after->kind, Kind::Second, Kind::ElapsedSeconds))) {
      token.kind = Kind::Minute;
    }
  }
  if (!printsTime) return std::nullopt;
  return f;
}

// The built-in formats that print dates or times (the others print numbers).
// 27-36 and 50-58 are the East Asian built-ins, written here as a Chinese
// installation shows them: workbooks saved there keep only the id.
std::string_view builtInDateFormat(unsigned id) {
  static const std::map<unsigned, std::string_view> formats = {
      {14, "mm-dd-yy"},
      {15, "d-mmm-yy"},
      {16, "d-mmm"},
      {17, "mmm-yy"},
      {18, "h:mm AM/PM"},
      {19, "h:mm:ss AM/PM"},
      {20, "hh:mm"},
      {21, "hh:mm:ss"},
      {22, "m/d/yy hh:mm"},
      {27, "yyyy\"年\"m\"月\""},
      {28, "m\"月\"d\"日\""},
      {29, "m\"月\"d\"日\""},
      {30, "m-d-yy"},
      {31, "yyyy\"年\"m\"月\"d\"日\""},
      {32, "h\"时\"mm\"分\""},
      {33, "h\"时\"mm\"分\"ss\"秒\""},
      {34, "上午/下午h\"时\"mm\"分\""},
      {35, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
      {36, "yyyy\"年\"m\"月\""},
      {45, "mm:ss"},
      {46, "[h]:mm:ss"},
      {47, "mmss.0"},
      {50, "yyyy\"年\"m\"月\""},
      {51, "m\"月\"d\"日\""},
      {52, "yyyy\"年\"m\"月\""},
      {53, "m\"月\"d\"日\""},
      {54, "m\"月\"d\"日\""},
      {55, "上午/下午h\"时\"mm\"分\""},
      {56, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
      {57, "yyyy\"年\"m\"月\""},
      {58, "m\"月\"d\"日\""},
  };
  const auto found = formats.find(id);
  return found == formats.end() ? std::string_view{} : found->second;
}

// The shortest decimal text that reads back to the same number, without an
// exponent from 1e-7 up to 1e21 (where JavaScript also writes numbers out).
std::string plainNumber(double x) {
  if (x == 0) return "0";  // also -0
  const double a = std::fabs(x);
  const auto format = a >= 1e-7 && a < 1e21 ? std::chars_format::fixed : std::chars_format::general;
  std::array<char, 64> text;
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), x, format);
  return std::string(text.data(), end);
}

std::string padded(long long n, int width) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

constexpr std::array<std::string_view, 12> monthNames = {"January",   "February", "March",    "April",
                                                         "May",       "June",     "July",     "August",
                                                         "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> dayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// A serial date as the format prints it; nothing for serials no calendar
// date stands for (negative, past 9999), which are then shown plainly.
// Serial days count from 1899-12-30, also below 61 where the 1900 system has
// its fictitious 1900-02-29: days before March 1900 come out one day early,
// which no farm record reaches.
std::optional<std::string> renderDate(double serial, const DateFormat& f, bool date1904) {
  using namespace std::chrono;
  if (!(serial >= 0 && serial < 3e6)) return std::nullopt;
  long long scale = 1;
  for (int i = 0; i < f.fractionDigits; ++i) scale *= 10;
  // Rounded to the nearest second (or to the fraction the format shows).
  const long long units = std::llround(serial * 86400.0 * static_cast<double>(scale));
  const long long seconds = units / scale;
  const long long fraction = units % scale;
  const long long dayNumber = seconds / 86400;
  const long long secondOfDay = seconds % 86400;
  const sys_days epoch = date1904 ? sys_days{year{1904} / January / 1} : sys_days{year{1899} / December / 30};
  const sys_days day = epoch + days{dayNumber};
  const year_month_day date{day};
  if (int(date.year()) > 9999) return std::nullopt;
  const int y = int(date.year());
  const auto m = unsigned(date.month());
  const auto d = unsigned(date.day());
  const unsigned dayOfWeek = weekday{day}.c_encoding();
  const long long hour = secondOfDay / 3600;
  const long long minute = secondOfDay / 60 % 60;
  const long long second = secondOfDay % 60;

  std::string out;
  for (const Token& t : f.tokens) {
    switch (t.kind) {
      case Kind::Literal: out += t.text; break;
      case Kind::Year: out += t.count <= 2 ? padded(y % 100, 2) : padded(y, 4); break;
      case Kind::Month:
        if (t.count <= 2)
          out += padded(m, t.count);
        else if (t.count == 3)
          out += monthNames[m - 1].substr(0, 3);
        else if (t.count == 5)
          out += monthNames[m - 1].substr(0, 1);
        else
          out += monthNames[m - 1];
        break;
      case Kind::Day:
        if (t.count <= 2)
          out += padded(d, t.count);
        else if (t.count == 3)
          out += dayNames[dayOfWeek].substr(0, 3);
        else
          out += dayNames[dayOfWeek];
        break;
      case Kind::Hour: {
        const long long h = f.twelveHours ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
        out += padded(h, std::min(t.count, 2));
        break;
      }
      case Kind::Minute: out += padded(minute, std::min(t.count, 2)); break;
      case Kind::Second: out += padded(second, std::min(t.count, 2)); break;
      case Kind::ElapsedHours: out += padded(seconds / 3600, t.count); break;
      case Kind::ElapsedMinutes: out += padded(seconds / 60, t.count); break;
      case Kind::ElapsedSeconds: out += padded(seconds, t.count); break;
      case Kind::AmPm: out += hour < 12 ? t.text : t.alt; break;
      case Kind::Fraction: out += padded(fraction, t.count); break;
    }
  }
  return out;
}

// --- the workbook's shared parts ---------------------------------------------------

struct Styles {
  std::vector<unsigned> cellFormats;                      // per <cellXfs> entry: its numFmtId
  std::map<unsigned, std::optional<DateFormat>> formats;  // per numFmtId used: its date format, if it is one
};

Result<Styles> readStyles(Archive& archive, const std::string& name) {
  Styles styles;
  pugi::xml_document doc;
  auto loaded = loadPart(archive, name, doc);
  if (!loaded) return std::unexpected(loaded.error());
  const pugi::xml_node sheet = doc.document_element();

  std::map<unsigned, std::string> custom;
  for (pugi::xml_node fmt : child(sheet, "numFmts").children()) {
    if (is(fmt, "numFmt")) custom[fmt.attribute("numFmtId").as_uint()] = fmt.attribute("formatCode").value();
  }
  for (pugi::xml_node xf : child(sheet, "cellXfs").children()) {
    if (!is(xf, "xf")) continue;
    const unsigned id = xf.attribute("numFmtId").as_uint();
    styles.cellFormats.push_back(id);
    if (styles.formats.contains(id)) continue;
    const auto own = custom.find(id);  // a workbook may also redefine a built-in id
    styles.formats[id] = parseDateFormat(own != custom.end() ? std::string_view(own->second) : builtInDateFormat(id));
  }
  return styles;
}

// The shared strings count against the workbook's cap as they are read: their
// XML tree before it is built (given back once it is freed), then each entry
// (its text and the string that holds it), which is kept for the whole read.
// So a small part of millions of empty entries fails instead of blowing up.
Result<std::vector<std::string>> readSharedStrings(Archive& archive, const std::string& name) {
  const std::string tooLarge =
      "the workbook's shared strings are larger than " + sizeText(archive.cap()) + " when read";
  std::vector<std::string> strings;
  auto bytes = archive.read(name);
  if (!bytes) return std::unexpected(bytes.error());
  const std::optional<std::string>& read = *bytes;
  if (!read) return strings;
  const std::string& part = *read;
  const std::uint64_t tree = std::min(elementsOf(part), archive.cap()) * treeBytesPerElement;
  if (!archive.spend(tree)) return std::unexpected(tooLarge);
  {
    pugi::xml_document doc;
    if (auto parsed = parsePart(name, part, doc); !parsed) return std::unexpected(parsed.error());
    for (pugi::xml_node si : doc.document_element().children()) {
      if (!is(si, "si")) continue;
      std::string text = stringItem(si);
      if (!archive.spend(sizeof(std::string) + text.size())) return std::unexpected(tooLarge);
      strings.push_back(std::move(text));
    }
  }
  archive.giveBack(tree);
  return strings;
}

struct Book {
  std::vector<std::string> sharedStrings;
  Styles styles;
  bool date1904 = false;
};

// --- cells and rows ------------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string numberText(const std::string& stored, unsigned style, const Book& book) {
  const auto value = parseNumber<double>(trimmed(stored));
  if (!value || !std::isfinite(*value)) return stored;
  if (style < book.styles.cellFormats.size()) {
    const auto format = book.styles.formats.find(book.styles.cellFormats[style]);
    if (format != book.styles.formats.end()) {
      const auto& code = format->second;
      if (!code) return plainNumber(*value);
      if (auto date = renderDate(*value, *code, book.date1904)) return *date;
    }
  }
  return plainNumber(*value);
}

Result<std::string> cellText(pugi::xml_node cell, const Book& book) {
  const std::string_view type = cell.attribute("t").value();
  const std::string stored = textOf(child(cell, "v"));
  if (type == "s") {
    if (stored.empty()) return std::string{};
    const auto index = parseNumber<std::size_t>(trimmed(stored));
    if (!index || *index >= book.sharedStrings.size()) {
      return std::unexpected("the sheet refers to shared string " + quoted(stored) +
                             ", which the workbook does not have");
    }
    return book.sharedStrings[*index];
  }
  if (type == "inlineStr") return stringItem(child(cell, "is"));
  if (type == "str") return unescapeText(stored);
  if (type == "b") return stored == "1" ? "TRUE" : stored == "0" ? "FALSE" : stored;
  if (type == "e" || type == "d") return stored;  // error texts; ISO dates as written
  if (stored.empty()) return std::string{};
  return numberText(stored, cell.attribute("s").as_uint(), book);
}

// The column index of a reference such as "C5" (2); nothing when it has no column letters or goes past XFD.
std::optional<std::size_t> columnOf(std::string_view ref) {
  std::size_t column = 0;
  std::size_t letters = 0;
  for (; letters < ref.size(); ++letters) {
    const char c = ref[letters];
    if (c >= 'A' && c <= 'Z')
      column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    else if (c >= 'a' && c <= 'z')
      column = column * 26 + static_cast<std::size_t>(c - 'a' + 1);
    else
      break;
    if (column > maxColumns) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

Result<Rows> readRows(const pugi::xml_document& sheet, const Book& book, const Limits& limits) {
  Rows rows;
  // The rows returned are held to the byte cap too: a cell at XFD, or a long
  // shared text in every cell, costs far more here than in the XML.
  Budget budget(limits.maxUncompressed);
  const std::string tooLarge = "the sheet is larger than " + sizeText(limits.maxUncompressed) + " when read";

  std::uint64_t rowNumber = 0;
  for (pugi::xml_node row : child(sheet.document_element(), "sheetData").children()) {
    if (!is(row, "row")) continue;
    if (const pugi::xml_attribute r = row.attribute("r")) {
      const auto number = parseNumber<std::uint64_t>(trimmed(r.value()));
      if (!number || *number == 0) return std::unexpected("the sheet has a row numbered " + quoted(r.value()));
      rowNumber = *number;
    } else {
      ++rowNumber;
    }
    if (rowNumber > limits.maxRows) continue;

    std::size_t column = 0;
    bool first = true;
    for (pugi::xml_node cell : row.children()) {
      if (!is(cell, "c")) continue;
      if (const pugi::xml_attribute r = cell.attribute("r")) {
        const auto found = columnOf(r.value());
        if (!found) return std::unexpected("the sheet has a cell at " + quoted(r.value()));
        column = *found;
      } else if (!first) {
        if (++column >= maxColumns) return std::unexpected("the sheet has a cell past its last column");
      }
      first = false;

      auto text = cellText(cell, book);
      if (!text) return std::unexpected(text.error());
      if (text->empty()) continue;  // rows and cells exist up to the last text only
      if (rows.size() < rowNumber) {
        if (!budget.spend(rowNumber - rows.size(), sizeof(std::vector<std::string>))) return std::unexpected(tooLarge);
        rows.resize(rowNumber);
      }
      std::vector<std::string>& cells = rows[rowNumber - 1];
      if (cells.size() <= column) {
        if (!budget.spend(column + 1 - cells.size(), sizeof(std::string))) return std::unexpected(tooLarge);
        cells.resize(column + 1);
      }
      if (!budget.spend(text->size())) return std::unexpected(tooLarge);
      cells[column] = std::move(*text);
    }
  }
  return rows;
}

// --- the workbook ------------------------------------------------------------------------

// A relationship's target as a part name: relative to xl/, or absolute with a
// leading "/"; "." and ".." segments resolved.
std::string partName(std::string_view target) {
  std::string path = target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string name;
  for (const std::string& s : segments) name += (name.empty() ? "" : "/") + s;
  return name;
}

// The relationship id of a <sheet>: its r:id, whatever the prefix is called.
std::string_view relationshipId(pugi::xml_node sheet) {
  for (pugi::xml_attribute a : sheet.attributes()) {
    const std::string_view name = a.name();
    if (name.find(':') != std::string_view::npos && localName(a.name()) == "id") return a.value();
  }
  return {};
}

}  // namespace

std::expected<Rows, std::string> readSheet(std::string_view workbook, const std::string& sheetName,
                                           const Limits& limits) {
  auto archive = Archive::open(workbook, limits.maxUncompressed);
  if (!archive) return std::unexpected(archive.error());

  pugi::xml_document book;
  auto loaded = loadPart(*archive, "xl/workbook.xml", book);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(notWorkbook);
  const pugi::xml_node root = book.document_element();
  std::string_view sheetId;
  for (pugi::xml_node sheet : child(root, "sheets").children()) {
    if (is(sheet, "sheet") && sheet.attribute("name").value() == sheetName) {
      sheetId = relationshipId(sheet);
      break;
    }
  }
  if (sheetId.empty()) return Rows{};  // no such sheet

  pugi::xml_document rels;
  loaded = loadPart(*archive, "xl/_rels/workbook.xml.rels", rels);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(notWorkbook);
  std::string sheetPart;
  std::string sharedStringsPart = "xl/sharedStrings.xml";
  std::string stylesPart = "xl/styles.xml";
  for (pugi::xml_node rel : rels.document_element().children()) {
    if (!is(rel, "Relationship") || std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    const std::string_view type = rel.attribute("Type").value();
    const std::string target = partName(rel.attribute("Target").value());
    if (rel.attribute("Id").value() == sheetId)
      sheetPart = target;
    else if (type.ends_with("/sharedStrings"))
      sharedStringsPart = target;
    else if (type.ends_with("/styles"))
      stylesPart = target;
  }
  if (sheetPart.empty()) return std::unexpected("the workbook has no part for sheet \"" + sheetName + "\"");

  Book shared;
  const pugi::xml_node properties = child(root, "workbookPr");
  shared.date1904 = isTrue(properties.attribute("date1904").value());
  auto styles = readStyles(*archive, stylesPart);
  if (!styles) return std::unexpected(styles.error());
  shared.styles = std::move(*styles);
  auto strings = readSharedStrings(*archive, sharedStringsPart);
  if (!strings) return std::unexpected(strings.error());
  shared.sharedStrings = std::move(*strings);

  pugi::xml_document sheet;
  loaded = loadPart(*archive, sheetPart, sheet);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected("the workbook has no part for sheet \"" + sheetName + "\"");
  return readRows(sheet, shared, limits);
}

}  // namespace xlsx
