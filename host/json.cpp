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

namespace {

// A pass over a document that builds nothing and stops at the first level too deep. nlohmann's
// parser keeps its own stack on the heap, so the pass itself never recurses.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit DepthCheck(size_t max_depth) : max_depth_(max_depth) {}
    bool too_deep() const { return too_deep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool enter() {
        too_deep_ = ++depth_ > max_depth_;
        return !too_deep_;
    }
    bool leave() {
        --depth_;
        return true;
    }
    size_t max_depth_;
    size_t depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace

bool parse_bounded(std::string_view text, size_t max_depth, nlohmann::json& out,
                   std::string& error) {
    DepthCheck check(max_depth);
    if (!nlohmann::json::sax_parse(text, &check)) {
        error = check.too_deep() ? "nested deeper than " + std::to_string(max_depth) + " levels"
                                 : "not valid JSON";
        return false;
    }
    out = nlohmann::json::parse(text, nullptr, false);
    if (out.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    return true;
}

}  // namespace host
