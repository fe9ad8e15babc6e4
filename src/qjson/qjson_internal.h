#pragma once
// Shared by the decoder and the scanner, so that both give the same messages for the same faults.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::qjson::detail {

// "invalid JSON: 'x' where <expected> was expected".
Error Syntax(char found, std::string_view expected);
// "invalid JSON: \"tru\"": bytes that should have been a literal or a number.
Error BadToken(std::string_view bytes);
// Decodes a string body from p, appending its text to out, up to (not past) an unescaped quotation mark or e.
Status StringBody(const char*& p, const char* e, std::string& out);

}  // namespace qel::qjson::detail
