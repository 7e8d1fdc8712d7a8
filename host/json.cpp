#include "host/json.h"

namespace host {

Json json_text(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Json(std::move(utf8));
}

std::string json_line(const Json& value) {
    // Invalid UTF-8 (a string that did not come from json_text) is replaced, not thrown over.
    return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::string json_string(std::string_view bytes) {
    return json_line(json_text(bytes));
}

}  // namespace host
