/*
 * Turns a database error text into the message to show. geterrmsg lets a text that already begins
 * with an ideograph through, reduces the others to a lookup key and asks the context's errorTexts
 * for its wording. A key with no row is queued for registration and answered as it stands.
 */
#include "endpoint/errmsg.hpp"

#include "core/context.hpp"

#include <errmsg.h>

namespace endpoint {

bool startsWithIdeograph(const std::string& text) {
  if (text.size() < 3) return false;
  const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]),
             b2 = static_cast<unsigned char>(text[2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  // Joins the payload bits of a three-byte UTF-8 sequence: E4 B8 80 gives 0x4000 + 0xE00 + 0 =
  // 0x4E00, the lowest accepted code.
  const unsigned code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  return code >= 0x4E00 && code <= 0x9FA5;
}

bool isClientError(unsigned code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

std::string errorLookupText(const std::string& errstr) {
  if (errstr.find("Duplicate entry") == std::string::npos) return errstr;
  const std::string separator = " key '";
  // The last match counts, because the duplicated value comes earlier in the text and may itself
  // contain the separator. "Duplicate entry '5' for key 'uk'" becomes "Duplicate entry :uk'".
  const auto last = errstr.rfind(separator);
  if (last == std::string::npos) return errstr;  // a single piece
  const std::string piece = errstr.substr(last + separator.size());
  if (piece.size() <= 1) return errstr;
  return "Duplicate entry :" + piece;
}

std::string geterrmsg(core::AppContext& ctx, const std::string& errstr) {
  if (startsWithIdeograph(errstr)) return errstr;
  std::string text = errorLookupText(errstr);
  db::ErrorTexts& texts = ctx.errorTexts;
  auto found = texts.lookup(text);
  // A failed lookup still answers the key, but registers nothing.
  if (!found) return text;
  if (const std::optional<std::string>& worded = *found; worded.has_value()) {
    // A row not worded yet holds the text itself, perhaps cut to the column: answer it whole.
    return worded.value() == db::ErrorTexts::fitted(text) ? text : worded.value();
  }
  texts.registerLater(text);  // the answer does not wait for it
  return text;
}

}  // namespace endpoint
