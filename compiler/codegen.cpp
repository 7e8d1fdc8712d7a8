#include "compiler/codegen.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "compiler/library.h"

namespace stc {

namespace {

std::string cpp_string(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += static_cast<char>(c);
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

using Int128 = __int128;

enum class PlaceKind { kCell, kPlain, kRef, kAggregate };

struct Place {
    PlaceKind kind;
    std::string cpp;
    // Beneath a dereference of an aggregate: its stand-in for NULL (references.h), into which no
    // write of a reference or an interface goes (cells are forced there).
    std::string sink = {};
};

class Generator {
  public:
    explicit Generator(const Program& program) : prog_(program) {}

    Generated run(const std::vector<std::string>& inputs) {
        Generated g;
        for (const std::string& input : inputs) {
            size_t slash = input.find_last_of("/\\");
            files_.push_back(slash == std::string::npos ? input : input.substr(slash + 1));
        }
        collect_sinks();
        header(inputs);
        records();
        declarations();
        for (const auto& pou : prog_.pous) {
            if (pou->library) continue;
            if (pou->kind == PouKind::kFunction) function(*pou);
        }
        for (const PouModel* m : prog_.methods) {
            if (m->owner_block != nullptr) function(*m);
        }
        for (const PouModel* pou : prog_.blocks)
            block(*pou);
        configuration();
        table(g);
        exports(g);
        g.cpp = std::move(out_);
        return g;
    }

  private:
    // ---- Output -------------------------------------------------------------------------------

    void line(int indent, const std::string& text) {
        out_.append(static_cast<size_t>(indent) * 4, ' ');
        out_ += text;
        out_ += '\n';
    }
    std::string fresh(const char* stem) {
        return std::string(stem) + "_" + std::to_string(++temp_);
    }

    // ---- Types --------------------------------------------------------------------------------

    static const Type* canon(const Type* t) { return t->canonical(); }

    static int type_code(const Type* t) {
        const Type* c = canon(t);
        if (c->kind == Type::kEnum) return kBaseINT;  // stored as an INT
        return static_cast<int>(elem_info(c->elem).type_code);
    }

    static bool is_bool(const Type* t) { return t->is_elem(Elem::kBool); }
    static bool is_time(const Type* t) {
        const Type* c = canon(t);
        return c->kind == Type::kElementary && is_time_like(c->elem);
    }
    static bool is_string(const Type* t) { return t->is_elem(Elem::kString); }

    // The C++ type of a scalar's stored value and of its value in expressions (a reference's or
    // interface's: its C++ value, which is stored as it is).
    static std::string storage(const Type* t) {
        const Type* c = canon(t);
        if (c->kind == Type::kEnum) return "::IEC_INT";
        if (t->is_pointer_like()) return object_type(t);
        return elem_info(c->elem).storage;
    }
    static std::string value_type(const Type* t) {
        const Type* c = canon(t);
        if (c->kind == Type::kEnum) return "::IEC_INT";
        if (t->is_pointer_like()) return object_type(t);
        return elem_info(c->elem).value;
    }

    // The C++ type of an object of type `t`: a cell, a record, a C array of them, a pointer, an
    // interface's value.
    static std::string object_type(const Type* t) {
        const Type* c = canon(t);
        if (c->kind == Type::kArray) {
            std::string dims;
            while (c->kind == Type::kArray) {
                for (const Type::Dim& dim : c->dims)
                    dims += "[" + std::to_string(dim.high - dim.low + 1) + "]";
                c = canon(c->element);
            }
            return object_type(c) + dims;
        }
        if (c->kind == Type::kRef) return "::plc::st::ptr< " + object_type(c->element) + ">";
        if (c->kind == Type::kInterface) return "::plc::st::iface< " + methods_type(c->iface) + ">";
        if (t->is_scalar()) return "::value_cell< " + storage(t) + ">";
        return record_name(t);
    }

    // The tables of interfaces and of the blocks of lines of EXTENDS (references.h).
    static std::string methods_type(const InterfaceModel* i) {
        return "::app::" + i->name + "_methods_";
    }
    static std::string class_type(const PouModel* b) { return "::app::" + b->name + "_class_"; }
    static std::string class_table(const PouModel* b) {
        return "::app::" + b->name + "_class_table_";
    }
    static std::string iface_table(const PouModel* b, const InterfaceModel* i) {
        return "::app::" + b->name + "__" + i->name + "_table_";
    }
    // A slot of a method in its tables: the method's name, a property's NAME__get and NAME__set.
    static std::string slot_name(const PouModel* m) {
        if (m->property == nullptr) return m->name;
        return m->property->name + (m->setter ? "__set" : "__get");
    }
    // The function that implements a method (a stub that gives the result's zero for an ABSTRACT
    // one), by the block that declares it.
    static std::string method_function(const PouModel* m) {
        return "::app::" + m->owner_block->name + "__" + slot_name(m);
    }

    static std::string record_name(const Type* t) {
        const Type* c = canon(t);
        if (c->kind == Type::kBlock && c->pou->library) {
            // PYTHON_POLL shares PYTHON_EVAL's record.
            return "::" + c->name;
        }
        return "::app::" + c->name;
    }

    // A declaration of a cell object of type `t` (arrays as C arrays of cells).
    static std::string declare(const Type* t, const std::string& declarator) {
        const Type* c = canon(t);
        if (t->is_pointer_like()) return object_type(t) + " " + declarator;
        if (c->kind == Type::kArray) {
            std::string d = declarator;
            for (const Type::Dim& dim : c->dims)
                d += "[" + std::to_string(dim.high - dim.low + 1) + "]";
            return declare(c->element, d);
        }
        if (t->is_scalar()) return "::value_cell< " + storage(t) + "> " + declarator;
        return record_name(t) + " " + declarator;
    }

    // ---- The file's head ----------------------------------------------------------------------

    void header(const std::vector<std::string>& inputs) {
        std::string sources;
        for (const std::string& input : inputs) {
            std::string base = input;
            size_t slash = base.find_last_of("/\\");
            if (slash != std::string::npos) base = base.substr(slash + 1);
            sources += (sources.empty() ? "" : ", ") + base;
        }
        line(0, "// Generated by plc-stc from " + sources + ". Do not edit.");
        line(0, "#include \"application/iec_functions.h\"");
        line(0, "#include \"application/references.h\"");
        line(0, "#include \"debugger/plc_debugger.h\"");
        line(0, "#include \"application/library_blocks.h\"");
        line(0, "#include \"application/standard_blocks.h\"");
        line(0, "");
        line(
            0,
            "// The program's own checks are the language's: its comparisons and unused names are");
        line(0,
             "// as the user wrote them. Large records group their members in anonymous "
             "structures.");
        line(0, "#pragma GCC diagnostic ignored \"-Wpragmas\"");
        line(0, "#pragma GCC diagnostic ignored \"-Wunknown-warning-option\"");
        for (const char* w :
             {"-Wpedantic", "-Wgnu-anonymous-struct", "-Wnested-anon-types", "-Wtype-limits",
              "-Wunused-variable", "-Wunused-but-set-variable", "-Wunused-parameter",
              "-Wunused-function", "-Wtautological-compare", "-Wbool-compare", "-Wunused-value",
              "-Wparentheses", "-Wtautological-constant-out-of-range-compare",
              "-Wint-in-bool-context", "-Wsign-compare", "-Wfloat-equal", "-Wself-assign",
              "-Wunreachable-code"}) {
            line(0, std::string("#pragma GCC diagnostic ignored \"") + w + "\"");
        }
        // Names of the program that a system header may have taken for a macro: the program's
        // meaning wins from here on (nothing after this line includes a header).
        std::set<std::string> names;
        collect_names(names);
        line(0, "");
        for (const std::string& name : names)
            line(0, "#undef " + name);
        line(0, "");
    }

    void collect_names(std::set<std::string>& names) {
        for (const auto& pou : prog_.pous) {
            names.insert(pou->name);
            for (const auto& v : pou->variables)
                names.insert(v->name);
        }
        for (const PouModel* m : prog_.methods) {
            names.insert(m->name);
            for (const auto& v : m->variables)
                names.insert(v->name);
        }
        for (const auto& i : prog_.interfaces)
            names.insert(i->name);
        for (const Type* s : prog_.structs) {
            names.insert(s->name);
            for (const Field& f : s->fields)
                names.insert(f.name);
        }
        for (const ResourceModel& res : prog_.config.resources) {
            for (const auto& task : res.tasks)
                names.insert(task->name);
        }
    }

    // ---- Records ------------------------------------------------------------------------------

    void records() {
        line(0, "namespace app {");
        line(0, "");
        // Every record and table declared first: references and interfaces name them.
        for (const Type* s : prog_.structs)
            line(0, "struct " + s->name + ";");
        for (const PouModel* pou : prog_.blocks) {
            line(0, "struct " + pou->name + ";");
            if (polymorphic(pou)) line(0, "struct " + pou->name + "_class_;");
        }
        for (const auto& i : prog_.interfaces)
            line(0, "struct " + i->name + "_methods_;");
        line(0, "");
        for (const Type* s : prog_.structs) {
            std::vector<std::string> members;
            for (const Field& f : s->fields)
                members.push_back(declare(f.type, f.name));
            record(s->name, members);
        }
        for (const PouModel* pou : prog_.blocks) {
            std::vector<std::string> members;
            if (pou->base == nullptr && polymorphic(pou)) {
                members.push_back("const " + class_type(pou) + "* class_");  // the instance's block
            }
            for (const auto& v : pou->variables) {
                switch (v->storage) {
                    case Storage::kMember:
                        members.push_back(declare(v->type, v->name));
                        break;
                    case Storage::kExternal:
                        members.push_back(declare(v->type, "(*" + v->name + ")"));
                        break;
                    case Storage::kInOut:
                        if (v->type->is_scalar()) {
                            members.push_back("::plc::st::ref< " + storage(v->type) + "> " +
                                              v->name);
                        } else {
                            members.push_back(declare(v->type, "(*" + v->name + ")"));
                        }
                        break;
                    default:
                        break;
                }
            }
            if (members.empty())
                members.push_back("char empty_");  // no variables: a record all the same
            record(pou->name, members, pou->base != nullptr ? "::app::" + pou->base->name : "");
        }
        tables();
    }

    // A record of `members` (declarations without their ';'). Beyond kRecordGroup members they
    // are grouped in anonymous structures of as many, whose members are the record's by the same
    // names: a C++ compiler takes quadratic time over the members of one class.
    static constexpr size_t kRecordGroup = 1000;

    void record(const std::string& name, const std::vector<std::string>& members,
                const std::string& base = "") {
        line(0, "struct " + name + (base.empty() ? "" : " : " + base) + " {");
        bool grouped = members.size() > kRecordGroup;
        for (size_t i = 0; i < members.size(); ++i) {
            if (grouped && i % kRecordGroup == 0) {
                if (i != 0) line(1, "};");
                line(1, "struct {");
            }
            const std::string& m = members[i];
            line(grouped ? 2 : 1,
                 m.back() == ';' || m.find("//") != std::string::npos ? m : m + ";");
        }
        if (grouped) line(1, "};");
        line(0, "};");
        line(0, "");
    }

    // ---- Tables of methods ---------------------------------------------------------------------
    // An interface's table: a slot per method and property accessor it has (its bases' too), and
    // its bases' tables for the same block. A block of a line of EXTENDS with more than one block
    // has a table of its own, which extends its base's: its body, the methods it declares first,
    // and the interfaces it implements first. A slot of a method first declared in block D takes
    // the instance as D&; an interface's slots take it as void* (from a pointer to the line's
    // first block).

    std::string slot_declaration(const PouModel& m, const std::string& self) {
        std::string ret = m.result_variable != nullptr ? value_type(m.result) : "void";
        std::string params = parameter_list(m, false);
        return ret + " (*" + slot_name(&m) + ")(" + self + (params.empty() ? "" : ", " + params) +
               ");";
    }

    // The methods and accessors of an interface's table, in its order.
    static std::vector<const PouModel*> interface_slots(const InterfaceModel* i) {
        std::vector<const PouModel*> slots;
        for (const auto& [name, m] : i->method_table)
            slots.push_back(m);
        for (const auto& [name, p] : i->property_table) {
            if (p->getter != nullptr) slots.push_back(p->getter);
            if (p->setter != nullptr) slots.push_back(p->setter);
        }
        return slots;
    }

    // The methods and accessors that a block declares first (not overriding a base's).
    static std::vector<const PouModel*> first_declared(const PouModel* block) {
        std::vector<const PouModel*> slots;
        for (const auto& m : block->methods) {
            if (m->slot == m.get()) slots.push_back(m.get());
        }
        return slots;
    }

    // The interfaces a block implements that its base does not.
    static std::vector<const InterfaceModel*> first_implemented(const PouModel* block) {
        std::vector<const InterfaceModel*> list;
        for (const InterfaceModel* i : block->all_interfaces) {
            if (block->base == nullptr || !implements(block->base, i)) list.push_back(i);
        }
        return list;
    }

    // A block's interfaces, each after those it extends (whose tables it holds).
    static std::vector<const InterfaceModel*> interfaces_in_order(const PouModel* block) {
        std::vector<const InterfaceModel*> list(block->all_interfaces.begin(),
                                                block->all_interfaces.end());
        std::stable_sort(list.begin(), list.end(),
                         [](const InterfaceModel* a, const InterfaceModel* b) {
                             return a->all_bases.size() < b->all_bases.size();
                         });
        return list;
    }

    void tables() {
        for (const auto& i : prog_.interfaces) {
            line(0, "struct " + i->name + "_methods_ {");
            for (const PouModel* m : interface_slots(i.get()))
                line(1, slot_declaration(*m, "void*"));
            for (const InterfaceModel* b : i->all_bases)
                line(1, "const " + methods_type(b) + "* " + b->name + "_;");
            line(0, "};");
            line(0, "");
        }
        for (const PouModel* pou : prog_.blocks) {
            if (!polymorphic(pou)) continue;
            line(0, "struct " + pou->name + "_class_" +
                        (pou->base != nullptr ? " : " + class_type(pou->base) : "") + " {");
            if (pou->base == nullptr) line(1, "void (*body_)(::app::" + pou->name + "&);");
            for (const PouModel* m : first_declared(pou))
                line(1, slot_declaration(*m, "::app::" + pou->name + "&"));
            for (const InterfaceModel* i : first_implemented(pou))
                line(1, "const " + methods_type(i) + "* " + i->name + "_;");
            line(0, "};");
            line(0, "");
        }
    }

    // The functions that the tables point at: the thunks by which interfaces reach a block's
    // methods, the blocks' bodies for their lines' tables; then the tables.
    void method_tables() {
        for (const PouModel* pou : prog_.blocks) {
            const PouModel* root = hierarchy_root(pou);
            std::string instance = root == pou
                                       ? "*static_cast< ::app::" + pou->name + "*>(p_)"
                                       : "static_cast< ::app::" + pou->name +
                                             "&>(*static_cast< ::app::" + root->name + "*>(p_))";
            std::set<std::string> done;
            for (const InterfaceModel* i : pou->all_interfaces) {
                for (const PouModel* m : interface_slots(i)) {
                    const PouModel* impl = resolve_method(pou, m);
                    if (impl == nullptr || !done.insert(slot_name(m)).second) continue;
                    std::string ret =
                        m->result_variable != nullptr ? value_type(m->result) : "void";
                    std::string params = parameter_list(*m);
                    line(0, "[[maybe_unused]] static " + ret + " " + pou->name + "__" +
                                slot_name(m) + "__iface(void* p_" +
                                (params.empty() ? "" : ", " + params) + ") {");
                    line(1, "return " + method_function(impl) + "(" + instance + forward_list(*m) +
                                ");");
                    line(0, "}");
                }
            }
            if (polymorphic(pou)) {
                line(0, "[[maybe_unused]] static void " + pou->name +
                            "__body_(::app::" + root->name + "& self_) {");
                line(1, "::app::" + pou->name + "_body__(&static_cast< ::app::" + pou->name +
                            "&>(self_));");
                line(0, "}");
            }
        }
        for (const PouModel* pou : prog_.blocks) {
            for (const InterfaceModel* i : interfaces_in_order(pou)) {
                std::string entries;
                auto add = [&](const std::string& entry) {
                    entries += (entries.empty() ? "" : ", ") + entry;
                };
                for (const PouModel* m : interface_slots(i)) {
                    bool has = resolve_method(pou, m) != nullptr;
                    add(has ? "&::app::" + pou->name + "__" + slot_name(m) + "__iface"
                            : std::string("nullptr"));
                }
                for (const InterfaceModel* b : i->all_bases)
                    add("&" + iface_table(pou, b));
                line(0, "[[maybe_unused]] constexpr " + methods_type(i) + " " + pou->name + "__" +
                            i->name + "_table_ = {" + entries + "};");
            }
            if (polymorphic(pou)) {
                line(0, "[[maybe_unused]] constexpr " + class_type(pou) + " " + pou->name +
                            "_class_table_ = " + class_entries(pou, pou) + ";");
            }
        }
        line(0, "");
    }

    // The entries of `block`'s table at the level of `level` (an ancestor of it, or itself).
    std::string class_entries(const PouModel* block, const PouModel* level) {
        std::string s;
        auto add = [&](const std::string& entry) { s += (s.empty() ? "" : ", ") + entry; };
        if (level->base != nullptr) {
            add(class_entries(block, level->base));
        } else {
            add("&::app::" + block->name + "__body_");
        }
        for (const PouModel* m : first_declared(level)) {
            const PouModel* impl = resolve_method(block, m);
            add(impl != nullptr ? "&" + method_function(impl) : std::string("nullptr"));
        }
        for (const InterfaceModel* i : first_implemented(level))
            add("&" + iface_table(block, i));
        return "{" + s + "}";
    }

    // ---- Stand-ins for NULL ----------------------------------------------------------------
    // A dereference of NULL gives the stand-in of its type (references.h): a static object of it
    // whose cells read zero and are forced, made so again at every start (null_init_).

    void collect_sinks() {
        for (const auto& t : prog_.types) {
            if (t->kind != Type::kRef || t->element == nullptr) continue;
            const Type* target = canon(t->element);
            if (target->kind == Type::kError || t->element->is_scalar() ||
                sinks_.count(target) != 0)
                continue;
            sinks_[target] = "null_" + std::to_string(sinks_.size()) + "_";
        }
    }

    std::string sink_of(const Type* type) {
        if (type->is_scalar()) return "::plc::st::null_cell< " + storage(type) + ">";
        return "::app::" + sinks_.at(canon(type));
    }

    void sinks() {
        if (sinks_.empty()) return;
        for (const auto& [type, name] : sinks_)
            line(0, "static " + declare(type, name) + ";");
        line(0, "static void null_init_() {");
        for (const auto& [type, name] : sinks_)
            sink_cells(1, name, type);
        line(0, "}");
        line(0, "");
    }

    // Every cell of the object zero and forced; references and interfaces NULL; the tables of
    // the blocks of lines of EXTENDS in place.
    void sink_cells(int indent, const std::string& cpp, const Type* type) {
        const Type* c = canon(type);
        if (type->is_scalar()) {
            line(indent, cpp + ".value = {};");
            line(indent, cpp + ".flags = FLAG_FORCED;");
        } else if (type->is_pointer_like()) {
            line(indent, cpp + " = {};");
        } else if (c->kind == Type::kArray) {
            std::string element = cpp;
            int depth = indent;
            for (const Type::Dim& dim : c->dims) {
                std::string i = fresh("i");
                line(depth, "for (size_t " + i + " = 0; " + i + " < " +
                                std::to_string(dim.high - dim.low + 1) + "; ++" + i + ") {");
                element += "[" + i + "]";
                ++depth;
            }
            sink_cells(depth, element, c->element);
            for (size_t k = 0; k < c->dims.size(); ++k)
                line(--depth, "}");
        } else if (c->kind == Type::kStruct) {
            for (const Field& f : c->fields)
                sink_cells(indent, cpp + "." + f.name, f.type);
        } else if (c->kind == Type::kBlock) {
            if (polymorphic(c->pou)) line(indent, cpp + ".class_ = &" + class_table(c->pou) + ";");
            for (const PouModel* b : block_line(c->pou)) {
                for (const auto& v : b->variables) {
                    if (v->storage == Storage::kMember)
                        sink_cells(indent, cpp + "." + v->name, v->type);
                }
            }
        }
    }

    // A block's line of EXTENDS from its first block down to itself.
    static std::vector<const PouModel*> block_line(const PouModel* block) {
        std::vector<const PouModel*> list;
        for (const PouModel* b = block; b != nullptr; b = b->base)
            list.push_back(b);
        std::reverse(list.begin(), list.end());
        return list;
    }

    // The place's number in the table of places that dereference (null_places_).
    std::string null_site(Position at) {
        auto key = std::make_pair(at.file, std::make_pair(at.line, at.column));
        auto [it, added] = null_numbers_.try_emplace(key, null_places_.size());
        if (added) null_places_.push_back(at);
        return "::app::null_places_[" + std::to_string(it->second) + "]";
    }

    void null_place_table() {
        line(0, "namespace {");
        line(0, "::plc::st::null_place null_places_[] = {");
        for (const Position& at : null_places_) {
            std::string file = at.file >= 1 && at.file <= files_.size() ? files_[at.file - 1] : "?";
            line(1, "{" +
                        cpp_string(file + ":" + std::to_string(at.line) + ":" +
                                   std::to_string(at.column)) +
                        ", 0},");
        }
        if (null_places_.empty()) line(1, "{\"\", 0},");
        line(0, "};");
        line(0, "}  // namespace");
        line(0, "");
    }

    // ---- Declarations -------------------------------------------------------------------------

    std::vector<const Variable*> parameters(const PouModel& fn) {
        std::vector<const Variable*> params;
        for (const auto& v : fn.variables) {
            if (v.get() == fn.result_variable) continue;
            if (v->section == SectionKind::kInput || v->section == SectionKind::kOutput ||
                v->section == SectionKind::kInOut)
                params.push_back(v.get());
        }
        return params;
    }

    std::string function_signature(const PouModel& fn) {
        std::string ret = fn.result_variable != nullptr ? value_type(fn.result) : "void";
        if (fn.kind == PouKind::kMethod) {
            // The block where the method is first declared: the type of its tables' slot.
            const PouModel* first = fn.slot->owner_block;
            std::string params = parameter_list(fn);
            return "[[maybe_unused]] static " + ret + " " + fn.owner_block->name + "__" +
                   slot_name(&fn) + "([[maybe_unused]] ::app::" + first->name + "& self_" +
                   (params.empty() ? "" : ", " + params) + ")";
        }
        return "[[maybe_unused]] static " + ret + " fn_" + fn.name + "(" + parameter_list(fn) + ")";
    }

    // The C++ parameters of a function or method, named (with attributes unless for a pointer to
    // a function).
    std::string parameter_list(const PouModel& fn, bool attributes = true) {
        std::string s;
        bool first = true;
        for (const Variable* p : parameters(fn)) {
            if (!first) s += ", ";
            first = false;
            if (attributes) s += "[[maybe_unused]] ";
            if (p->section == SectionKind::kInput) {
                if (p->type->is_scalar() || p->type->is_pointer_like()) {
                    s += storage(p->type) + " " + p->name;
                } else {
                    s += "const " + declare(p->type, "(&" + p->name + ")");
                }
            } else if (p->section == SectionKind::kOutput) {
                s += "::plc::st::ref< " + storage(p->type) + "> out_" + p->name;
            } else if (p->type->is_scalar()) {
                s += "::plc::st::ref< " + storage(p->type) + "> " + p->name;
            } else {
                s += declare(p->type, "(&" + p->name + ")");
            }
        }
        return s;
    }

    // The arguments by which a thunk passes its own parameters on (parameter_list's names).
    std::string forward_list(const PouModel& fn) {
        std::string s;
        for (const Variable* p : parameters(fn))
            s += ", " + std::string(p->section == SectionKind::kOutput ? "out_" : "") + p->name;
        return s;
    }

    void declarations() {
        for (const Type* s : prog_.structs) {
            line(0, "[[maybe_unused]] static void init_" + s->name + "(" + s->name +
                        "& object, ::IEC_BOOL retain);");
            line(0, "[[maybe_unused]] static void assign_" + s->name + "(" + s->name +
                        "& to, const " + s->name + "& from);");
        }
        for (const auto& pou : prog_.pous) {
            if (!pou->library && pou->kind == PouKind::kFunction)
                line(0, function_signature(*pou) + ";");
        }
        for (const PouModel* m : prog_.methods) {
            if (m->owner_block != nullptr) line(0, function_signature(*m) + ";");
        }
        line(0, "");
        line(0, "extern \"C\" {");
        for (const PouModel* pou : prog_.blocks) {
            line(0, "PLC_EXPORT void " + pou->name + "_init__(" + pou->name +
                        "* instance, ::IEC_BOOL retain);");
            line(0, "PLC_EXPORT void " + pou->name + "_body__(" + pou->name + "* instance);");
        }
        line(0, "}  // extern \"C\"");
        line(0, "");
        // The places that dereference, numbered as the code uses them (defined at the end).
        line(0, "namespace {");
        line(0, "extern ::plc::st::null_place null_places_[];");
        line(0, "}  // namespace");
        line(0, "");
        method_tables();
        sinks();
        for (const Type* s : prog_.structs) {
            InitBody body;
            for (const Field& f : s->fields) {
                Initializer* init = f.init != nullptr ? f.init : default_of(f.type);
                if (f.type->is_scalar() && tabled(f.type, init)) {
                    add_cell(body, "&" + s->name + "::" + f.name, f.type, init, kRetainCaller);
                    continue;
                }
                capture(body, [&] {
                    init_place(1,
                               Place{f.type->is_scalar() ? PlaceKind::kCell : PlaceKind::kAggregate,
                                     "object." + f.name},
                               f.type, init, "retain", nullptr);
                });
            }
            write_init(InitFunction{"static void init_" + s->name + "(" + s->name +
                                        "& object, ::IEC_BOOL retain) {",
                                    "", s->name, "object", s->name + "& object, ::IEC_BOOL retain",
                                    "object, retain"},
                       body);
            line(0, "static void assign_" + s->name + "(" + s->name + "& to, const " + s->name +
                        "& from) {");
            for (const Field& f : s->fields)
                copy(1, "to." + f.name, "from." + f.name, f.type, true);
            line(0, "}");
            line(0, "");
        }
    }

    // ---- Init functions -----------------------------------------------------------------------
    // An init function gives the scalar cells whose initial value is a literal from tables, one
    // loop per C++ type, and does the rest (arrays, structures, blocks, strings) statement by
    // statement; statements beyond kInitLines lines go to functions of their own. A C++ compiler
    // takes more than linear time over one long function: a statement per cell made programs of
    // thousands of variables slow to build, of tens of thousands impossible.

    static constexpr size_t kInitLines = 256;
    static constexpr const char* kRetainCaller = "::plc::st::InitRetain::kCaller";
    static constexpr const char* kRetainAlways = "::plc::st::InitRetain::kAlways";
    static constexpr const char* kRetainNever = "::plc::st::InitRetain::kNever";

    struct InitBody {
        // Per C++ type of the value: the entries {cell, value, retained} of its table.
        std::map<std::string, std::vector<std::string>> tables;
        std::string statements;  // at indent 1, in order
    };

    struct InitFunction {
        std::string head;        // through its '{'
        std::string prelude;     // the body's first line, or empty
        std::string record;      // the record whose members the tables name; empty: globals
        std::string object;      // the record's name in the body
        std::string parameters;  // of the functions that take statements over
        std::string arguments;
    };

    // Whether the scalar's initial value (`init`, null for the type's zero) is a literal whose
    // stored form is a C++ constant expression, for a table.
    static bool tabled(const Type* type, const Initializer* init) {
        if (is_string(type)) return false;
        if (init == nullptr) return true;
        if (init->kind != Initializer::kExpr || !init->expr) return false;
        const Expr* e = init->expr.get();
        if (e->kind == ExprKind::kConvert) e = e->left.get();
        switch (e->kind) {
            case ExprKind::kInteger:
            case ExprKind::kReal:
            case ExprKind::kBool:
            case ExprKind::kTime:
            case ExprKind::kEnumValue:
                return true;
            default:
                return false;
        }
    }

    static const char* retain_mode(const Variable& v) {
        if (v.retention == Retention::kRetain) return kRetainAlways;
        if (v.retention == Retention::kNonRetain) return kRetainNever;
        return kRetainCaller;
    }

    void add_cell(InitBody& body, const std::string& cell, const Type* type,
                  const Initializer* init, const char* retain) {
        body.tables[storage(type)].push_back("{" + cell + ", " + initial_value(type, init) + ", " +
                                             retain + "}");
    }

    // The lines that `emit` writes, as statements of the body.
    void capture(InitBody& body, const std::function<void()>& emit) {
        std::string written;
        std::swap(out_, written);
        emit();
        std::swap(out_, written);
        body.statements += written;
    }

    void write_init(const InitFunction& f, const InitBody& body) {
        std::vector<std::string> calls;
        for (const auto& [type, entries] : body.tables) {
            std::string table = fresh("init_cells_");
            if (f.record.empty()) {
                line(0,
                     "static constexpr ::plc::st::GlobalInit< " + type + "> " + table + "[] = {");
            } else {
                line(0, "static constexpr ::plc::st::MemberInit< " + f.record + ", " + type + "> " +
                            table + "[] = {");
            }
            for (const std::string& entry : entries)
                line(1, entry + ",");
            line(0, "};");
            calls.push_back(f.record.empty() ? "::plc::st::init_globals(" + table + ");"
                                             : "::plc::st::init_members(" + f.object + ", " +
                                                   table + ", retain);");
        }
        // The statements, split where one starts at the body's indent (its own lines are deeper,
        // its closing brace at the same indent).
        std::vector<std::string> pieces;
        size_t begin = 0;  // of a line
        size_t lines = 0;
        const std::string& text = body.statements;
        size_t part_begin = 0;
        std::vector<std::pair<size_t, size_t>> parts;
        while (begin < text.size()) {
            size_t end = text.find('\n', begin);
            end = end == std::string::npos ? text.size() : end + 1;
            bool starts = text.compare(begin, 4, "    ") == 0 && text.size() > begin + 4 &&
                          text[begin + 4] != ' ' && text[begin + 4] != '}';
            if (starts && lines >= kInitLines) {
                parts.emplace_back(part_begin, begin);
                part_begin = begin;
                lines = 0;
            }
            ++lines;
            begin = end;
        }
        if (part_begin < text.size()) parts.emplace_back(part_begin, text.size());
        if (parts.size() > 1) {
            for (const auto& [from, to] : parts) {
                std::string part = fresh("init_part_");
                line(0, "[[gnu::noinline]] static void " + part + "(" + f.parameters + ") {");
                out_.append(text, from, to - from);
                line(0, "}");
                pieces.push_back(part + "(" + f.arguments + ");");
            }
        }
        line(0, f.head);
        if (!f.prelude.empty()) line(1, f.prelude);
        for (const std::string& call : calls)
            line(1, call);
        if (parts.size() > 1) {
            for (const std::string& piece : pieces)
                line(1, piece);
        } else {
            out_ += text;
        }
        line(0, "}");
        line(0, "");
    }

    // ---- Initial values -----------------------------------------------------------------------

    static Initializer* default_of(const Type* t) {
        for (; t != nullptr; t = t->alias_of) {
            if (t->default_init != nullptr) return t->default_init;
        }
        return nullptr;
    }

    std::string zero_value(const Type* t) {
        const Type* c = canon(t);
        if (c->kind == Type::kEnum) {
            return "::IEC_INT(" + std::to_string(c->values.empty() ? 0 : c->values[0].second) + ")";
        }
        switch (c->elem) {
            case Elem::kBool:
                return "::IEC_BOOL{0}";
            case Elem::kTime:
            case Elem::kDate:
            case Elem::kTod:
            case Elem::kDt:
                return storage(t) + "{0, 0}";
            case Elem::kString:
                return "::IEC_STRING{}";
            default:
                return storage(t) + "(0)";
        }
    }

    // The stored form of a scalar initial value.
    std::string initial_value(const Type* t, const Initializer* init) {
        if (init == nullptr || init->kind != Initializer::kExpr || !init->expr) {
            return zero_value(t);
        }
        return to_storage(t, value(*init->expr));
    }

    // Initialises the object at `place`: a cell with cell_init (or a plain local by assignment),
    // arrays element by element, structures with their init function, blocks with their
    // _init__; then the values that `init` gives. `owner` is the POU whose init this is (for the
    // VAR_EXTERNALs of the blocks it holds), null elsewhere.
    void init_place(int indent, const Place& place, const Type* type, const Initializer* init,
                    const std::string& retain, const PouModel* owner) {
        const Type* c = canon(type);
        if (type->is_pointer_like()) {  // NULL, its only initial value
            line(indent, place.cpp + " = {};");
            return;
        }
        if (type->is_scalar()) {
            if (init == nullptr) init = default_of(type);
            std::string v = initial_value(type, init);
            if (place.kind == PlaceKind::kPlain) {
                line(indent, place.cpp + " = " + v + ";");
            } else {
                line(indent, "::plc::cell_init< " + storage(type) + ">(" + place.cpp + ", " + v +
                                 ", " + retain + ");");
            }
            return;
        }
        if (init == nullptr) init = default_of(type);
        if (c->kind == Type::kArray) {
            // Every element first, from the element type's default.
            std::string element = place.cpp;
            int depth = indent;
            std::vector<std::string> counters;
            for (const Type::Dim& dim : c->dims) {
                std::string i = fresh("i");
                counters.push_back(i);
                line(depth, "for (size_t " + i + " = 0; " + i + " < " +
                                std::to_string(dim.high - dim.low + 1) + "; ++" + i + ") {");
                element += "[" + i + "]";
                ++depth;
            }
            init_place(
                depth,
                Place{c->element->is_scalar() ? PlaceKind::kCell : PlaceKind::kAggregate, element},
                c->element, nullptr, retain, owner);
            for (size_t k = 0; k < c->dims.size(); ++k)
                line(--depth, "}");
            if (init != nullptr && init->kind == Initializer::kArray) {
                uint64_t at = 0;
                uint64_t count = c->count();
                PlaceKind element_kind =
                    c->element->is_scalar() ? PlaceKind::kCell : PlaceKind::kAggregate;
                for (const ArrayItem& item : init->items) {
                    uint64_t n =
                        std::min<uint64_t>(item.repeat ? item.repeat->int_value : 1, count - at);
                    if (item.value && n > 1) {  // n(value): one loop, whatever n is
                        std::string k = fresh("k");
                        line(indent, "for (size_t " + k + " = " + std::to_string(at) + "; " + k +
                                         " < " + std::to_string(at + n) + "; ++" + k + ") {");
                        init_place(indent + 1, Place{element_kind, place.cpp + flat_index(c, k)},
                                   c->element, item.value.get(), retain, owner);
                        line(indent, "}");
                    } else if (item.value && n == 1) {
                        init_place(indent, Place{element_kind, place.cpp + flat_index(c, at)},
                                   c->element, item.value.get(), retain, owner);
                    }
                    at += n;
                    if (at >= count) break;
                }
            }
            return;
        }
        if (c->kind == Type::kStruct) {
            line(indent, "::app::init_" + c->name + "(" + place.cpp + ", " + retain + ");");
            if (init != nullptr && init->kind == Initializer::kStruct) {
                for (const FieldInit& f : init->fields) {
                    for (const Field& field : c->fields) {
                        if (field.name != f.name) continue;
                        init_place(indent,
                                   Place{field.type->is_scalar() ? PlaceKind::kCell
                                                                 : PlaceKind::kAggregate,
                                         place.cpp + "." + f.name},
                                   field.type, f.value.get(), retain, owner);
                    }
                }
            }
            return;
        }
        if (c->kind == Type::kBlock) {
            const PouModel& pou = *c->pou;
            if (owner != nullptr) {
                for (const Variable* ext : pou.externals)
                    line(indent, place.cpp + "." + ext->name + " = self." + ext->name + ";");
            }
            line(indent, (pou.library ? "::" : "::app::") + pou.name + "_init__(&" + place.cpp +
                             ", " + retain + ");");
            if (init != nullptr && init->kind == Initializer::kStruct) {
                for (const FieldInit& f : init->fields) {
                    auto it = pou.scope.find(f.name);
                    if (it == pou.scope.end()) continue;
                    init_place(indent, Place{PlaceKind::kCell, place.cpp + "." + f.name},
                               it->second->type, f.value.get(), retain, nullptr);
                }
            }
        }
    }

    // The C++ subscripts of the element at the row-major offset that `at` names at run time.
    static std::string flat_index(const Type* array, const std::string& at) {
        std::string s;
        uint64_t inner = 1;
        std::vector<std::string> parts(array->dims.size());
        for (size_t k = array->dims.size(); k-- > 0;) {
            uint64_t n = static_cast<uint64_t>(array->dims[k].high - array->dims[k].low + 1);
            parts[k] = "[" + at + " / " + std::to_string(inner) + " % " + std::to_string(n) + "]";
            inner *= n;
        }
        for (const std::string& p : parts)
            s += p;
        return s;
    }

    // The C++ subscripts of the element at row-major offset `at`.
    static std::string flat_index(const Type* array, uint64_t at) {
        std::vector<uint64_t> parts(array->dims.size());
        for (size_t k = array->dims.size(); k-- > 0;) {
            uint64_t n = static_cast<uint64_t>(array->dims[k].high - array->dims[k].low + 1);
            parts[k] = at % n;
            at /= n;
        }
        std::string s;
        for (uint64_t p : parts)
            s += "[" + std::to_string(p) + "]";
        return s;
    }

    std::string retain_of(const Variable& v) {
        if (v.retention == Retention::kRetain) return "::IEC_BOOL{1}";
        if (v.retention == Retention::kNonRetain) return "::IEC_BOOL{0}";
        return "retain";
    }

    // ---- Places and values --------------------------------------------------------------------

    Place variable_place(const Variable& v) {
        bool scalar = v.type->is_scalar();
        if (v.type->is_pointer_like()) {  // a plain C++ value: no cell
            switch (v.storage) {
                case Storage::kMember:
                    return {PlaceKind::kPlain, "self." + v.name};
                case Storage::kExternal:
                    return {PlaceKind::kPlain, "(*self." + v.name + ")"};
                case Storage::kGlobal:
                    return {PlaceKind::kPlain, "::app::" + v.cpp_name};
                default:
                    return {PlaceKind::kPlain, v.name};
            }
        }
        switch (v.storage) {
            case Storage::kMember:
                return {scalar ? PlaceKind::kCell : PlaceKind::kAggregate, "self." + v.name};
            case Storage::kExternal:
                return {scalar ? PlaceKind::kCell : PlaceKind::kAggregate,
                        "(*self." + v.name + ")"};
            case Storage::kInOut:
                if (v.owner != nullptr &&
                    (v.owner->kind == PouKind::kFunction || v.owner->kind == PouKind::kMethod)) {
                    return {scalar ? PlaceKind::kRef : PlaceKind::kAggregate, v.name};
                }
                return scalar ? Place{PlaceKind::kRef, "self." + v.name}
                              : Place{PlaceKind::kAggregate, "(*self." + v.name + ")"};
            case Storage::kGlobal:
                return {scalar ? PlaceKind::kCell : PlaceKind::kAggregate, "::app::" + v.cpp_name};
            case Storage::kLocal:
            case Storage::kOutputParam:
                return {scalar ? PlaceKind::kPlain : PlaceKind::kAggregate, v.name};
        }
        return {PlaceKind::kPlain, v.name};
    }

    Place place(const Expr& e) {
        switch (e.kind) {
            case ExprKind::kName:
                return variable_place(*e.variable);
            case ExprKind::kMember: {
                Place object = place(*e.left);
                return {kind_of_place(e.type), object.cpp + "." + e.text, object.sink};
            }
            case ExprKind::kDeref:
                return deref_place(e);
            case ExprKind::kIndex: {
                Place array = place(*e.left);
                const Type* t = canon(e.left->type);
                std::string cpp = array.cpp;
                for (size_t i = 0; i < e.indexes.size(); ++i) {
                    const Expr& index = *e.indexes[i];
                    const Type::Dim& dim = t->dims[i];
                    if (index.kind == ExprKind::kInteger) {  // a constant, checked in bounds
                        int64_t k =
                            static_cast<int64_t>(index.int_value) * (index.op == Op::kNeg ? -1 : 1);
                        cpp += "[" + std::to_string(k - dim.low) + "]";
                    } else {
                        cpp += "[::plc::st::index(static_cast< ::int64_t>(" + value(index) + "), " +
                               std::to_string(dim.low) + ", " + std::to_string(dim.high) + ")]";
                    }
                }
                return {kind_of_place(e.type), cpp, array.sink};
            }
            default:
                return {PlaceKind::kPlain, "/* not a place */"};
        }
    }

    std::string read(const Place& p, const Type* t) {
        std::string raw;
        switch (p.kind) {
            case PlaceKind::kCell:
                if (is_bool(t)) return "::plc::cell_true(" + p.cpp + ")";
                raw = "::plc::cell_get(" + p.cpp + ")";
                break;
            case PlaceKind::kRef:
                raw = p.cpp + ".get()";
                break;
            default:
                raw = p.cpp;
        }
        if (is_bool(t)) return "(" + raw + " != 0)";
        if (is_time(t)) return "::plc::st::ns_of(" + raw + ")";
        return raw;
    }

    std::string to_storage(const Type* t, const std::string& v) {
        if (is_bool(t)) return "::IEC_BOOL((" + v + ") ? 1 : 0)";
        if (is_time(t)) return "::plc::st::timespec_of(" + v + ")";
        if (is_string(t)) {
            uint32_t limit = t->string_capacity();
            return limit < 126 ? "::plc::st::fit(" + v + ", " + std::to_string(limit) + ")" : v;
        }
        return "static_cast< " + storage(t) + ">(" + v + ")";
    }

    std::string write(const Place& p, const Type* t, const std::string& v) {
        std::string s = to_storage(t, v);
        switch (p.kind) {
            case PlaceKind::kCell:
                if (is_bool(t)) return "::plc::cell_set_bool(" + p.cpp + ", " + v + ");";
                return "::plc::cell_set< " + storage(t) + ">(" + p.cpp + ", " + s + ");";
            case PlaceKind::kRef:
                return p.cpp + ".set(" + s + ");";
            default:
                if (!p.sink.empty())
                    return "::plc::st::store(" + p.cpp + ", " + s + ", " + p.sink + ");";
                return p.cpp + " = " + s + ";";
        }
    }

    // Copies an aggregate cell by cell, each copy skipped where the target cell is forced.
    void copy(int indent, const std::string& to, const std::string& from, const Type* type,
              bool expand_struct = false) {
        const Type* c = canon(type);
        if (c->kind == Type::kStruct && !expand_struct) {
            line(indent, "::app::assign_" + c->name + "(" + to + ", " + from + ");");
            return;
        }
        if (type->is_scalar()) {
            line(indent, write(Place{PlaceKind::kCell, to}, type,
                               read(Place{PlaceKind::kCell, from}, type)));
            return;
        }
        if (type->is_pointer_like()) {
            line(indent, to + " = " + from + ";");
            return;
        }
        if (c->kind == Type::kArray) {
            std::string a = to, b = from;
            int depth = indent;
            for (const Type::Dim& dim : c->dims) {
                std::string i = fresh("i");
                line(depth, "for (size_t " + i + " = 0; " + i + " < " +
                                std::to_string(dim.high - dim.low + 1) + "; ++" + i + ") {");
                a += "[" + i + "]";
                b += "[" + i + "]";
                ++depth;
            }
            copy(depth, a, b, c->element);
            for (size_t k = 0; k < c->dims.size(); ++k)
                line(--depth, "}");
            return;
        }
        if (c->kind == Type::kStruct) {
            for (const Field& f : c->fields)
                copy(indent, to + "." + f.name, from + "." + f.name, f.type);
        }
    }

    std::string int_literal(Int128 v, Elem e) {
        const ElemInfo& info = elem_info(e);
        std::string type = info.storage;
        if (!info.is_signed || !is_integer(e)) {
            return "static_cast< " + type + ">(" + u64(static_cast<uint64_t>(v)) + "ULL)";
        }
        if (v == INT64_MIN) return "static_cast< " + type + ">(-9223372036854775807LL - 1)";
        return "static_cast< " + type + ">(" + std::to_string(static_cast<int64_t>(v)) + "LL)";
    }
    static std::string u64(uint64_t v) { return std::to_string(v); }

    std::string real_literal(double v, Elem e) {
        char text[64];
        std::to_chars_result r;
        if (e == Elem::kReal) {
            r = std::to_chars(text, text + sizeof text, static_cast<float>(v));
        } else {
            r = std::to_chars(text, text + sizeof text, v);
        }
        std::string s(text, r.ptr);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        if (e == Elem::kReal) s += "f";
        return "(" + s + ")";
    }

    std::string value(const Expr& e) {
        switch (e.kind) {
            case ExprKind::kInteger: {
                Int128 v = static_cast<Int128>(e.int_value);
                if (e.op == Op::kNeg) v = -v;
                return int_literal(v, canon(e.type)->elem);
            }
            case ExprKind::kReal:
                return real_literal(e.op == Op::kNeg ? -e.real_value : e.real_value,
                                    canon(e.type)->elem);
            case ExprKind::kBool:
                return e.int_value != 0 ? "true" : "false";
            case ExprKind::kString:
                return "::plc::st::literal(" + cpp_string(e.text) + ", " +
                       std::to_string(e.text.size()) + ")";
            case ExprKind::kTime:
                return "static_cast< ::int64_t>(" + std::to_string(e.time_value) + "LL)";
            case ExprKind::kEnumValue:
                return "::IEC_INT(" + std::to_string(e.enum_value) + ")";
            case ExprKind::kName:
            case ExprKind::kMember:
                if (e.property != nullptr) return property_get(e);
                return read(place(e), e.type);
            case ExprKind::kIndex:
            case ExprKind::kDeref:
                return read(place(e), e.type);
            case ExprKind::kConvert:
                if (canon(e.type)->kind == Type::kInterface) return to_interface(*e.left, e.type);
                return "static_cast< " + value_type(e.type) + ">(" + value(*e.left) + ")";
            case ExprKind::kNull:
                if (canon(e.type)->kind == Type::kNull) return "nullptr";
                return value_type(e.type) + "{}";
            case ExprKind::kThis:
            case ExprKind::kSuper:
                return "(&self)";
            case ExprKind::kAddressOf:
                return address_of(*e.left, e.type);
            case ExprKind::kUnary:
                return unary(e);
            case ExprKind::kBinary:
                return binary(e);
            case ExprKind::kCall:
                return call(e);
        }
        return "0";
    }

    std::string unary(const Expr& e) {
        std::string a = value(*e.left);
        std::string v = value_type(e.type);
        switch (e.op) {
            case Op::kNeg:
                return "::plc::st::neg< " + v + ">(" + a + ")";
            case Op::kNot:
                if (is_bool(e.type)) return "(!" + a + ")";
                return "::plc::st::bit_not< " + v + ">(" + a + ")";
            default:
                return a;
        }
    }

    static const char* cpp_compare(Op op) {
        switch (op) {
            case Op::kLt:
                return " < ";
            case Op::kLe:
                return " <= ";
            case Op::kGt:
                return " > ";
            case Op::kGe:
                return " >= ";
            case Op::kEq:
                return " == ";
            default:
                return " != ";
        }
    }

    std::string compare(Op op, const std::string& a, const std::string& b, const Type* operand) {
        if (is_string(operand)) {
            return "(::plc::st::compare(" + a + ", " + b + ")" + cpp_compare(op) + "0)";
        }
        return "(" + a + cpp_compare(op) + b + ")";
    }

    std::string binary(const Expr& e) {
        std::string a = value(*e.left);
        std::string b = value(*e.right);
        Op op = e.op;
        const Type* lt = e.left->type;
        if (op == Op::kLt || op == Op::kLe || op == Op::kGt || op == Op::kGe || op == Op::kEq ||
            op == Op::kNe) {
            return compare(op, a, b, lt);
        }
        if (is_time(lt)) {  // the checker put the TIME first in a number times a TIME
            const Type* rt = e.right->type;
            const TimeOperation* operation = find_time_operation(
                op, canon(lt)->elem, is_time(rt) ? canon(rt)->elem : Elem::kBool);
            return "::plc::st::" + std::string(operation->runtime) + "(" + a + ", " + b + ")";
        }
        return operation(op, e.type, a, b);
    }

    // The run-time function of an arithmetic or bit-string operator, ::plc::st::NAME< T>: the
    // one mapping for the operators and for the standard functions that name them (ADD, AND, ...).
    static const char* operator_function(Op op) {
        switch (op) {
            case Op::kAdd:
                return "add";
            case Op::kSub:
                return "sub";
            case Op::kMul:
                return "mul";
            case Op::kDiv:
                return "div";
            case Op::kMod:
                return "mod";
            case Op::kPower:
                return "expt";
            case Op::kAnd:
                return "bit_and";
            case Op::kOr:
                return "bit_or";
            default:
                return "bit_xor";
        }
    }

    // `a op b` with a result of `type` (BOOL's AND, OR and XOR as C++ operators).
    std::string operation(Op op, const Type* type, const std::string& a, const std::string& b) {
        if (is_bool(type) && (op == Op::kAnd || op == Op::kOr || op == Op::kXor)) {
            const char* c = op == Op::kAnd ? " && " : op == Op::kOr ? " || " : " != ";
            return "(" + a + c + b + ")";
        }
        return std::string("::plc::st::") + operator_function(op) + "< " + value_type(type) + ">(" +
               a + ", " + b + ")";
    }

    // ---- References and objects ---------------------------------------------------------------

    static PlaceKind kind_of_place(const Type* t) {
        if (t->is_scalar()) return PlaceKind::kCell;
        return t->is_pointer_like() ? PlaceKind::kPlain : PlaceKind::kAggregate;
    }

    // What `e` (left^) names: THIS^ and SUPER^ the instance whose code runs; else what the
    // reference names, or the stand-in of its type when it is NULL.
    Place deref_place(const Expr& e) {
        const ExprKind left = e.left->kind;
        if (left == ExprKind::kThis || left == ExprKind::kSuper)
            return {PlaceKind::kAggregate, "self"};
        auto overridden = deref_override_.find(&e);
        if (overridden != deref_override_.end()) return {kind_of_place(e.type), overridden->second};
        std::string sink = sink_of(e.type);
        return {kind_of_place(e.type),
                "(*::plc::st::deref(" + value(*e.left) + ", " + sink + ", " +
                    null_site(e.position) + "))",
                e.type->is_scalar() ? std::string() : sink};
    }

    // REF(x) and ADR(x): x's address; NULL when x lies behind a dereference of NULL (never the
    // stand-in's address).
    std::string address_of(const Expr& x, const Type* ref) {
        const Expr* d = &x;
        while (d->kind == ExprKind::kMember || d->kind == ExprKind::kIndex)
            d = d->left.get();
        bool own = d->kind == ExprKind::kDeref &&
                   (d->left->kind == ExprKind::kThis || d->left->kind == ExprKind::kSuper);
        if (d->kind != ExprKind::kDeref || own) return "(&" + place(x).cpp + ")";
        if (d == &x) return value(*x.left);
        std::string object = fresh("object");
        deref_override_[d] = "(*" + object + ")";
        std::string inner = place(x).cpp;
        deref_override_.erase(d);
        return "[&]() -> " + value_type(ref) + " { auto* const " + object + " = " +
               value(*d->left) + "; return " + object + " != nullptr ? &" + inner +
               " : nullptr; }()";
    }

    // The instance a method, property or body is called on.
    struct Target {
        std::string cpp;        // the instance (unless `pointer`)
        const PouModel* block;  // its type as the code knows it
        bool exact;             // of that block exactly
        bool super;             // SUPER^: its base's implementations
        std::string pointer;    // through a reference: the instance is *pointer, maybe NULL
    };

    // The block whose code runs (a method's block).
    const PouModel* here() const {
        const PouModel* pou = frame_.pou;
        return pou != nullptr && pou->kind == PouKind::kMethod ? pou->owner_block : pou;
    }

    // `object` null: the instance whose code runs (a method or property called by its name).
    Target target_of(const Expr* object) {
        if (object == nullptr) return {"self", here(), false, false, ""};
        if (object->kind == ExprKind::kDeref && object->left->kind == ExprKind::kThis)
            return {"self", here(), false, false, ""};
        if (object->kind == ExprKind::kDeref && object->left->kind == ExprKind::kSuper)
            return {"self", here()->base, true, true, ""};
        const PouModel* block = canon(object->type)->pou;
        if (object->kind == ExprKind::kDeref)
            return {"", block, false, false, value(*object->left)};
        return {place(*object).cpp, block, exact_instance(*object), false, ""};
    }

    // `body(instance)` on the target; through a reference, NULL skips it and gives `ret`'s zero.
    std::string on_target(const Target& t, Position at, const std::string& ret,
                          const std::function<std::string(const std::string&)>& body) {
        if (t.pointer.empty()) return body(t.cpp);
        std::string object = fresh("object");
        return "[&]() -> " + ret + " { auto* const " + object + " = " + t.pointer + "; if (" +
               object + " == nullptr) { ::plc::st::null_dereference(" + null_site(at) +
               "); return" + (ret == "void" ? std::string() : " " + ret + "{}") + "; } return " +
               body("(*" + object + ")") + "; }()";
    }

    // A call of method `m` (as the code knows it on `object`'s type) with `args` (each after a
    // comma): static where the instance's block is known, through its table where a block below
    // may implement it otherwise, through the interface's table on an interface.
    std::string invoke(const Expr* object, const PouModel& m, const std::string& args, Position at,
                       const std::string& ret) {
        if (object != nullptr && canon(object->type)->kind == Type::kInterface) {
            const InterfaceModel* i = canon(object->type)->iface;
            return "::plc::st::call_interface<&" + methods_type(i) + "::" + slot_name(&m) + ">(" +
                   value(*object) + ", " + null_site(object->position) + args + ")";
        }
        Target t = target_of(object);
        return on_target(
            t, object != nullptr ? object->position : at, ret, [&](const std::string& instance) {
                const PouModel* impl = resolve_method(t.block, &m);
                if (t.super || t.exact || !overridden_below(t.block, &m)) {
                    return method_function(impl) + "(" + instance + args + ")";
                }
                const PouModel* first = m.slot->owner_block;
                return "::plc::st::dispatch< " + class_type(first) + ", &" + class_type(first) +
                       "::" + slot_name(m.slot) + ">(" + instance + args + ")";
            });
    }

    // A property read: its GET called.
    std::string property_get(const Expr& e) {
        const Expr* object = e.kind == ExprKind::kMember ? e.left.get() : nullptr;
        return invoke(object, *e.function, "", e.position, value_type(e.type));
    }

    // An instance or interface value as a value of interface `to`.
    std::string to_interface(const Expr& from, const Type* to) {
        const InterfaceModel* i = canon(to)->iface;
        std::string table = methods_type(i);
        const Type* f = canon(from.type);
        if (f->kind == Type::kInterface) {
            if (f->iface == i) return value(from);
            std::string source = methods_type(f->iface);
            return "::plc::st::iface_cast< " + table + ", " + source + ", &" + source +
                   "::" + i->name + "_>(" + value(from) + ")";
        }
        Target t = target_of(&from);
        std::string ret = "::plc::st::iface< " + table + ">";
        return on_target(t, from.position, ret, [&](const std::string& instance) {
            const PouModel* block = t.block;
            const PouModel* root = hierarchy_root(block);
            if (t.exact || block->derived.empty()) {
                return ret + "{static_cast<void*>(static_cast< ::app::" + root->name + "*>(&(" +
                       instance + "))), &" + iface_table(block, i) + "}";
            }
            const PouModel* first = block;  // the first block of the line that implements it
            while (first->base != nullptr && implements(first->base, i))
                first = first->base;
            return "::plc::st::iface_of< " + table + ", ::app::" + root->name + ", " +
                   class_type(first) + ", &" + class_type(first) + "::" + i->name + "_>(" +
                   instance + ")";
        });
    }

    // ---- Calls --------------------------------------------------------------------------------

    const Argument* named(const Expr& e, const char* name, bool output) {
        for (const Argument& a : e.args) {
            if (a.name == name && a.output == output) return &a;
        }
        return nullptr;
    }

    // A call with EN and ENO: run only while EN is TRUE; ENO tells whether it ran.
    std::string enabled(const Expr& e, const std::string& call, const std::string& result_type) {
        const Argument* en = named(e, "EN", false);
        const Argument* eno = named(e, "ENO", true);
        if (en == nullptr && (eno == nullptr || !eno->value)) return call;
        std::string s = "[&]() -> " + result_type + " { const bool en = " +
                        (en != nullptr ? value(*en->value) : std::string("true")) + "; ";
        if (eno != nullptr && eno->value) {
            s += write(place(*eno->value), eno->value->type, "en") + " ";
        }
        if (result_type == "void") {
            s += "if (en) " + call + "; }()";
        } else {
            s += "if (!en) return " + result_type + "{}; return " + call + "; }()";
        }
        return s;
    }

    std::string call(const Expr& e) {
        if (e.function != nullptr) return function_call(e, *e.function);
        const Builtin& b = *e.builtin;
        std::vector<std::string> a;
        std::vector<const Expr*> operands;
        for (const Argument& arg : e.args) {
            if (arg.name == "EN" || arg.name == "ENO") continue;
            operands.push_back(arg.value.get());
            a.push_back(value(*arg.value));
        }
        std::string v = value_type(e.type);
        std::string r = builtin(b, e, operands, a, v);
        return enabled(e, r, v);
    }

    static std::string join(const std::vector<std::string>& parts, size_t from = 0) {
        std::string s;
        for (size_t i = from; i < parts.size(); ++i)
            s += (i == from ? "" : ", ") + parts[i];
        return s;
    }

    // op over the operands from the left: ADD(a, b, c) is (a + b) + c.
    std::string fold(Op op, const Type* type, const std::vector<std::string>& a) {
        std::string s = a[0];
        for (size_t i = 1; i < a.size(); ++i)
            s = operation(op, type, s, a[i]);
        return s;
    }

    std::string builtin(const Builtin& b, const Expr& e, const std::vector<const Expr*>& operands,
                        const std::vector<std::string>& a, const std::string& v) {
        using K = BuiltinKind;
        auto i64 = [](const std::string& x) { return "static_cast< ::int64_t>(" + x + ")"; };
        switch (b.kind) {
            case K::kArithmetic:
            case K::kLogic:
                return fold(b.op, e.type, a);
            case K::kExpt:
                return operation(Op::kPower, e.type, a[0], a[1]);
            case K::kMove:
                return a[0];
            case K::kAbs:
                return "::plc::st::abs< " + v + ">(" + a[0] + ")";
            case K::kRealMath: {
                std::string fn = b.name == "LN"    ? "log"
                                 : b.name == "LOG" ? "log10"
                                                   : std::string(b.name);
                std::transform(fn.begin(), fn.end(), fn.begin(),
                               [](char c) { return static_cast<char>(std::tolower(c)); });
                return "static_cast< " + v + ">(std::" + fn + "(" + a[0] + "))";
            }
            case K::kAtan2:
                return "static_cast< " + v + ">(std::atan2(" + a[0] + ", " + a[1] + "))";
            case K::kShift: {
                std::string fn = b.name;
                std::transform(fn.begin(), fn.end(), fn.begin(),
                               [](char c) { return static_cast<char>(std::tolower(c)); });
                return "::plc::st::" + fn + "< " + v + ">(" + a[0] + ", static_cast< ::uint64_t>(" +
                       a[1] + "))";
            }
            case K::kNot:
                if (is_bool(e.type)) return "(!" + a[0] + ")";
                return "::plc::st::bit_not< " + v + ">(" + a[0] + ")";
            case K::kSel:
                return "((" + a[0] + ") ? " + v + "(" + a[2] + ") : " + v + "(" + a[1] + "))";
            case K::kMaxMin:
                return std::string(b.op == Op::kGt ? "::plc::st::max< " : "::plc::st::min< ") + v +
                       ">(" + join(a) + ")";
            case K::kLimit:
                return "::plc::st::limit< " + v + ">(" + join(a) + ")";
            case K::kMux:
                return "::plc::st::mux< " + v + ">(" + i64(a[0]) + ", " + join(a, 1) + ")";
            case K::kCompare: {
                const Type* t = operands[0]->type;
                if (a.size() == 2) return compare(b.op, a[0], a[1], t);
                std::string s = "[&]() -> bool { ";
                for (size_t i = 0; i < a.size(); ++i)
                    s += "const " + value_type(t) + " x" + std::to_string(i) + " = " + a[i] + "; ";
                s += "return ";
                for (size_t i = 1; i < a.size(); ++i) {
                    s += (i == 1 ? "" : " && ") +
                         compare(b.op, "x" + std::to_string(i - 1), "x" + std::to_string(i), t);
                }
                return s + "; }()";
            }
            case K::kConcat:
                return "::plc::st::concat(" + join(a) + ")";
            case K::kFixed: {
                std::string args;
                for (size_t i = 0; i < a.size(); ++i) {
                    bool integer = b.operands[i].kind == Operand::kAnyInteger;
                    args += (i == 0 ? "" : ", ") + (integer ? i64(a[i]) : a[i]);
                }
                return "::plc::st::" + b.runtime + "(" + args + ")";
            }
            case K::kTrunc:
                return "::plc::st::trunc_to< ::IEC_DINT>(" + a[0] + ")";
            case K::kConvert:
                return conversion(b.from, b.to, a[0], v);
        }
        return "0";
    }

    std::string conversion(Elem from, Elem to, const std::string& x, const std::string& v) {
        if (to == Elem::kString) {
            switch (from) {
                case Elem::kTime:
                    return "::plc::st::time_to_string(" + x + ")";
                case Elem::kDate:
                    return "::plc::st::date_to_string(" + x + ")";
                case Elem::kTod:
                    return "::plc::st::tod_to_string(" + x + ")";
                case Elem::kDt:
                    return "::plc::st::dt_to_string(" + x + ")";
                default:
                    return "::plc::st::to_string(" + x + ")";
            }
        }
        if (from == Elem::kString) return "::plc::st::from_string< " + v + ">(" + x + ")";
        if (from == Elem::kTime) return "::plc::st::time_to< " + v + ">(" + x + ")";
        if (to == Elem::kTime) return "::plc::st::time_from(" + x + ")";
        if (from == Elem::kDt && to == Elem::kDate) return "::plc::st::date_of(" + x + ")";
        if (from == Elem::kDt && to == Elem::kTod) return "::plc::st::tod_of(" + x + ")";
        if (from == Elem::kDate && to == Elem::kDt) return x;
        return "::plc::st::convert< " + v + ">(" + x + ")";
    }

    // A reference to the caller's variable for a VAR_IN_OUT or a FUNCTION's VAR_OUTPUT.
    std::string reference(const Expr& target) {
        Place p = place(target);
        switch (p.kind) {
            case PlaceKind::kCell:
                return "::plc::st::cell_ref(" + p.cpp + ")";
            case PlaceKind::kRef:
                return p.cpp;
            case PlaceKind::kPlain:
                return "::plc::st::local_ref(" + p.cpp + ")";
            default:
                return p.cpp;
        }
    }

    std::string function_call(const Expr& e, const PouModel& fn) {
        std::vector<std::string> args;
        std::vector<std::string> skips;  // VAR_IN_OUTs whose argument may be a stand-in for NULL
        std::string after;  // outputs that convert on their way to the caller's variable
        std::string before;
        for (const Variable* p : parameters(fn)) {
            const Argument* given = nullptr;
            for (const Argument& a : e.args) {
                if (a.param == p) given = &a;
            }
            if (p->section == SectionKind::kInput) {
                if (given != nullptr && given->value) {
                    bool by_value = p->type->is_scalar() || p->type->is_pointer_like();
                    args.push_back(by_value ? to_storage(p->type, value(*given->value))
                                            : place(*given->value).cpp);
                } else {
                    Initializer* init = p->init != nullptr ? p->init : default_of(p->type);
                    args.push_back(initial_value(p->type, init));
                }
            } else if (p->section == SectionKind::kOutput) {
                if (given == nullptr || !given->value) {
                    args.push_back("::plc::st::no_ref< " + storage(p->type) + ">()");
                } else if (same_canonical_type(given->value->type, p->type)) {
                    args.push_back(reference(*given->value));
                } else {
                    std::string tmp = fresh("out");
                    before += storage(p->type) + " " + tmp + "{}; ";
                    args.push_back("::plc::st::local_ref(" + tmp + ")");
                    after += write(place(*given->value), given->value->type,
                                   "static_cast< " + value_type(given->value->type) + ">(" +
                                       read(Place{PlaceKind::kPlain, tmp}, p->type) + ")") +
                             " ";
                }
            } else if (p->type->is_scalar()) {
                args.push_back(reference(*given->value));
            } else {
                Place in_out = place(*given->value);
                if (in_out.sink.empty()) {
                    args.push_back(in_out.cpp);
                } else {
                    // What NULL names as a structure's or block's VAR_IN_OUT: the call is skipped.
                    std::string name = fresh("in_out");
                    skips.push_back(name + ", " + in_out.sink);
                    before += "auto& " + name + " = " + in_out.cpp + "; ";
                    args.push_back(name);
                }
            }
        }
        std::string ret = fn.result_variable != nullptr ? value_type(fn.result) : "void";
        for (const std::string& skip : skips) {
            before += "if (::plc::st::in_sink(" + skip + ")) return" +
                      (ret == "void" ? std::string() : " " + ret + "{}") + "; ";
        }
        std::string c;
        if (fn.kind == PouKind::kMethod) {
            std::string list;
            for (const std::string& a : args)
                list += ", " + a;
            const Expr* object = e.left->kind == ExprKind::kMember ? e.left->left.get() : nullptr;
            c = invoke(object, fn, list, e.position, ret);
        } else {
            c = "::app::fn_" + fn.name + "(" + join(args) + ")";
        }
        if (!after.empty() || !skips.empty()) {
            if (ret == "void") {
                c = "[&]() { " + before + c + "; " + after + "}()";
            } else {
                c = "[&]() -> " + ret + " { " + before + "const " + ret + " r = " + c + "; " +
                    after + "return r; }()";
            }
        }
        return enabled(e, c, ret);
    }

    // Whether two types are one type once their aliases are resolved: a value passes between them
    // without a conversion.
    static bool same_canonical_type(const Type* a, const Type* b) {
        return a->canonical() == b->canonical();
    }

    // A function block called as a statement: inputs into its cells, its body, outputs out.
    void block_call(int indent, const Expr& e) {
        const PouModel& pou = *canon(e.left->type)->pou;
        Target target = target_of(e.left.get());
        std::string fb = fresh("fb");
        std::string sink;
        line(indent, "{");
        if (!target.pointer.empty()) {
            // Through a reference: NULL skips the call.
            std::string object = fresh("object");
            line(indent + 1, "auto* const " + object + " = " + target.pointer + ";");
            line(indent + 1, "if (" + object + " == nullptr) {");
            line(indent + 2, "::plc::st::null_dereference(" + null_site(e.left->position) + ");");
            line(indent + 1, "} else {");
            ++indent;
            line(indent + 1, "auto& " + fb + " = *" + object + ";");
        } else {
            Place instance = e.left->kind == ExprKind::kDeref ? Place{PlaceKind::kAggregate, "self"}
                                                              : place(*e.left);
            sink = instance.sink;
            line(indent + 1, "auto& " + fb + " = " + instance.cpp + ";");
        }
        // A structure's or block's VAR_IN_OUT given what NULL names (its stand-in): the call is
        // skipped.
        std::map<const Argument*, std::string> in_outs;
        std::string skip;
        for (const Argument& a : e.args) {
            if (a.param == nullptr || a.output || !a.value ||
                a.param->section != SectionKind::kInOut || a.param->type->is_scalar())
                continue;
            Place p = place(*a.value);
            if (p.sink.empty()) continue;
            std::string name = fresh("in_out");
            line(indent + 1, "auto& " + name + " = " + p.cpp + ";");
            in_outs[&a] = name;
            skip += (skip.empty() ? "" : " || ") + std::string("::plc::st::in_sink(") + name +
                    ", " + p.sink + ")";
        }
        int outer = indent;
        if (!skip.empty()) {
            line(indent + 1, "if (!(" + skip + ")) {");
            ++indent;
        }
        for (const Argument& a : e.args) {
            if (a.param == nullptr || a.output || !a.value) continue;
            const Variable& p = *a.param;
            if (p.section == SectionKind::kInOut) {
                if (p.type->is_scalar()) {
                    line(indent + 1, fb + "." + p.name + " = " + reference(*a.value) + ";");
                } else if (in_outs.count(&a) != 0) {
                    line(indent + 1, fb + "." + p.name + " = &" + in_outs[&a] + ";");
                } else {
                    line(indent + 1, fb + "." + p.name + " = &" + place(*a.value).cpp + ";");
                }
                continue;
            }
            if (p.type->is_scalar() || p.type->is_pointer_like()) {
                line(indent + 1, write(Place{kind_of_place(p.type), fb + "." + p.name, sink},
                                       p.type, value(*a.value)));
            } else {
                copy(indent + 1, fb + "." + p.name, place(*a.value).cpp, p.type);
            }
        }
        if (target.super) {
            line(indent + 1, "::app::" + pou.name + "_body__(&" + fb + ");");
        } else if (!target.exact && !pou.derived.empty()) {
            // An instance of a block below may be there: its own body runs.
            std::string root = class_type(hierarchy_root(&pou));
            line(indent + 1,
                 "::plc::st::dispatch< " + root + ", &" + root + "::body_>(" + fb + ");");
        } else {
            line(indent + 1,
                 std::string(pou.library ? "::" : "::app::") + pou.name + "_body__(&" + fb + ");");
        }
        for (const Argument& a : e.args) {
            if (a.param == nullptr || !a.output || !a.value) continue;
            const Variable& p = *a.param;
            std::string v = read(Place{kind_of_place(p.type), fb + "." + p.name}, p.type);
            if (!same_canonical_type(p.type, a.value->type)) {
                v = "static_cast< " + value_type(a.value->type) + ">(" + v + ")";
            }
            line(indent + 1, write(place(*a.value), a.value->type, v));
        }
        if (!skip.empty()) line(outer + 1, "}");
        indent = outer;
        if (!target.pointer.empty()) line(indent--, "}");
        line(indent, "}");
    }

    // ---- Statements ---------------------------------------------------------------------------

    struct Frame {
        const PouModel* pou;
    };

    void statements(int indent, const Body& body) {
        for (const StmtPtr& s : body) {
            if (s) statement(indent, *s);
        }
    }

    void return_statement(int indent) {
        const PouModel& pou = *frame_.pou;
        if (pou.kind != PouKind::kFunction && pou.kind != PouKind::kMethod) {
            line(indent, "return;");
            return;
        }
        copy_out(indent, pou);
        if (pou.result_variable != nullptr) {
            line(indent, "return " +
                             read(Place{PlaceKind::kPlain, pou.name}, pou.result_variable->type) +
                             ";");
        } else {
            line(indent, "return;");
        }
    }

    void copy_out(int indent, const PouModel& fn) {
        for (const Variable* p : parameters(fn)) {
            if (p->section != SectionKind::kOutput) continue;
            line(indent,
                 "if (out_" + p->name + ".connected()) out_" + p->name + ".set(" + p->name + ");");
        }
    }

    void statement(int indent, const Stmt& s) {
        switch (s.kind) {
            case StmtKind::kAssign: {
                const AssignStmt& assign = s.as<AssignStmt>();
                const Expr& target = *assign.target;
                const Type* t = target.type;
                if (target.property != nullptr) {  // a property's SET
                    const Expr* object =
                        target.kind == ExprKind::kMember ? target.left.get() : nullptr;
                    line(indent, invoke(object, *target.function,
                                        ", " + to_storage(t, value(*assign.value)), target.position,
                                        "void") +
                                     ";");
                    return;
                }
                if (t->is_aggregate()) {
                    Place to = place(target);
                    if (to.sink.empty()) {
                        copy(indent, to.cpp, place(*assign.value).cpp, t);
                        return;
                    }
                    // Into what a reference names: nothing when it is NULL.
                    std::string object = fresh("to");
                    line(indent, "{");
                    line(indent + 1, "auto& " + object + " = " + to.cpp + ";");
                    line(indent + 1, "if (!::plc::st::in_sink(" + object + ", " + to.sink + ")) {");
                    copy(indent + 2, object, place(*assign.value).cpp, t);
                    line(indent + 1, "}");
                    line(indent, "}");
                    return;
                }
                line(indent, write(place(target), t, value(*assign.value)));
                return;
            }
            case StmtKind::kCall: {
                const Expr& call = *s.as<CallStmt>().call;
                if (call.function == nullptr && call.builtin == nullptr) {
                    block_call(indent, call);
                } else {
                    line(indent, "static_cast<void>(" + value(call) + ");");
                }
                return;
            }
            case StmtKind::kIf: {
                const IfStmt& if_stmt = s.as<IfStmt>();
                for (size_t i = 0; i < if_stmt.branches.size(); ++i) {
                    line(indent, std::string(i == 0 ? "if (" : "} else if (") +
                                     value(*if_stmt.branches[i].condition) + ") {");
                    statements(indent + 1, if_stmt.branches[i].body);
                }
                if (if_stmt.has_else && !if_stmt.else_body.empty()) {
                    line(indent, "} else {");
                    statements(indent + 1, if_stmt.else_body);
                }
                line(indent, "}");
                return;
            }
            case StmtKind::kCase: {
                const CaseStmt& case_stmt = s.as<CaseStmt>();
                std::string sel = fresh("selector");
                line(indent, "{");
                line(indent + 1, "const " + value_type(case_stmt.selector->type) + " " + sel +
                                     " = " + value(*case_stmt.selector) + ";");
                bool first = true;
                for (const CaseBranch& branch : case_stmt.cases) {
                    std::string cond;
                    for (const CaseLabel& label : branch.labels) {
                        if (!cond.empty()) cond += " || ";
                        std::string low = value(*label.low);
                        if (label.high) {
                            cond += "(" + sel + " >= " + low + " && " + sel +
                                    " <= " + value(*label.high) + ")";
                        } else {
                            cond += "(" + sel + " == " + low + ")";
                        }
                    }
                    line(indent + 1, std::string(first ? "if (" : "} else if (") + cond + ") {");
                    first = false;
                    statements(indent + 2, branch.body);
                }
                if (case_stmt.has_else) {
                    if (first) {
                        line(indent + 1, "{");
                    } else {
                        line(indent + 1, "} else {");
                    }
                    statements(indent + 2, case_stmt.else_body);
                    line(indent + 1, "}");
                } else if (!first) {
                    line(indent + 1, "}");
                }
                line(indent, "}");
                return;
            }
            case StmtKind::kFor: {
                const ForStmt& loop = s.as<ForStmt>();
                const Type* t = loop.control->type;
                std::string v = value_type(t);
                std::string count = fresh("count"), end = fresh("end"), step = fresh("step"),
                            go = fresh("more");
                Place control = place(*loop.control);
                line(indent, "{");
                line(indent + 1, v + " " + count + " = " + value(*loop.start) + ";");
                line(indent + 1, "const " + v + " " + end + " = " + value(*loop.end) + ";");
                line(indent + 1, "const " + v + " " + step + " = " +
                                     (loop.step ? value(*loop.step) : v + "(1)") + ";");
                line(indent + 1, "for (bool " + go + " = ::plc::st::for_enter< " + v + ">(" +
                                     count + ", " + end + ", " + step + "); " + go + "; " + go +
                                     " = ::plc::st::for_next< " + v + ">(" + count + ", " + end +
                                     ", " + step + ")) {");
                line(indent + 2, write(control, t, count));
                statements(indent + 2, loop.body);
                line(indent + 1, "}");
                line(indent + 1, write(control, t, count));
                line(indent, "}");
                return;
            }
            case StmtKind::kWhile: {
                const WhileStmt& loop = s.as<WhileStmt>();
                line(indent, "while (" + value(*loop.condition) + ") {");
                statements(indent + 1, loop.body);
                line(indent, "}");
                return;
            }
            case StmtKind::kRepeat: {
                const RepeatStmt& loop = s.as<RepeatStmt>();
                line(indent, "do {");
                statements(indent + 1, loop.body);
                line(indent, "} while (!" + value(*loop.condition) + ");");
                return;
            }
            case StmtKind::kExit:
                line(indent, "break;");
                return;
            case StmtKind::kContinue:
                line(indent, "continue;");
                return;
            case StmtKind::kReturn:
                return_statement(indent);
                return;
            case StmtKind::kEmpty:
                return;
        }
    }

    // ---- POUs ---------------------------------------------------------------------------------

    // A local of the body (VAR_TEMP, a function's variables): declared and initialised.
    void local(int indent, const Variable& v) {
        if (v.type->is_scalar()) {
            Initializer* init = v.init != nullptr ? v.init : default_of(v.type);
            line(indent, "[[maybe_unused]] " + storage(v.type) + " " + v.name + " = " +
                             initial_value(v.type, init) + ";");
            return;
        }
        line(indent, "[[maybe_unused]] " + declare(v.type, v.name) + "{};");
        init_place(indent, Place{PlaceKind::kAggregate, v.name}, v.type, v.init, "::IEC_BOOL{0}",
                   nullptr);
    }

    void function(const PouModel& fn) {
        frame_ = Frame{&fn};
        line(0, function_signature(fn) + " {");
        if (fn.kind == PouKind::kMethod) {
            // The instance, as the block of the method (self_ is of the block that declares it).
            const PouModel* first = fn.slot->owner_block;
            std::string block = "::app::" + fn.owner_block->name;
            line(1,
                 "[[maybe_unused]] " + block + "& self = " +
                     (first == fn.owner_block ? "self_" : "static_cast< " + block + "&>(self_)") +
                     ";");
        }
        for (const auto& v : fn.variables) {
            if (v->storage == Storage::kLocal && v->section != SectionKind::kInput) local(1, *v);
            if (v->storage == Storage::kOutputParam) local(1, *v);
        }
        statements(1, fn.decl->body);
        return_statement(1);
        line(0, "}");
        line(0, "");
    }

    void block(const PouModel& pou) {
        frame_ = Frame{&pou};
        InitBody body;
        for (const auto& v : pou.variables) {
            if (v->storage != Storage::kMember) continue;
            std::string member = "&" + pou.name + "::" + v->name;
            if (v->implicit) {  // EN and ENO: TRUE
                body.tables["::IEC_BOOL"].push_back("{" + member + ", ::IEC_BOOL{1}, " +
                                                    kRetainCaller + "}");
                continue;
            }
            Initializer* init = v->init != nullptr ? v->init : default_of(v->type);
            if (v->type->is_scalar() && tabled(v->type, init)) {
                add_cell(body, member, v->type, init, retain_mode(*v));
                continue;
            }
            capture(body, [&] {
                init_place(1, variable_place(*v), v->type, v->init, retain_of(*v), &pou);
            });
        }
        // What it inherits first, by its base's init; then its table of methods, if its line has
        // one.
        std::string prelude = "[[maybe_unused]] " + pou.name + "& self = *instance;";
        if (pou.base != nullptr)
            prelude += "\n    ::app::" + pou.base->name + "_init__(&self, retain);";
        if (polymorphic(&pou)) prelude += "\n    self.class_ = &" + class_table(&pou) + ";";
        write_init(InitFunction{"extern \"C\" void " + pou.name + "_init__(" + pou.name +
                                    "* instance, ::IEC_BOOL retain) {",
                                prelude, pou.name, "self", pou.name + "& self, ::IEC_BOOL retain",
                                "self, retain"},
                   body);
        line(0, "extern \"C\" void " + pou.name + "_body__(" + pou.name + "* instance) {");
        line(1, "[[maybe_unused]] " + pou.name + "& self = *instance;");
        if (pou.kind == PouKind::kFunctionBlock) {
            line(1, "if (!::plc::st::enter(self.EN, self.ENO)) return;");
        }
        for (const auto& v : pou.variables) {
            if (v->storage == Storage::kLocal) local(1, *v);
        }
        statements(1, pou.decl->body);
        line(0, "}");
        line(0, "");
    }

    // ---- Configuration ------------------------------------------------------------------------

    void global_definition(const Variable& g) {
        line(0, "PLC_EXPORT " + declare(g.type, g.cpp_name) + ";");
    }

    void global_init(InitBody& body, const Variable& g) {
        bool retained = g.retention == Retention::kRetain;
        Initializer* init = g.init != nullptr ? g.init : default_of(g.type);
        if (g.type->is_scalar() && tabled(g.type, init)) {
            add_cell(body, "&::app::" + g.cpp_name, g.type, init,
                     retained ? kRetainAlways : kRetainNever);
            return;
        }
        capture(body, [&] {
            init_place(1, variable_place(g), g.type, g.init,
                       retained ? "::IEC_BOOL{1}" : "::IEC_BOOL{0}", nullptr);
        });
    }

    void configuration() {
        const ConfigModel& config = prog_.config;
        line(0, "extern \"C\" {");
        line(0, "");
        for (const auto& g : config.globals)
            global_definition(*g);
        for (const ResourceModel& res : config.resources) {
            for (const auto& g : res.globals)
                global_definition(*g);
            for (const auto& task : res.tasks)
                line(0, "PLC_EXPORT ::IEC_BOOL " + task->name + " = 0;");
            for (const ProgramInstance& inst : res.programs)
                line(0, "PLC_EXPORT " + inst.pou->name + " " + inst.cpp_name + ";");
        }
        line(0, "");
        for (const ResourceModel& res : config.resources) {
            InitBody body;
            capture(body, [&] {
                for (const auto& task : res.tasks)
                    line(1, "::plc::shared_store(" + task->name + ", ::IEC_BOOL{0});");
            });
            for (const auto& g : res.globals)
                global_init(body, *g);
            capture(body, [&] {
                for (const ProgramInstance& inst : res.programs) {
                    for (size_t k = 0; k < inst.pou->externals.size(); ++k) {
                        const Variable* global = inst.bindings[k];
                        line(1, inst.cpp_name + "." + inst.pou->externals[k]->name +
                                    " = &::app::" + global->cpp_name + ";");
                    }
                    line(1, inst.pou->name + "_init__(&" + inst.cpp_name + ", ::IEC_BOOL{" +
                                (inst.retain ? "1" : "0") + "});");
                }
            });
            write_init(
                InitFunction{"PLC_EXPORT void " + res.name + "_init__() {", "", "", "", "", ""},
                body);
            // Each program in the scans its task selects, in priority order; programs without a
            // task in every scan, after the others.
            bool uses_tick = false;
            for (const auto& task : res.tasks)
                uses_tick = uses_tick || task->multiple > 1;
            line(0, std::string("PLC_EXPORT void ") + res.name + "_run__(uint32_t" +
                        (uses_tick ? " tick" : "") + ") {");
            std::vector<std::string> fires;
            for (const auto& task : res.tasks) {
                std::string fire = fresh("fire");
                fires.push_back(fire);
                line(1,
                     "const bool " + fire + " = " +
                         (task->multiple > 1 ? "tick % " + std::to_string(task->multiple) + "u == 0"
                                             : std::string("true")) +
                         ";");
                line(1,
                     "::plc::shared_store(" + task->name + ", ::IEC_BOOL(" + fire + " ? 1 : 0));");
            }
            std::vector<const ProgramInstance*> order;
            for (const ProgramInstance& inst : res.programs)
                order.push_back(&inst);
            std::stable_sort(order.begin(), order.end(),
                             [](const ProgramInstance* a, const ProgramInstance* b) {
                                 int64_t pa = a->task != nullptr ? a->task->priority : INT64_MAX;
                                 int64_t pb = b->task != nullptr ? b->task->priority : INT64_MAX;
                                 return pa < pb;
                             });
            for (const ProgramInstance* inst : order) {
                std::string body = inst->pou->name + "_body__(&" + inst->cpp_name + ");";
                if (inst->task == nullptr) {
                    line(1, body);
                    continue;
                }
                size_t k = 0;
                while (res.tasks[k].get() != inst->task)
                    ++k;
                if (inst->task->multiple > 1) {
                    line(1, "if (" + fires[k] + ") " + body);
                } else {
                    line(1, body);
                }
            }
            line(0, "}");
            line(0, "");
        }
        line(0, "}  // extern \"C\"");
        line(0, "");
        null_place_table();
        line(0, "}  // namespace app");
        line(0, "");
        line(0, "extern \"C\" {");
        line(0, "");
        line(0, "uint64_t common_ticktime__ = " + std::to_string(config.base_tick_ns) + "ULL;");
        line(0, "uint32_t greatest_tick_count__ = " + std::to_string(config.greatest_tick_count) +
                    "u;");
        line(0, "");
        InitBody body;
        capture(body, [&] {
            // Each run counts the uses of NULL afresh and logs each place's first.
            line(1, "for (::plc::st::null_place& place : ::app::null_places_) place.count = 0;");
            if (!sinks_.empty()) line(1, "::app::null_init_();");
        });
        for (const auto& g : config.globals)
            global_init(body, *g);
        capture(body, [&] {
            for (const ResourceModel& res : config.resources)
                line(1, "::app::" + res.name + "_init__();");
        });
        write_init(InitFunction{"void config_init__() {", "", "", "", "", ""}, body);
        line(0, "void config_run__(uint32_t tick) {");
        for (const ResourceModel& res : config.resources)
            line(1, "::app::" + res.name + "_run__(tick);");
        if (config.resources.empty()) line(1, "static_cast<void>(tick);");
        line(0, "}");
        line(0, "");
        line(0, "}  // extern \"C\"");
        line(0, "");
    }

    // ---- The variable table -------------------------------------------------------------------

    struct Entry {
        std::string cpp;
        std::string path;
        int code;
        uint32_t capacity;  // a STRING's declared one; 126 for every other type
    };

    void leaves(const Type* type, const std::string& cpp, const std::string& path,
                std::vector<Entry>& out) {
        const Type* c = canon(type);
        if (type->is_scalar()) {
            uint32_t capacity = type->is_elem(Elem::kString) ? type->string_capacity() : 126;
            out.push_back({cpp, path, type_code(type), capacity});
            return;
        }
        if (c->kind == Type::kArray) {
            uint64_t count = c->count();
            for (uint64_t at = 0; at < count; ++at) {
                std::string index;
                uint64_t rest = at;
                std::vector<int64_t> parts(c->dims.size());
                for (size_t k = c->dims.size(); k-- > 0;) {
                    uint64_t n = static_cast<uint64_t>(c->dims[k].high - c->dims[k].low + 1);
                    parts[k] = c->dims[k].low + static_cast<int64_t>(rest % n);
                    rest /= n;
                }
                for (size_t k = 0; k < parts.size(); ++k)
                    index += (k == 0 ? "" : ",") + std::to_string(parts[k]);
                leaves(c->element, cpp + flat_index(c, at), path + "[" + index + "]", out);
            }
            return;
        }
        if (c->kind == Type::kStruct) {
            for (const Field& f : c->fields)
                leaves(f.type, cpp + "." + f.name, path + "." + f.name, out);
            return;
        }
        if (c->kind == Type::kBlock) {
            for (const PouModel* b : block_line(c->pou)) {  // what it inherits first
                for (const auto& v : b->variables) {
                    if (v->storage != Storage::kMember) continue;
                    leaves(v->type, cpp + "." + v->name, path + "." + v->name, out);
                }
            }
        }
    }

    void table(Generated& g) {
        const ConfigModel& config = prog_.config;
        std::vector<Entry> entries;
        entries.reserve(prog_.table_entries);
        for (const auto& v : config.globals)
            leaves(v->type, "::app::" + v->cpp_name, config.name + "." + v->name, entries);
        for (const ResourceModel& res : config.resources) {
            for (const auto& v : res.globals)
                leaves(v->type, "::app::" + v->cpp_name, res.name + "." + v->name, entries);
            for (const ProgramInstance& inst : res.programs)
                leaves(inst.pou->instance_type, "::app::" + inst.cpp_name, inst.path, entries);
        }
        uint64_t bytes = 0;
        g.vars = "# number\tIEC path\ttype code\ttype\n";
        if (entries.empty()) {
            // No variable at all: one entry that every walk skips.
            line(0, "static uint8_t empty_table_entry;");
            line(0, "");
        }
        line(0, "namespace plc {");
        line(0, "");
        line(0, "extern const dbgvar_desc dbgvardsc[] = {");
        size_t number = 0;
        for (const Entry& e : entries) {
            line(1, "{&" + e.cpp + ", " + std::to_string(e.code) + "},");
            const plc::BaseType& base = plc::kBaseTypes[plc::type_base(e.code)];
            bytes += base.size;
            g.vars += std::to_string(number++) + "\t" + e.path + "\t" + std::to_string(e.code) +
                      "\t" + base.name + "\n";
        }
        if (entries.empty()) {
            line(1, "{&empty_table_entry, 60},");
            g.vars += "0\t-\t60\t-\n";
        }
        line(0, "};");
        line(0,
             "extern const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);");
        // The module's own list of names, entry for entry (quenbar_variable_list).
        line(0, "");
        line(0, "constexpr quenbar_variable variable_list[] = {");
        for (const Entry& e : entries)
            line(1, "{\"" + e.path + "\", " + std::to_string(e.code) + "},");
        if (entries.empty()) line(1, "{\"-\", 60},");
        line(0, "};");
        // The STRINGs declared shorter, which a restored value must fit.
        std::string capacities;
        for (size_t at = 0; at < entries.size(); ++at) {
            if (entries[at].capacity < 126)
                capacities +=
                    "{" + std::to_string(at) + ", " + std::to_string(entries[at].capacity) + "}, ";
        }
        if (!capacities.empty())
            line(0, "constexpr string_capacity string_capacity_list[] = {" + capacities + "};");
        uint64_t size = bytes == 0 ? 4 : (bytes + 3) / 4 * 4;
        line(0, "extern const uint32_t debug_buffer_length = " + std::to_string(size) + "u;");
        line(0, "");
        line(0, "}  // namespace plc");
        line(0, "");
        line(0, "extern \"C\" {");
        line(0, "uint8_t debug_buffer[" + std::to_string(size) + "];");
        line(0, "}");
        line(0, "");
        line(0, "PLC_DEFINE_VARIABLE_LIST(plc::variable_list)");
        if (!capacities.empty()) line(0, "PLC_DEFINE_STRING_CAPACITIES(plc::string_capacity_list)");
        if (prog_.python_instances > 0) {
            line(0, "");
            line(0, "PLC_DEFINE_PYTHON_EVAL_SLOTS(" + std::to_string(prog_.python_instances) + ")");
        }
    }

    // ---- Exported names -----------------------------------------------------------------------

    void exports(Generated& g) {
        const ConfigModel& config = prog_.config;
        std::string& x = g.exports;
        x = "# Application\nconfig_init__\nconfig_run__\n";
        for (const ResourceModel& res : config.resources)
            x += res.name + "_init__\n" + res.name + "_run__\n";
        for (const PouModel* pou : prog_.blocks)
            x += pou->name + "_init__\n" + pou->name + "_body__\n";
        for (const auto& v : config.globals)
            x += v->cpp_name + "\n";
        for (const ResourceModel& res : config.resources) {
            for (const auto& v : res.globals)
                x += v->cpp_name + "\n";
            for (const ProgramInstance& inst : res.programs)
                x += inst.cpp_name + "\n";
            for (const auto& task : res.tasks)
                x += task->name + "\n";
        }
        x += "# Library function blocks\n";
        for (const auto& pou : prog_.pous) {
            if (pou->library && pou->exported)
                x += pou->name + "_init__\n" + pou->name + "_body__\n";
        }
    }

    const Program& prog_;
    std::vector<std::string> files_;            // the sources' names without their folders
    std::map<const Type*, std::string> sinks_;  // the stand-ins for NULL, by type
    std::vector<Position> null_places_;
    std::map<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>, size_t> null_numbers_;
    std::map<const Expr*, std::string> deref_override_;  // address_of's dereference
    std::string out_;
    int temp_ = 0;
    Frame frame_{nullptr};
};

}  // namespace

Generated generate(const Program& program, const std::vector<std::string>& inputs) {
    return Generator(program).run(inputs);
}

}  // namespace stc
