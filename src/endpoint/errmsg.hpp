#pragma once
// Database error texts replaced by the messages operators keep in err_msg.
#include <string>

#include "core/context_fwd.hpp"

namespace endpoint {

// The message to show for a database error text. A text operators have not
// worded yet is answered as its lookup text and registered in err_msg in the
// background (msg = err), through the context's bounded queue.
std::string geterrmsg(core::AppContext& ctx, const std::string& errstr);

// The text looked up for an error: a duplicate-key error maps to
// "Duplicate entry :<key name>'" so every duplicate of one key shares a row.
std::string errorLookupText(const std::string& errstr);

// True for the client library's own errors (no connection, lost connection,
// timeouts), as opposed to errors the database server reported.
bool isClientError(unsigned code);

// True when the text begins with a CJK ideograph (U+4E00..U+9FA5).
bool startsWithIdeograph(const std::string& text);

}  // namespace endpoint
