// The checker's located variables (AT %IX0.0): where they may be declared, their addresses and
// the types that fit them, by the rules of io/address.h (which the module's static_assert
// repeats: a user's error is reported here, with its position).
#include "compiler/checker_internal.h"
#include "io/address.h"

namespace stc {

namespace {

// The types that fit a view of this width, from io::type_fits: "BYTE, SINT or USINT".
std::string fitting_types(plc::io::Width width) {
    std::vector<std::string> names;
    for (int32_t code = 0; code < static_cast<int32_t>(kTypeBaseCount); ++code) {
        if (plc::io::type_fits(width, code)) names.push_back(plc::kBaseTypes[code].name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

const char* view_name(plc::io::Width width) {
    switch (width) {
        case plc::io::Width::bit:
            return "a bit (X)";
        case plc::io::Width::byte:
            return "a byte (B)";
        case plc::io::Width::word:
            return "a word (W)";
        case plc::io::Width::dword:
            return "a double word (D)";
        case plc::io::Width::lword:
            break;
    }
    return "a long word (L)";
}

}  // namespace

void Checker::refuse_location(const VarDecl& decl, const char* where) {
    error(decl.location_position, Diag::kLocatedNotHere, where);
}

void Checker::locate(const VarDecl& decl, const std::vector<Variable*>& variables) {
    Position at = decl.location_position;
    if (decl.names.size() > 1) {
        error(at, Diag::kLocatedNames, decl.names.size());
        return;
    }
    if (decl.location.find('*') != std::string::npos) {
        error(at, Diag::kIncompleteAddress, decl.location);
        return;
    }
    plc::io::Parsed parsed = plc::io::parse_address(decl.location);
    if (!parsed.address) {
        error(at, Diag::kBadDirectAddress, decl.location, parsed.error);
        return;
    }
    const plc::io::Address& address = *parsed.address;
    for (Variable* v : variables) {
        if (v->constant) {
            error(at, Diag::kLocatedConstant);
            continue;
        }
        if (is_error(v->type)) continue;
        const Type* c = v->type->canonical();
        int32_t code =
            c->kind == Type::kElementary ? static_cast<int32_t>(elem_info(c->elem).type_code) : -1;
        if (v->type->subrange() != nullptr) {
            // The image writes any value of the base type, past the subrange's clamp.
            error(at, Diag::kLocatedSubrange, v->name, v->type->name, decl.location);
            continue;
        }
        if (!plc::io::type_fits(address.width, code)) {
            error(at, Diag::kLocatedType, v->name, v->type->name, decl.location,
                  view_name(address.width), fitting_types(address.width));
            continue;
        }
        auto area = static_cast<uint32_t>(address.area);
        uint32_t size = prog_.image_bytes[area];
        if (address.end() > size) {
            static const char* const kOptions[] = {"--input-bytes", "--output-bytes",
                                                   "--memory-bytes"};
            error(at, Diag::kLocatedBeyondImage, decl.location,
                  std::string(1, plc::io::area_letter(address.area)), size, address.end() - 1,
                  kOptions[area], plc::io::kMaxAreaBytes);
            continue;
        }
        v->location = plc::io::format_address(address);
    }
}

}  // namespace stc
