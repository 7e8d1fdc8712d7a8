#include "host/json.h"

#include "host/utf8.h"

namespace host {

Json json_text(std::string_view bytes) {
    if (is_utf8(bytes)) return Json(std::string(bytes));
    Json values = Json::array();
    for (unsigned char c : bytes)
        values.push_back(c);
    return values;
}

std::string json_line(const Json& value) {
    // Invalid UTF-8 (a string that did not come from json_text) is replaced, not thrown over.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string json_string(std::string_view bytes) {
    return json_line(json_text(bytes));
}

}  // namespace host
