#include "compiler/codegen.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "compiler/library.h"
#include "io/address.h"
#include "variables/variable_list_format.h"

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

// Where a value lies: a cell, a plain C++ object (a local), a reference (VAR_IN_OUT), an aggregate
// of cells, or a part of a scalar (a bit or a byte of a WORD: read and written through the whole).
enum class PlaceKind { kCell, kPlain, kRef, kAggregate, kPart };

struct Place {
    PlaceKind kind;
    std::string cpp;
    // Beneath a dereference of an aggregate: its stand-in for NULL (references.h), into which no
    // write of a reference or an interface goes (cells are forced there).
    std::string sink = {};
    const Expr* part = nullptr;  // kPart: the partial access
};

class Generator {
  public:
    Generator(const Program& program, const Sources& sources) : prog_(program), sources_(sources) {}

    Generated run() {
        Generated g;
        collect_sinks();
        header();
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
        fault_table();
        if (prog_.test_build) test_list();
        if (prog_.coverage) coverage_map();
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

    // An enumeration is stored as its base type (`elem`, INT unless declared otherwise).
    static int type_code(const Type* t) {
        return static_cast<int>(elem_info(canon(t)->elem).type_code);
    }

    static bool is_bool(const Type* t) { return t->is_elem(Elem::kBool); }
    // A duration or a point in time: a value of nanoseconds in expressions.
    static bool is_time(const Type* t) {
        const Type* c = canon(t);
        return c->kind == Type::kElementary && is_time_like(c->elem);
    }
    // Stored in the time record (TIME, DATE, TOD, DT, LTOD; LTIME, LDATE and LDT are LINTs).
    static bool in_record(const Type* t) {
        const Type* c = canon(t);
        return c->kind == Type::kElementary && in_time_record(c->elem);
    }
    static bool is_string(const Type* t) {
        const Type* c = canon(t);
        return c->kind == Type::kElementary && is_text(c->elem);
    }
    static bool is_wide(const Type* t) { return t->is_elem(Elem::kWstring); }

    // The C++ type of a scalar's stored value and of its value in expressions (a reference's or
    // interface's: its C++ value, which is stored as it is).
    static std::string storage(const Type* t) {
        if (t->is_pointer_like()) return object_type(t);
        return elem_info(canon(t)->elem).storage;
    }
    static std::string value_type(const Type* t) {
        if (t->is_pointer_like()) return object_type(t);
        return elem_info(canon(t)->elem).value;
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

    // An ARRAY[*]: the caller's array, as a view of its first element and its bounds.
    static bool is_open(const Type* t) {
        return canon(t)->kind == Type::kArray && canon(t)->open != 0;
    }
    static std::string view_type(const Type* t) {
        const Type* c = canon(t);
        return "::plc::st::array_view< " + declare(c->element, "") + ", " +
               std::to_string(c->open) + ">";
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

    // A source file's name without its folders, as the generated code names it.
    std::string file_name(uint32_t file) const {
        if (file >= sources_.size()) return "?";
        const std::string& name = sources_.file(file).name;
        size_t slash = name.find_last_of("/\\");
        return slash == std::string::npos ? name : name.substr(slash + 1);
    }

    void header() {
        std::string files;
        for (uint32_t file = 1; file < sources_.size(); ++file)  // after the block library's
            files += (files.empty() ? "" : ", ") + file_name(file);
        line(0, "// Generated by plc-stc from " + files + ". Do not edit.");
        line(0, "#include \"application/iec_functions.h\"");
        line(0, "#include \"application/references.h\"");
        line(0, "#include \"debugger/plc_debugger.h\"");
        line(0, "#include \"application/library_blocks.h\"");
        line(0, "#include \"application/standard_blocks.h\"");
        line(0, "#include \"io/process_image.h\"");
        if (prog_.test_build) line(0, "#include \"testing/assertions.h\"");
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

    // The records in an order where each follows those it holds (structures hold blocks too);
    // references (VAR_IN_OUT, block inputs) may name any, so all are declared first.
    void records() {
        line(0, "namespace app {");
        line(0, "");
        if (prog_.coverage) {
            line(0, "// One counter per point of coverage_points (at the end).");
            line(0, "extern uint64_t coverage_counts[];");
            line(0, "");
        }
        // Every record and table declared first: references and interfaces name them.
        for (const Type* r : prog_.records) {
            line(0, "struct " + r->name + ";");
            if (r->kind == Type::kBlock && polymorphic(r->pou))
                line(0, "struct " + r->pou->name + "_class_;");
        }
        for (const auto& i : prog_.interfaces)
            line(0, "struct " + i->name + "_methods_;");
        line(0, "");
        for (const Type* r : prog_.records) {
            if (r->kind == Type::kStruct) {
                std::vector<std::string> members;
                for (const Field& f : r->fields)
                    members.push_back(declare(f.type, f.name));
                record(r->name, members);
                continue;
            }
            const PouModel* pou = r->pou;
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
                        } else if (is_open(v->type)) {
                            members.push_back(view_type(v->type) + " " + v->name);
                        } else if (v->section == SectionKind::kInput) {  // a block, read only
                            members.push_back("const " + declare(v->type, "(*" + v->name + ")"));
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

    // A function's result of an array or structure is its caller's object, which it fills (the
    // function's first parameter, named like the function).
    static bool aggregate_result(const PouModel& fn) {
        return fn.result_variable != nullptr && fn.result->is_aggregate();
    }

    std::string function_signature(const PouModel& fn) {
        bool aggregate = aggregate_result(fn);
        std::string ret =
            fn.result_variable != nullptr && !aggregate ? value_type(fn.result) : "void";
        if (fn.kind == PouKind::kMethod) {
            // The block where the method is first declared: the type of its tables' slot.
            const PouModel* first = fn.slot->owner_block;
            std::string params = parameter_list(fn);
            return "[[maybe_unused]] static " + ret + " " + fn.owner_block->name + "__" +
                   slot_name(&fn) + "([[maybe_unused]] ::app::" + first->name + "& self_" +
                   (params.empty() ? "" : ", " + params) + ")";
        }
        std::string s = "[[maybe_unused]] static " + ret + " fn_" + fn.name + "(";
        if (aggregate) s += "[[maybe_unused]] " + declare(fn.result, "(&" + fn.name + ")");
        std::string params = parameter_list(fn);
        return s + (aggregate && !params.empty() ? ", " : "") + params + ")";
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
            } else if (is_open(p->type)) {
                s += view_type(p->type) + " " + p->name;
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
        // The globals, defined with the configuration below: the POUs reach the lists' directly.
        std::vector<const Variable*> globals;
        for (const auto& g : prog_.config.globals)
            globals.push_back(g.get());
        for (const ResourceModel& res : prog_.config.resources) {
            for (const auto& g : res.globals)
                globals.push_back(g.get());
        }
        if (!globals.empty()) {
            line(0, "extern \"C\" {");
            for (const Variable* g : globals)
                line(0, "extern PLC_EXPORT " + declare(g->type, g->cpp_name) + ";");
            line(0, "}  // extern \"C\"");
            line(0, "");
        }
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
                copy(1, "to." + f.name, "from." + f.name, f.type, kWithin, true);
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
        if (const Type* range = t->subrange()) return int_literal(range->low, c->elem);
        if (c->kind == Type::kEnum)
            return int_literal(c->values.empty() ? 0 : c->values[0].second, c->elem);
        if (c->elem == Elem::kBool) return "::IEC_BOOL{0}";
        if (in_record(t)) return storage(t) + "{0, 0}";
        if (is_string(t)) return "::IEC_STRING{}";
        return storage(t) + "(0)";
    }

    // The stored form of a scalar initial value.
    std::string initial_value(const Type* t, const Initializer* init) {
        if (init == nullptr || init->kind != Initializer::kExpr || !init->expr) {
            return zero_value(t);
        }
        return to_storage(t, value(*init->expr), kWithin);  // a constant: checked within a subrange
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
                if (is_open(v.type)) return {PlaceKind::kAggregate, "self." + v.name};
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
                if (t->open != 0) {  // an ARRAY[*]: its view clamps to the bounds of the call
                    std::string indexes;
                    for (const ExprPtr& index : e.indexes)
                        indexes += (indexes.empty() ? "" : ", ") +
                                   ("static_cast< ::int64_t>(" + value(*index) + ")");
                    return {e.type->is_scalar() ? PlaceKind::kCell : PlaceKind::kAggregate,
                            cpp + ".at(" + indexes + ")"};
                }
                for (size_t i = 0; i < e.indexes.size(); ++i) {
                    const Expr& index = *e.indexes[i];
                    const Type::Dim& dim = t->dims[i];
                    if (index.kind == ExprKind::kInteger) {  // a constant, checked in bounds
                        int64_t k =
                            static_cast<int64_t>(index.int_value) * (index.op == Op::kNeg ? -1 : 1);
                        cpp += "[" + std::to_string(k - dim.low) + "]";
                    } else if (index_fits(index.type, dim)) {  // no value of its type is outside
                        cpp += "[::plc::st::index(static_cast< ::int64_t>(" + value(index) + "), " +
                               std::to_string(dim.low) + ", " + std::to_string(dim.high) + ")]";
                    } else {
                        cpp += "[::plc::st::index(static_cast< ::int64_t>(" + value(index) + "), " +
                               std::to_string(dim.low) + ", " + std::to_string(dim.high) + ", " +
                               fault_place(start_of(index), FaultKind::kIndexOutOfRange) + ")]";
                    }
                }
                return {kind_of_place(e.type), cpp, array.sink};
            }
            case ExprKind::kPartial:
                return {PlaceKind::kPart, "", "", &e};
            default:
                return {PlaceKind::kPlain, "/* not a place */"};
        }
    }

    // A part's whole (the variable under every partial access of a chain: l.%D0.%W1.%B1 is a
    // part of l) and its shift from the whole's least significant bit.
    static const Expr& part_whole(const Expr& part, uint64_t& shift) {
        const Expr* e = &part;
        shift = 0;
        while (e->kind == ExprKind::kPartial) {
            shift += e->int_value * static_cast<uint64_t>(part_unit(e->text).bits);
            e = e->left.get();
        }
        return *e;
    }

    std::string read(const Place& p, const Type* t) {
        std::string raw;
        switch (p.kind) {
            case PlaceKind::kPart: {
                uint64_t shift = 0;
                const Expr& whole = part_whole(*p.part, shift);
                std::string args = "(" + value(whole) + ", " + std::to_string(shift) + "u)";
                if (p.part->text == "X") return "::plc::st::get_bit" + args;
                return "::plc::st::get_part< " + storage(t) + ">" + args;
            }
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
        if (in_record(t)) return "::plc::st::ns_of(" + raw + ")";
        return raw;
    }

    // Where a written value comes from, for the fault of a value clamped to its subrange: the
    // value's start in the source, or kWithin for a value that lies within the subrange already
    // (a constant the checker kept within it, a copy of a cell of the same type).
    static constexpr Position kWithin{};

    // The stored form of value `v` of type `t`, clamped to t's subrange and counted as a fault at
    // `from` when it lies outside (unless `from` is kWithin).
    std::string to_storage(const Type* t, const std::string& v, Position from) {
        if (is_bool(t)) return "::IEC_BOOL((" + v + ") ? 1 : 0)";
        if (in_record(t)) return "::plc::st::timespec_of(" + v + ")";
        if (is_string(t)) {
            uint32_t limit = t->string_capacity();
            if (limit >= 126) return v;
            return std::string(is_wide(t) ? "::plc::st::wfit(" : "::plc::st::fit(") + v + ", " +
                   std::to_string(limit) + ")";
        }
        std::string s = "static_cast< " + storage(t) + ">(" + v + ")";
        if (from.line == 0 || t->subrange() == nullptr) return s;
        return clamp_to_range(t, s, fault_place(from, FaultKind::kSubrange));
    }

    // ::plc::st::clamp_to_range of `v` to t's subrange, counted at fault table entry `at` (none:
    // not counted).
    std::string clamp_to_range(const Type* t, const std::string& v, const std::string& at = "") {
        const Type* range = t->subrange();
        if (range == nullptr) return v;
        Elem e = canon(t)->elem;
        return "::plc::st::clamp_to_range< " + storage(t) + ">(static_cast< " + storage(t) + ">(" +
               v + "), " + int_literal(range->low, e) + ", " + int_literal(range->high, e) +
               (at.empty() ? "" : ", " + at) + ")";
    }

    // The statement that writes value `v` of type `t` to place `p`; `from` as to_storage's.
    std::string write(const Place& p, const Type* t, const std::string& v, Position from) {
        if (p.kind == PlaceKind::kPart) {
            // The whole with the part replaced, as one write of the whole (skipped while it is
            // forced); the whole's place is evaluated once, its indexes too.
            uint64_t shift = 0;
            const Expr& whole = part_whole(*p.part, shift);
            Place bound = place(whole);
            std::string at = bound.cpp;
            bound.cpp = "whole";
            std::string replaced =
                std::string(p.part->text == "X" ? "::plc::st::set_bit(" : "::plc::st::set_part(") +
                read(bound, whole.type) + ", " + std::to_string(shift) + "u, " +
                (p.part->text == "X" ? v : to_storage(t, v, from)) + ")";
            return "[&](auto& whole) { " + write(bound, whole.type, replaced, kWithin) + " }(" +
                   at + ");";
        }
        std::string s = to_storage(t, v, from);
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

    // Copies an aggregate cell by cell, each copy skipped where the target cell is forced; `at` as
    // to_storage's `from` (an array of a subrange's elements may take one of their base type).
    void copy(int indent, const std::string& to, const std::string& from, const Type* type,
              Position at, bool expand_struct = false) {
        const Type* c = canon(type);
        if (c->kind == Type::kStruct && !expand_struct) {
            line(indent, "::app::assign_" + c->name + "(" + to + ", " + from + ");");
            return;
        }
        if (type->is_scalar()) {
            line(indent, write(Place{PlaceKind::kCell, to}, type,
                               read(Place{PlaceKind::kCell, from}, type), at));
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
            copy(depth, a, b, c->element, at);
            for (size_t k = 0; k < c->dims.size(); ++k)
                line(--depth, "}");
            return;
        }
        if (c->kind == Type::kStruct) {
            for (const Field& f : c->fields)
                copy(indent, to + "." + f.name, from + "." + f.name, f.type, kWithin);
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
                if (canon(e.type)->elem == Elem::kChar || canon(e.type)->elem == Elem::kWchar) {
                    return "static_cast< " + storage(e.type) + ">(" + u64(e.int_value) + "u)";
                }
                return "::plc::st::literal(" + cpp_string(e.text) + ", " +
                       std::to_string(e.text.size()) + ")";
            case ExprKind::kTime:
                return "static_cast< ::int64_t>(" + std::to_string(e.time_value) + "LL)";
            case ExprKind::kEnumValue:
                return int_literal(e.enum_value, canon(e.type)->elem);
            case ExprKind::kName:
            case ExprKind::kMember:
                if (e.property != nullptr) return property_get(e);
                return read(place(e), e.type);
            case ExprKind::kIndex:
            case ExprKind::kPartial:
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
        if (op == Op::kAndThen || op == Op::kOrElse) return short_circuit(e, a, b);
        if (is_bool(e.type) && (op == Op::kAnd || op == Op::kOr || op == Op::kXor) &&
            has_call(*e.right)) {
            // Both operands, the left first, when the right one may have effects: only AND_THEN
            // and OR_ELSE leave it out.
            const char* f = op == Op::kAnd ? "both" : op == Op::kOr ? "either" : "differ";
            return "::plc::st::bool_pair{" + a + ", " + b + "}." + f + "()";
        }
        if (is_time(lt)) {  // the checker put the TIME first in a number times a TIME
            const Type* rt = e.right->type;
            const TimeOperation* operation = find_time_operation(
                op, canon(lt)->elem, is_time(rt) ? canon(rt)->elem : Elem::kBool);
            std::string at = op == Op::kDiv ? division_fault(*e.right, e.position) : "";
            return "::plc::st::" + std::string(operation->runtime) + "(" + a + ", " + b +
                   (at.empty() ? "" : ", " + at) + ")";
        }
        return operation(op, e.type, a, b, division_fault(op, e.type, *e.right, e.position));
    }

    // AND_THEN and OR_ELSE of operands `a` and `b`: the right one evaluated only when the left
    // one does not decide. Covered, each is a decision of two outcomes at its operator: the right
    // operand evaluated (branch 0) or left out (branch 1).
    std::string short_circuit(const Expr& e, const std::string& a, const std::string& b) {
        bool and_then = e.op == Op::kAndThen;
        Decision d = decision(e.position);
        if (!d.on) return "(" + a + (and_then ? " && " : " || ") + b + ")";
        std::string evaluated = branch(d, and_then ? "AND_THEN" : "OR_ELSE");
        std::string left_out = branch(d, "LEFT_OUT");
        std::string right = "(" + evaluated + ", static_cast<bool>(" + b + "))";
        return and_then ? "((" + a + ") ? " + right + " : (" + left_out + ", false))"
                        : "((" + a + ") ? (" + left_out + ", true) : " + right + ")";
    }

    // The fault table's entry of a division or MOD by `divisor` at `where` ("" when it cannot
    // divide by zero: a REAL division, which IEEE defines, or a literal divisor other than 0).
    std::string division_fault(const Expr& divisor, Position where) {
        const Expr* d = &divisor;
        while (d->kind == ExprKind::kConvert)
            d = d->left.get();
        if (d->kind == ExprKind::kInteger && d->int_value != 0) return "";
        if (d->kind == ExprKind::kReal && d->real_value != 0) return "";
        return fault_place(where, FaultKind::kDivisionByZero);
    }
    std::string division_fault(Op op, const Type* type, const Expr& divisor, Position where) {
        if (op != Op::kDiv && op != Op::kMod) return "";
        const Type* c = canon(type);
        if (c->kind == Type::kElementary && is_real(c->elem)) return "";
        return division_fault(divisor, where);
    }

    // Whether `e` is an integer literal (converted or not).
    static bool is_literal(const Expr& e) {
        const Expr* x = &e;
        while (x->kind == ExprKind::kConvert)
            x = x->left.get();
        return x->kind == ExprKind::kInteger;
    }

    // Where an expression's text starts (an operation's own position is its operator's).
    static Position start_of(const Expr& e) {
        const Expr* x = &e;
        while ((x->kind == ExprKind::kBinary || x->kind == ExprKind::kIndex ||
                x->kind == ExprKind::kMember || x->kind == ExprKind::kConvert) &&
               x->left)
            x = x->left.get();
        return x->position;
    }

    // Whether every value of an index of type `index` lies within the dimension.
    static bool index_fits(const Type* index, const Type::Dim& dim) {
        const Type* c = canon(index);
        if (c->kind != Type::kElementary || !is_integer(c->elem)) return false;
        const ElemInfo& info = elem_info(c->elem);
        if (info.bits >= 64) return false;
        Int128 low = info.is_signed ? -(Int128{1} << (info.bits - 1)) : 0;
        Int128 high =
            info.is_signed ? (Int128{1} << (info.bits - 1)) - 1 : (Int128{1} << info.bits) - 1;
        return low >= dim.low && high <= dim.high;
    }

    // Whether evaluating `e` calls a function (which may assign variables).
    static bool has_call(const Expr& e) {
        if (e.kind == ExprKind::kCall) return true;
        if (e.left && has_call(*e.left)) return true;
        if (e.right && has_call(*e.right)) return true;
        for (const ExprPtr& index : e.indexes) {
            if (has_call(*index)) return true;
        }
        return false;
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

    // `a op b` with a result of `type` (BOOL's AND, OR and XOR as C++ operators); `at`, when not
    // empty, the fault table's entry of a division that can divide by zero.
    std::string operation(Op op, const Type* type, const std::string& a, const std::string& b,
                          const std::string& at = "") {
        if (is_bool(type) && (op == Op::kAnd || op == Op::kOr || op == Op::kXor)) {
            const char* c = op == Op::kAnd ? " && " : op == Op::kOr ? " || " : " != ";
            return "(" + a + c + b + ")";
        }
        return std::string("::plc::st::") + operator_function(op) + "< " + value_type(type) + ">(" +
               a + ", " + b + (at.empty() ? "" : ", " + at) + ")";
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
                    fault_place(e.position, FaultKind::kNullDereference) + "))",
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
               object + " == nullptr) { ::plc::st::fault_null_dereference(" +
               fault_place(at, FaultKind::kNullDereference) + "); return" +
               (ret == "void" ? std::string() : " " + ret + "{}") + "; } return " +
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
                   value(*object) + ", " +
                   fault_place(object->position, FaultKind::kNullDereference) + args + ")";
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
            s += write(place(*eno->value), eno->value->type, "en", start_of(*eno->value)) + " ";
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
        if (b.test_only) return enabled(e, assertion(e), "void");
        std::vector<std::string> a;
        std::vector<const Expr*> operands;
        for (const Argument& arg : e.args) {
            if (arg.name == "EN" || arg.name == "ENO" || arg.output) continue;
            operands.push_back(arg.value.get());
            a.push_back(value(*arg.value));
        }
        if (b.kind == BuiltinKind::kSplit) return enabled(e, split(b, e, a[0]), "void");
        std::string v = value_type(e.type);
        std::string r = builtin(b, e, operands, a, v);
        return enabled(e, r, v);
    }

    // SPLIT_DATE, ...: the fields into temporaries, then each connected output assigned (as every
    // assignment, skipped while the output's cell is forced).
    std::string split(const Builtin& b, const Expr& e, const std::string& in) {
        std::string s = "[&]() { ";
        std::vector<std::string> fields;
        for (size_t i = 0; i < b.outputs.size(); ++i) {
            fields.push_back(fresh("field"));
            s += "::int64_t " + fields.back() + " = 0; ";
        }
        s += "::plc::st::" + b.runtime + "(" + in;
        for (const std::string& f : fields)
            s += ", " + f;
        s += "); ";
        for (const Argument& arg : e.args) {
            if (!arg.output || !arg.value || arg.name == "ENO") continue;
            size_t k = static_cast<size_t>(std::find(b.outputs.begin(), b.outputs.end(), arg.name) -
                                           b.outputs.begin());
            s += write(place(*arg.value), arg.value->type,
                       "static_cast< " + value_type(arg.value->type) + ">(" + fields[k] + ")",
                       start_of(*arg.value)) +
                 " ";
        }
        return s + "}()";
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
                if (b.op == Op::kDiv || b.op == Op::kMod) {  // DIV and MOD take two operands
                    return operation(b.op, e.type, a[0], a[1],
                                     division_fault(b.op, e.type, *operands[1], e.position));
                }
                return fold(b.op, e.type, a);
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
                return std::string(is_wide(e.type) ? "::plc::st::wconcat(" : "::plc::st::concat(") +
                       join(a) + ")";
            case K::kFixed: {
                std::string args;
                bool wide = false;  // the string functions' WSTRING forms: wleft, ...
                for (size_t i = 0; i < a.size(); ++i) {
                    bool integer = b.operands[i].kind == Operand::kAnyInteger;
                    args += (i == 0 ? "" : ", ") + (integer ? i64(a[i]) : a[i]);
                    wide = wide || is_wide(operands[i]->type);
                }
                if (b.runtime == "time_div") {  // DIV_TIME
                    std::string at = division_fault(*operands[1], e.position);
                    if (!at.empty()) args += ", " + at;
                }
                std::string call =
                    "::plc::st::" + std::string(wide ? "w" : "") + b.runtime + "(" + args + ")";
                return b.generic_result ? "static_cast< " + v + ">(" + call + ")" : call;
            }
            case K::kTrunc:
                return "::plc::st::trunc_to< " + v + ">(" + a[0] + ")";
            case K::kAssertTrue:
            case K::kAssertEq:
            case K::kAssertNear:
            case K::kTestDone:
                return assertion(e);  // (call() writes them itself)
            case K::kConvert:
                return conversion(b.from, b.to, a[0], v);
            case K::kToType: {
                Elem from = canon(operands[0]->type)->elem;
                if (from == b.to) return a[0];
                return conversion(from, b.to, a[0], v);
            }
            case K::kSplit:
                break;  // split()
            case K::kBound: {
                const Type* array = canon(operands[0]->type);
                size_t dim = static_cast<size_t>(operands[1]->int_value) - 1;
                bool low = b.op == Op::kLt;
                if (array->open == 0) {  // known here
                    return int_literal(low ? array->dims[dim].low : array->dims[dim].high,
                                       Elem::kDint);
                }
                return "static_cast< ::IEC_DINT>(" + place(*operands[0]).cpp +
                       (low ? ".low[" : ".high[") + std::to_string(dim) + "])";
            }
        }
        return "0";
    }

    std::string conversion(Elem from, Elem to, const std::string& x, const std::string& v) {
        std::string carried = carried_conversion(from, to, x, v);
        if (!carried.empty()) return carried;
        if (is_text(to)) {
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
        if (is_text(from)) return "::plc::st::from_string< " + v + ">(" + x + ")";
        if (from == Elem::kTime) return "::plc::st::time_to< " + v + ">(" + x + ")";
        if (to == Elem::kTime) return "::plc::st::time_from(" + x + ")";
        if (from == Elem::kDt && to == Elem::kDate) return "::plc::st::date_of(" + x + ")";
        if (from == Elem::kDt && to == Elem::kTod) return "::plc::st::tod_of(" + x + ")";
        if (from == Elem::kDate && to == Elem::kDt) return x;
        return "::plc::st::convert< " + v + ">(" + x + ")";
    }

    // The view of the caller's array `arg` for an ARRAY[*] (of `param`): its own view when it is
    // an ARRAY[*] too, else its first element and its bounds.
    std::string array_view(const Expr& arg, const Type* param) {
        const Type* a = canon(arg.type);
        std::string at = place(arg).cpp;
        if (a->open != 0) return at;
        std::string first = "(" + at + ")", lows, highs;
        for (const Type::Dim& dim : a->dims) {
            first += "[0]";
            lows += (lows.empty() ? "" : ", ") + std::to_string(dim.low);
            highs += (highs.empty() ? "" : ", ") + std::to_string(dim.high);
        }
        return view_type(param) + "{&" + first + ", {" + lows + "}, {" + highs + "}}";
    }

    // The conversions of the types that a base carries: the characters, WSTRING, the long times;
    // empty for the others.
    std::string carried_conversion(Elem from, Elem to, const std::string& x, const std::string& v) {
        using E = Elem;
        auto call = [&](const char* f) { return std::string("::plc::st::") + f + "(" + x + ")"; };
        if (is_text(to)) {
            switch (from) {
                case E::kLtime:
                    return call("ltime_to_string");
                case E::kLdate:
                    return call("ldate_to_string");
                case E::kLtod:
                    return call("ltod_to_string");
                case E::kLdt:
                    return call("ldt_to_string");
                case E::kChar:
                    return call(to == E::kWstring ? "char_to_wstring" : "char_to_string");
                case E::kWchar:
                    return call("wchar_to_wstring");  // its UTF-8, for a STRING too
                case E::kString:
                    return to == E::kWstring ? call("string_to_wstring") : "";
                case E::kWstring:
                    return x;  // its UTF-8 bytes
                default:
                    return "";
            }
        }
        if (from == E::kString && to == E::kChar) return call("string_to_char");
        if (from == E::kWstring && to == E::kWchar) return call("wstring_to_wchar");
        if (from == E::kWchar && to == E::kChar) return call("wchar_to_char");
        if (is_character(from) || is_character(to))
            return "::plc::st::convert< " + v + ">(" + x + ")";
        if (from == E::kLtime) {
            if (to == E::kTime) return call("short_time");
            return "::plc::st::convert< " + v + ">(" + x + ")";  // nanoseconds
        }
        if (to == E::kLtime) {
            if (from == E::kTime) return x;
            return "::plc::st::convert< ::int64_t>(" + x + ")";
        }
        if ((from == E::kLdate && to == E::kDate) || (from == E::kLdt && to == E::kDt)) {
            return call("short_time");  // the record's 32-bit seconds wrap
        }
        if ((from == E::kDate && to == E::kLdate) || (from == E::kDt && to == E::kLdt) ||
            (from == E::kTod && to == E::kLtod) || (from == E::kLtod && to == E::kTod) ||
            (from == E::kLdate && to == E::kLdt))
            return x;
        if (from == E::kLdt && to == E::kLdate) return call("date_of");
        if (from == E::kLdt && to == E::kLtod) return call("tod_of");
        return "";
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

    // A call of `fn`; `result_to` names the object that a result of an array or structure fills.
    std::string function_call(const Expr& e, const PouModel& fn,
                              const std::string& result_to = "") {
        std::vector<std::string> args;
        std::vector<std::string> skips;  // VAR_IN_OUTs whose argument may be a stand-in for NULL
        std::string after;  // outputs that convert on their way to the caller's variable
        std::string before;
        if (aggregate_result(fn)) args.push_back(result_to);
        for (const Variable* p : parameters(fn)) {
            const Argument* given = nullptr;
            for (const Argument& a : e.args) {
                if (a.param == p) given = &a;
            }
            if (p->section == SectionKind::kInput) {
                if (given != nullptr && given->value &&
                    (p->type->is_scalar() || p->type->is_pointer_like())) {
                    args.push_back(
                        to_storage(p->type, value(*given->value), start_of(*given->value)));
                } else if (given != nullptr && given->value &&
                           given->value->kind == ExprKind::kCall) {
                    // An array or structure that a function returns: a temporary it fills.
                    std::string tmp = fresh("result");
                    before += declare(given->value->type, tmp) + "{}; " +
                              function_call(*given->value, *given->value->function, tmp) + "; ";
                    args.push_back(tmp);
                } else if (given != nullptr && given->value) {
                    args.push_back(place(*given->value).cpp);
                } else {
                    Initializer* init = p->init != nullptr ? p->init : default_of(p->type);
                    args.push_back(initial_value(p->type, init));
                }
            } else if (p->section == SectionKind::kOutput) {
                if (given == nullptr || !given->value) {
                    args.push_back("::plc::st::no_ref< " + storage(p->type) + ">()");
                } else if (by_reference(*given->value, p->type)) {
                    args.push_back(reference(*given->value));
                } else {
                    std::string tmp = fresh("out");
                    before += storage(p->type) + " " + tmp + "{}; ";
                    args.push_back("::plc::st::local_ref(" + tmp + ")");
                    after += write(place(*given->value), given->value->type,
                                   "static_cast< " + value_type(given->value->type) + ">(" +
                                       read(Place{PlaceKind::kPlain, tmp}, p->type) + ")",
                                   start_of(*given->value)) +
                             " ";
                }
            } else if (is_open(p->type)) {
                args.push_back(array_view(*given->value, p->type));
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
        std::string ret =
            fn.result_variable != nullptr && !aggregate_result(fn) ? value_type(fn.result) : "void";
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
        if (!after.empty() || !before.empty()) {
            if (ret == "void") {
                c = "[&]() { " + before + c + "; " + after + "}()";
            } else {
                c = "[&]() -> " + ret + " { " + before + "const " + ret + " r = " + c + "; " +
                    after + "return r; }()";
            }
        }
        return enabled(e, c, ret);
    }

    // Whether a function's VAR_OUTPUT of `type` may write the caller's `target` through a
    // reference: the same type without a conversion, the whole variable (not a bit of it), and no
    // subrange of the target's that the output's type does not keep (else it goes through a
    // temporary and the target's own write).
    static bool by_reference(const Expr& target, const Type* type) {
        if (!same_canonical_type(target.type, type) || target.kind == ExprKind::kPartial)
            return false;
        const Type* wanted = target.type->subrange();
        const Type* given = type->subrange();
        return wanted == nullptr ||
               (given != nullptr && given->low >= wanted->low && given->high <= wanted->high);
    }

    // Whether two types are one type once their aliases are resolved: a value passes between them
    // without a conversion.
    static bool same_canonical_type(const Type* a, const Type* b) {
        return a->canonical() == b->canonical();
    }

    // The C++ object that holds the array or structure `e`: its place, or for a call of a function
    // that returns one, a temporary that the call fills (both written here, at `indent`).
    std::string aggregate(int indent, const Expr& e) {
        if (e.kind != ExprKind::kCall) return place(e).cpp;
        std::string tmp = fresh("result");
        line(indent, declare(e.type, tmp) + "{};");
        line(indent, function_call(e, *e.function, tmp) + ";");
        return tmp;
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
            line(indent + 2, "::plc::st::fault_null_dereference(" +
                                 fault_place(e.left->position, FaultKind::kNullDereference) + ");");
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
            if (p.storage == Storage::kInOut) {  // a VAR_IN_OUT, a block given as an input
                if (p.type->is_scalar()) {
                    line(indent + 1, fb + "." + p.name + " = " + reference(*a.value) + ";");
                } else if (is_open(p.type)) {
                    line(indent + 1,
                         fb + "." + p.name + " = " + array_view(*a.value, p.type) + ";");
                } else if (in_outs.count(&a) != 0) {
                    line(indent + 1, fb + "." + p.name + " = &" + in_outs[&a] + ";");
                } else {
                    line(indent + 1, fb + "." + p.name + " = &" + place(*a.value).cpp + ";");
                }
                continue;
            }
            if (p.type->is_scalar() || p.type->is_pointer_like()) {
                line(indent + 1, write(Place{kind_of_place(p.type), fb + "." + p.name, sink},
                                       p.type, value(*a.value), start_of(*a.value)));
            } else {
                copy(indent + 1, fb + "." + p.name, aggregate(indent + 1, *a.value), p.type,
                     start_of(*a.value));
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
            line(indent + 1, write(place(*a.value), a.value->type, v, start_of(*a.value)));
        }
        if (!skip.empty()) line(outer + 1, "}");
        indent = outer;
        if (!target.pointer.empty()) line(indent--, "}");
        line(indent, "}");
    }

    // ---- Tests and coverage (a test build) ----------------------------------------------------

    // The name of the source file of a position, as plc-stc was given it (file 0 is the library).
    std::string source_path(const Position& p) const {
        return p.file >= 1 && p.file < sources_.size() ? sources_.file(p.file).name : "";
    }

    // An assertion's place, a constant argument of its call.
    std::string site(const Position& p) const {
        return "::plc::test::Site{" + cpp_string(source_path(p)) + ", " + std::to_string(p.line) +
               "u, " + std::to_string(p.column) + "u}";
    }

    // ASSERT_TRUE, ASSERT_EQ, ASSERT_NEAR and TEST_DONE (testing/assertions.h): EXPECTED and
    // ACTUAL in the stored form of their common type, given with its type base; two STRINGs as
    // they are (a STRING[n] holds no more than n characters, and the other is not cut to n), a
    // subrange's values unclamped (a value outside it differs from its bound).
    std::string assertion(const Expr& e) {
        const std::vector<Argument>& a = e.args;
        auto stored = [&](const Type* t, const Expr& x) {
            return is_string(t) ? value(x) : to_storage(t, value(x), kWithin);
        };
        switch (e.builtin->kind) {
            case BuiltinKind::kAssertTrue:
                return "::plc::test::assert_true(" + site(e.position) + ", " + value(*a[0].value) +
                       ", " + value(*a[1].value) + ")";
            case BuiltinKind::kAssertEq:
            case BuiltinKind::kAssertNear: {
                const Type* t = a[0].value->type;
                bool near = e.builtin->kind == BuiltinKind::kAssertNear;
                std::string s =
                    std::string(near ? "::plc::test::assert_near< " : "::plc::test::assert_eq< ") +
                    storage(t) + ">(" + site(e.position) + ", " + std::to_string(type_code(t)) +
                    "u, " + stored(t, *a[0].value) + ", " + stored(t, *a[1].value) + ", ";
                if (near) s += stored(t, *a[2].value) + ", ";
                return s + value(*a[near ? 3 : 2].value) + ")";
            }
            default:
                return "::plc::test::done()";
        }
    }

    enum class Cover { kLine, kBranch, kFunction };
    struct Point {
        Cover kind;
        uint32_t file;
        uint32_t line;
        uint32_t decision;
        uint32_t branch;
        std::string name;
    };
    // The outcomes of one IF, CASE or loop, counted when `on`.
    struct Decision {
        bool on = false;
        uint32_t file = 0;
        uint32_t line = 0;
        uint32_t number = 0;
        uint32_t branches = 0;
    };

    // Whether the code being generated is counted: a covered build's POUs but the tests.
    bool covered() const {
        return prog_.coverage && frame_.pou != nullptr && !frame_.pou->library && !frame_.test;
    }
    // The statement that counts a new point.
    std::string counter(Cover kind, const Position& p, const std::string& name = "",
                        uint32_t decision = 0, uint32_t branch = 0) {
        points_.push_back(Point{kind, p.file, p.line, decision, branch, name});
        return "++::app::coverage_counts[" + std::to_string(points_.size() - 1) + "]";
    }
    Decision decision(const Position& p) {
        if (!covered()) return Decision{};
        return Decision{true, p.file, p.line, decisions_[p.file]++, 0};
    }
    std::string branch(Decision& d, const char* name) {
        return counter(Cover::kBranch, Position{d.file, d.line, 0}, name, d.number, d.branches++);
    }
    // A condition of a loop that counts its two outcomes.
    std::string taken(Decision& d, const std::string& condition, const char* when_true,
                      const char* when_false) {
        if (!d.on) return condition;
        std::string yes = branch(d, when_true);
        std::string no = branch(d, when_false);
        return "((" + condition + ") ? (" + yes + ", true) : (" + no + ", false))";
    }

    // The tests of a test build: one instance each, the selected one initialised and run.
    void harness() {
        line(0, "// The tests: one instance each; the selected one is initialised and run.");
        line(0, "namespace {");
        for (size_t i = 0; i < prog_.tests.size(); ++i)
            line(0, prog_.tests[i].pou->name + " test_" + std::to_string(i) + ";");
        line(0, "");
        line(0, "void tests_init() {");
        line(1, "switch (::plc::test::selected()) {");
        for (size_t i = 0; i < prog_.tests.size(); ++i) {
            const TestModel& test = prog_.tests[i];
            std::string instance = "test_" + std::to_string(i);
            line(2, "case " + std::to_string(i) + ":");
            for (size_t k = 0; k < test.pou->externals.size() && k < test.bindings.size(); ++k) {
                line(3, instance + "." + test.pou->externals[k]->name +
                            " = &::app::" + test.bindings[k]->cpp_name + ";");
            }
            line(3, test.pou->name + "_init__(&" + instance + ", ::IEC_BOOL{0});");
            line(3, "break;");
        }
        line(1, "}");
        line(0, "}");
        line(0, "");
        line(0, "void tests_run() {");
        line(1, "if (!::plc::test::running()) return;");
        line(1, "switch (::plc::test::selected()) {");
        for (size_t i = 0; i < prog_.tests.size(); ++i) {
            line(2, "case " + std::to_string(i) + ":");
            line(3, prog_.tests[i].pou->name + "_body__(&test_" + std::to_string(i) + ");");
            line(3, "break;");
        }
        line(1, "}");
        line(1, "::plc::test::end_scan();");
        line(0, "}");
        line(0, "}  // namespace");
        line(0, "");
    }

    void test_list() {
        line(0, "");
        line(0, "namespace {");
        line(0, "constexpr quenbar_test_case test_cases[] = {");
        for (const TestModel& test : prog_.tests) {
            const Position& p = test.pou->position;
            line(1, "{" + cpp_string(test.pou->name) + ", " + cpp_string(source_path(p)) + ", " +
                        std::to_string(p.line) + "u, " + std::to_string(p.column) + "u, " +
                        std::to_string(test.limit_ns) + "LL},");
        }
        line(0, "};");
        line(0, "}  // namespace");
        line(0, "QUENBAR_DEFINE_TEST_LIST(test_cases)");
    }

    void coverage_map() {
        static constexpr const char* kKinds[] = {"QUENBAR_COVERAGE_LINE", "QUENBAR_COVERAGE_BRANCH",
                                                 "QUENBAR_COVERAGE_FUNCTION"};
        line(0, "");
        if (points_.empty()) {
            line(0, "extern \"C\" const quenbar_coverage_map* quenbar_coverage() {");
            line(1, "static const quenbar_coverage_map map = {0, nullptr, 0, nullptr, nullptr};");
            line(1, "return &map;");
            line(0, "}");
            return;
        }
        // The files in the order of their first point.
        std::map<uint32_t, size_t> index;
        std::vector<uint32_t> files;
        for (const Point& p : points_) {
            if (index.emplace(p.file, files.size()).second) files.push_back(p.file);
        }
        line(0, "namespace app {");
        line(0, "uint64_t coverage_counts[" + std::to_string(points_.size()) + "];");
        line(0, "}  // namespace app");
        line(0, "");
        line(0, "namespace {");
        line(0, "constexpr const char* coverage_files[] = {");
        for (uint32_t f : files)
            line(1, cpp_string(source_path(Position{f, 1, 1})) + ",");
        line(0, "};");
        line(0, "constexpr quenbar_coverage_point coverage_points[] = {");
        for (const Point& p : points_) {
            line(1, std::string("{") + kKinds[static_cast<int>(p.kind)] + ", " +
                        std::to_string(index[p.file]) + "u, " + std::to_string(p.line) + "u, " +
                        std::to_string(p.decision) + "u, " + std::to_string(p.branch) + "u, " +
                        (p.name.empty() ? std::string("nullptr") : cpp_string(p.name)) + "},");
        }
        line(0, "};");
        line(0, "}  // namespace");
        line(0, "QUENBAR_DEFINE_COVERAGE(coverage_files, coverage_points, ::app::coverage_counts)");
    }

    // ---- Statements ---------------------------------------------------------------------------

    struct Frame {
        const PouModel* pou;
        bool test = false;  // a test block's body: not counted
    };

    void statements(int indent, const Body& body) {
        for (const StmtPtr& s : body) {
            if (!s) continue;
            if (covered() && s->kind != StmtKind::kEmpty)
                line(indent, counter(Cover::kLine, s->position) + ";");
            statement(indent, *s);
        }
    }

    void return_statement(int indent) {
        const PouModel& pou = *frame_.pou;
        if (pou.kind != PouKind::kFunction && pou.kind != PouKind::kMethod) {
            line(indent, "return;");
            return;
        }
        copy_out(indent, pou);
        if (pou.result_variable != nullptr && !aggregate_result(pou)) {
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
                    line(indent,
                         invoke(object, *target.function,
                                ", " + to_storage(t, value(*assign.value), start_of(*assign.value)),
                                target.position, "void") +
                             ";");
                    return;
                }
                if (t->is_aggregate() && assign.value->kind == ExprKind::kCall) {
                    // The result into a temporary, then copied cell by cell (forced cells kept).
                    line(indent, "{");
                    std::string from = aggregate(indent + 1, *assign.value);
                    copy(indent + 1, place(target).cpp, from, t, start_of(*assign.value));
                    line(indent, "}");
                    return;
                }
                if (t->is_aggregate()) {
                    Place to = place(target);
                    if (to.sink.empty()) {
                        copy(indent, to.cpp, place(*assign.value).cpp, t, start_of(*assign.value));
                        return;
                    }
                    // Into what a reference names: nothing when it is NULL.
                    std::string object = fresh("to");
                    line(indent, "{");
                    line(indent + 1, "auto& " + object + " = " + to.cpp + ";");
                    line(indent + 1, "if (!::plc::st::in_sink(" + object + ", " + to.sink + ")) {");
                    copy(indent + 2, object, place(*assign.value).cpp, t, start_of(*assign.value));
                    line(indent + 1, "}");
                    line(indent, "}");
                    return;
                }
                line(indent,
                     write(place(target), t, value(*assign.value), start_of(*assign.value)));
                return;
            }
            case StmtKind::kCall: {
                const Expr& call = *s.as<CallStmt>().call;
                if (call.function == nullptr && call.builtin == nullptr) {
                    block_call(indent, call);
                } else if (call.function != nullptr && aggregate_result(*call.function)) {
                    line(indent, "{");
                    aggregate(indent + 1, call);
                    line(indent, "}");
                } else {
                    line(indent, "static_cast<void>(" + value(call) + ");");
                }
                return;
            }
            case StmtKind::kIf: {
                const IfStmt& if_stmt = s.as<IfStmt>();
                Decision d = decision(s.position);
                for (size_t i = 0; i < if_stmt.branches.size(); ++i) {
                    line(indent, std::string(i == 0 ? "if (" : "} else if (") +
                                     value(*if_stmt.branches[i].condition) + ") {");
                    if (d.on) line(indent + 1, branch(d, i == 0 ? "THEN" : "ELSIF") + ";");
                    statements(indent + 1, if_stmt.branches[i].body);
                }
                // Covered, the way past every branch counts too, with an ELSE or without.
                if ((if_stmt.has_else && !if_stmt.else_body.empty()) || d.on) {
                    line(indent, "} else {");
                    if (d.on) line(indent + 1, branch(d, "ELSE") + ";");
                    statements(indent + 1, if_stmt.else_body);
                }
                line(indent, "}");
                return;
            }
            case StmtKind::kCase: {
                const CaseStmt& case_stmt = s.as<CaseStmt>();
                Decision d = decision(s.position);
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
                    if (d.on) line(indent + 2, this->branch(d, "CASE") + ";");
                    statements(indent + 2, branch.body);
                }
                if (case_stmt.has_else || d.on) {
                    if (first) {
                        line(indent + 1, "{");
                    } else {
                        line(indent + 1, "} else {");
                    }
                    if (d.on) line(indent + 2, this->branch(d, "ELSE") + ";");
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
                Decision d = decision(s.position);
                line(indent + 1, "for (bool " + go + " = ::plc::st::for_enter< " + v + ">(" +
                                     count + ", " + end + ", " + step + "); " +
                                     taken(d, go, "DO", "END_FOR") + "; " + go +
                                     " = ::plc::st::for_next< " + v + ">(" + count + ", " + end +
                                     ", " + step + ")) {");
                // Between constant bounds (the checker kept them within a subrange) every value
                // lies within.
                bool within = is_literal(*loop.start) && is_literal(*loop.end);
                line(indent + 2,
                     write(control, t, count, within ? kWithin : start_of(*loop.control)));
                statements(indent + 2, loop.body);
                line(indent + 1, "}");
                // Past the end the value lies beyond the last one by design: clamped, no fault.
                line(indent + 1, write(control, t, clamp_to_range(t, count), kWithin));
                line(indent, "}");
                return;
            }
            case StmtKind::kWhile: {
                const WhileStmt& loop = s.as<WhileStmt>();
                Decision d = decision(s.position);
                line(indent,
                     "while (" + taken(d, value(*loop.condition), "DO", "END_WHILE") + ") {");
                statements(indent + 1, loop.body);
                line(indent, "}");
                return;
            }
            case StmtKind::kRepeat: {
                const RepeatStmt& loop = s.as<RepeatStmt>();
                line(indent, "do {");
                statements(indent + 1, loop.body);
                Decision d = decision(loop.condition->position);
                line(indent,
                     "} while (!" + taken(d, value(*loop.condition), "UNTIL", "REPEAT") + ");");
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
        if (covered()) line(1, counter(Cover::kFunction, fn.position, fn.name) + ";");
        for (const auto& v : fn.variables) {
            if (v.get() == fn.result_variable && aggregate_result(fn)) {
                init_place(1, Place{PlaceKind::kAggregate, fn.name}, fn.result, nullptr,
                           "::IEC_BOOL{0}", nullptr);
                continue;
            }
            if (v->storage == Storage::kLocal && v->section != SectionKind::kInput) local(1, *v);
            if (v->storage == Storage::kOutputParam) local(1, *v);
        }
        statements(1, fn.decl->body);
        return_statement(1);
        line(0, "}");
        line(0, "");
    }

    void block(const PouModel& pou) {
        frame_ = Frame{&pou, is_test(pou)};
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
        if (covered()) line(1, counter(Cover::kFunction, pou.position, pou.name) + ";");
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
        if (prog_.test_build) harness();
        line(0, "}  // namespace app");
        line(0, "");
        line(0, "extern \"C\" {");
        line(0, "");
        line(0, "uint64_t common_ticktime__ = " + std::to_string(config.base_tick_ns) + "ULL;");
        line(0, "uint32_t greatest_tick_count__ = " + std::to_string(config.greatest_tick_count) +
                    "u;");
        line(0, "");
        InitBody body;
        if (prog_.test_build) capture(body, [&] { line(1, "::plc::test::begin();"); });
        if (!sinks_.empty()) capture(body, [&] { line(1, "::app::null_init_();"); });
        for (const auto& g : config.globals)
            global_init(body, *g);
        capture(body, [&] {
            for (const ResourceModel& res : config.resources)
                line(1, "::app::" + res.name + "_init__();");
            if (prog_.test_build) line(1, "::app::tests_init();");
        });
        write_init(InitFunction{"void config_init__() {", "", "", "", "", ""}, body);
        line(0, "void config_run__(uint32_t tick) {");
        for (const ResourceModel& res : config.resources)
            line(1, "::app::" + res.name + "_run__(tick);");
        if (prog_.test_build) line(1, "::app::tests_run();");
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
        // The variable list's details: the address of a located variable, the comment of the
        // innermost declaration that holds the entry, its enumeration type.
        const std::string* location;
        const std::string* comment;
        const Type* enumeration;
    };

    // The entries of an object of `type`; `comment` and `location` are those of the declaration
    // that holds it (an array's elements share its comment).
    void leaves(const Type* type, const std::string& cpp, const std::string& path,
                std::vector<Entry>& out, const std::string* comment = nullptr,
                const std::string* location = nullptr) {
        const Type* c = canon(type);
        if (type->is_scalar()) {
            uint32_t capacity = type->is_elem(Elem::kString) ? type->string_capacity() : 126;
            out.push_back({cpp, path, type_code(type), capacity, location, comment,
                           c->kind == Type::kEnum ? c : nullptr});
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
                leaves(c->element, cpp + flat_index(c, at), path + "[" + index + "]", out, comment);
            }
            return;
        }
        if (c->kind == Type::kStruct) {
            for (const Field& f : c->fields)
                leaves(f.type, cpp + "." + f.name, path + "." + f.name, out, &f.comment);
            return;
        }
        if (c->kind == Type::kBlock) {
            for (const PouModel* b : block_line(c->pou)) {  // what it inherits first
                for (const auto& v : b->variables) {
                    if (v->storage != Storage::kMember) continue;
                    leaves(v->type, cpp + "." + v->name, path + "." + v->name, out, &v->comment,
                           &v->location);
                }
            }
        }
    }

    void table(Generated& g) {
        const ConfigModel& config = prog_.config;
        std::vector<Entry> entries;
        // A test module is not debugged and retains nothing: its table is empty
        // (testing/README.md).
        if (!prog_.test_build) {
            entries.reserve(prog_.table_entries);
            for (const auto& v : config.globals)
                leaves(v->type, "::app::" + v->cpp_name, config.name + "." + v->name, entries,
                       &v->comment, &v->location);
            for (const ResourceModel& res : config.resources) {
                for (const auto& v : res.globals)
                    leaves(v->type, "::app::" + v->cpp_name, res.name + "." + v->name, entries,
                           &v->comment, &v->location);
                for (const ProgramInstance& inst : res.programs)
                    leaves(inst.pou->instance_type, "::app::" + inst.cpp_name, inst.path, entries);
            }
        }
        uint64_t bytes = 0;
        g.vars = plc::list_header();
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
            g.vars += plc::format_list_line(static_cast<uint32_t>(number++), e.path, e.code,
                                            base.name, list_details(e));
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
        if (variable_details(entries)) {
            line(0,
                 "PLC_DEFINE_VARIABLE_LIST_WITH_DETAILS(plc::variable_list, "
                 "plc::variable_details)");
        } else {
            line(0, "PLC_DEFINE_VARIABLE_LIST(plc::variable_list)");
        }
        if (!capacities.empty()) line(0, "PLC_DEFINE_STRING_CAPACITIES(plc::string_capacity_list)");
        process_image(entries);
        if (prog_.python_instances > 0) {
            line(0, "");
            line(0, "PLC_DEFINE_PYTHON_EVAL_SLOTS(" + std::to_string(prog_.python_instances) + ")");
        }
    }

    // ---- The variable list's details and the process image --------------------------------------

    static plc::VariableDetails list_details(const Entry& e) {
        plc::VariableDetails details;
        if (e.location != nullptr) details.address = *e.location;
        if (e.comment != nullptr) details.comment = *e.comment;
        if (e.enumeration != nullptr) {
            auto enumeration = std::make_shared<plc::Enumeration>();
            enumeration->name = e.enumeration->name;
            enumeration->values = e.enumeration->values;
            details.enumeration = std::move(enumeration);
        }
        return details;
    }

    static std::string int64_literal(int64_t v) {
        if (v == INT64_MIN) return "(-9223372036854775807LL - 1)";
        return std::to_string(v) + "LL";
    }

    // The records of quenbar_variable_details, in namespace plc, for the entries that have any
    // (each text and enumeration written once); false when none has.
    bool variable_details(const std::vector<Entry>& entries) {
        std::map<std::string, std::string> texts;
        std::map<const Type*, std::string> enumerations;
        std::vector<std::string> records;
        auto text = [&](const std::string* value) -> std::string {
            if (value == nullptr || value->empty()) return "nullptr";
            auto [it, added] = texts.emplace(*value, "detail_text_" + std::to_string(texts.size()));
            if (added) line(0, "constexpr char " + it->second + "[] = " + cpp_string(*value) + ";");
            return it->second;
        };
        auto enumeration = [&](const Type* t) -> std::string {
            if (t == nullptr) return "nullptr";
            auto [it, added] =
                enumerations.emplace(t, "enumeration_" + std::to_string(enumerations.size()));
            if (added) {
                std::string values = "nullptr";
                if (!t->values.empty()) {
                    values = it->second + "_values";
                    line(0, "constexpr quenbar_enum_value " + values + "[] = {");
                    for (const auto& [name, value] : t->values)
                        line(1, "{" + cpp_string(name) + ", " + int64_literal(value) + "},");
                    line(0, "};");
                }
                line(0, "constexpr quenbar_enumeration " + it->second + " = {" +
                            cpp_string(t->name) + ", " + std::to_string(t->values.size()) + "u, " +
                            values + "};");
            }
            return "&" + it->second;
        };
        for (size_t at = 0; at < entries.size(); ++at) {
            const Entry& e = entries[at];
            bool located = e.location != nullptr && !e.location->empty();
            bool commented = e.comment != nullptr && !e.comment->empty();
            if (!located && !commented && e.enumeration == nullptr) continue;
            std::string address = text(e.location);  // in this order: the file is the same
            std::string comment = text(e.comment);   // with every compiler
            std::string type = enumeration(e.enumeration);
            records.push_back("{" + std::to_string(at) + "u, " + address + ", " + comment + ", " +
                              type + "},");
        }
        if (records.empty()) return false;
        line(0, "namespace plc {");
        line(0, "constexpr quenbar_variable_detail variable_details[] = {");
        for (const std::string& record : records)
            line(1, record);
        line(0, "};");
        line(0, "}  // namespace plc");
        return true;
    }

    // The located variables' table and the images (io/README.md): those of %I first, then %Q,
    // then %M, each area's in table order.
    void process_image(const std::vector<Entry>& entries) {
        std::vector<std::string> rows[plc::io::kAreaCount];
        for (const Entry& e : entries) {
            if (e.location == nullptr || e.location->empty()) continue;
            plc::io::Parsed parsed = plc::io::parse_address(*e.location);
            auto area = static_cast<uint32_t>(parsed.address->area);
            rows[area].push_back("{&" + e.cpp + ", " + std::to_string(e.code) +
                                 ", ::plc::io::at(\"" + *e.location + "\")},");
        }
        if (rows[0].empty() && rows[1].empty() && rows[2].empty()) return;
        line(0, "");
        line(0, "namespace {");
        line(0, "constexpr ::plc::io::Located located_variables[] = {");
        for (const auto& area : rows) {
            for (const std::string& row : area)
                line(1, row);
        }
        line(0, "};");
        line(0, "}  // namespace");
        line(0, "");
        line(0, "PLC_DEFINE_PROCESS_IMAGE(located_variables, " +
                    std::to_string(prog_.image_bytes[0]) + "u, " +
                    std::to_string(prog_.image_bytes[1]) + "u, " +
                    std::to_string(prog_.image_bytes[2]) + "u)");
    }

    // ---- Run-time faults ----------------------------------------------------------------------
    // The program's fault table (application/faults.h): one entry per operation in the source that
    // can fault, numbered as the generated code passes them to the hooks.

    enum class FaultKind { kDivisionByZero, kIndexOutOfRange, kNullDereference, kSubrange };

    static const char* fault_kind_constant(FaultKind kind) {
        switch (kind) {
            case FaultKind::kDivisionByZero:
                return "QUENBAR_FAULT_DIVISION_BY_ZERO";
            case FaultKind::kIndexOutOfRange:
                return "QUENBAR_FAULT_INDEX_OUT_OF_RANGE";
            case FaultKind::kNullDereference:
                return "QUENBAR_FAULT_NULL_DEREFERENCE";
            case FaultKind::kSubrange:
                return "QUENBAR_FAULT_SUBRANGE";
        }
        return "QUENBAR_FAULT_KINDS";
    }

    struct FaultEntry {
        Position position;
        FaultKind kind;
    };

    // The number of the table's entry for an operation of `kind` at `position` (added on first use:
    // an operation whose code is generated twice is still one place), as the C++ constant that
    // the hook of its kind takes.
    std::string fault_place(Position position, FaultKind kind) {
        auto key = std::make_tuple(position.file, position.line, position.column, kind);
        auto [it, added] = fault_numbers_.try_emplace(key, fault_entries_.size());
        if (added) fault_entries_.push_back({position, kind});
        return std::to_string(it->second) + "u";
    }

    // After the variable table; none without an entry (the runtime's default is an empty table).
    void fault_table() {
        if (fault_entries_.empty()) return;
        line(0, "");
        line(0, "namespace plc {");
        line(0, "");
        line(0, "constexpr quenbar_fault_place fault_place_list[] = {");
        for (const FaultEntry& f : fault_entries_) {
            line(1, "{" + cpp_string(file_name(f.position.file)) + ", " +
                        std::to_string(f.position.line) + "u, " +
                        std::to_string(f.position.column) + "u, " + fault_kind_constant(f.kind) +
                        "},");
        }
        line(0, "};");
        line(0, "fault_counter fault_counter_list[" + std::to_string(fault_entries_.size()) + "];");
        line(0, "");
        line(0, "}  // namespace plc");
        line(0, "");
        line(0, "PLC_DEFINE_FAULT_PLACES(plc::fault_place_list, plc::fault_counter_list)");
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

    bool is_test(const PouModel& pou) const {
        for (const TestModel& test : prog_.tests) {
            if (test.pou == &pou) return true;
        }
        return false;
    }

    const Program& prog_;
    const Sources& sources_;
    std::vector<FaultEntry> fault_entries_;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, FaultKind>, size_t> fault_numbers_;
    std::map<const Type*, std::string> sinks_;           // the stand-ins for NULL, by type
    std::map<const Expr*, std::string> deref_override_;  // address_of's dereference
    std::string out_;
    int temp_ = 0;
    Frame frame_{nullptr};
    std::vector<Point> points_;               // a covered build's counters, in order
    std::map<uint32_t, uint32_t> decisions_;  // decisions numbered so far, by file
};

}  // namespace

Generated generate(const Program& program, const Sources& sources) {
    return Generator(program, sources).run();
}

}  // namespace stc
