// The checker's global variable lists: VAR_GLOBAL outside a CONFIGURATION, as the common tools'
// users write them. A file's VAR_GLOBAL sections make one list, named after the file (GVL.st:
// GVL); its variables are globals of RES0 when the sources have no CONFIGURATION, and of the
// configuration when they have one. A POU names them with or without VAR_EXTERNAL, and as
// LIST.NAME; {attribute 'qualified_only'} before a section of the list allows only LIST.NAME. A
// POU's own variable of the same name hides a global (its VAR_EXTERNAL is that global).
#include "compiler/checker_internal.h"

namespace stc {

// Turns the global variable lists into checked variables and resolves names against them.
// Declaring a list puts its variables in list_globals_ and an index by bare name in lists_;
// declare_configuration_globals then moves the variables into the program's model, so it has to
// run second. The lookups by bare name, by LIST.NAME and for VAR_EXTERNAL all read lists_, whose
// pointers stay good because the move passes on ownership and leaves each Variable where it is.
// Initializers of block instances are set aside in deferred_inits_ until the POUs' inputs are
// declared.
void Checker::declare_global_lists() {
    auto& configs = prog_.unit.configs;
    std::string owner = configs.empty() ? "RES0" : configs[0]->name;
    std::map<std::string, Position> list_names;
    for (auto& decl : prog_.unit.global_lists) {
        ListModel model;
        model.decl = decl.get();
        for (const VarSection& section : decl->sections) {
            // One marked section makes the whole list qualified only, its unmarked sections
            // included.
            if (has_attribute(section.pragmas, "qualified_only")) model.qualified_only = true;
        }
        if (!decl->name.empty()) {
            auto [at, fresh] = list_names.emplace(decl->name, decl->position);
            if (!fresh) {
                error(decl->position, Diag::kListDeclaredTwice, decl->name);
                note(at->second, Diag::kFirstDeclaredHere);
                // A second list of the same name is dropped whole: none of its variables are
                // declared, so a list name matches at most one entry of lists_.
                continue;
            }
        } else if (model.qualified_only) {
            error(decl->position, Diag::kQualifiedListWithoutName);
        }
        lists_.push_back(model);
        // The reference holds through the loops below, as lists_ grows only once per list.
        ListModel& list = lists_.back();
        std::string prefix = decl->name.empty() ? "" : decl->name + ".";
        for (const VarSection& section : decl->sections) {
            for (const VarDecl& vd : section.decls) {
                const Type* type = resolve_type_expr(*vd.type, true);
                if (vd.init) check_global_initializer(*vd.init, type);
                std::vector<Variable*> declared;
                for (const DeclName& n : vd.names) {
                    // Named by its list in the variable table (RES0.GVL.X) and in C++
                    // (RES0__GVL__X).
                    DeclName qualified{n.position, prefix + n.name};
                    // With no CONFIGURATION, X in GVL.st is declared as GVL.X, gets the C++ name
                    // RES0__GVL__X and is filed in members under plain X. The prefix lets two
                    // named lists each have an X; in a list without a name it is just X and
                    // RES0__X.
                    Variable* v = declare_global(list_globals_, configuration_names_, section, vd,
                                                 qualified, type, owner);
                    if (v == nullptr) continue;
                    v->cpp_name =
                        owner + "__" + (decl->name.empty() ? "" : decl->name + "__") + n.name;
                    list.members[n.name] = v;
                    declared.push_back(v);
                }
                // A list's VAR_GLOBAL is a VAR_GLOBAL: its variables may be located.
                if (!vd.location.empty()) locate(vd, declared);
            }
        }
    }
}

// Gives the list globals their final owner. They go in before the configuration's own globals, and
// both are declared against configuration_names_, so the two groups share one set of names.
// Without a CONFIGURATION, RES0 is made only if there is a list global to hold.
void Checker::declare_configuration_globals() {
    ConfigModel& config = prog_.config;
    auto& configs = prog_.unit.configs;
    if (configs.empty()) {
        if (list_globals_.empty()) return;
        config.resources.emplace_back();
        config.resources.back().name = "RES0";
        for (auto& g : list_globals_)
            config.resources.back().globals.push_back(std::move(g));
        list_globals_.clear();
        return;
    }
    const ConfigDecl& decl = *configs[0];
    for (auto& g : list_globals_)
        config.globals.push_back(std::move(g));
    list_globals_.clear();
    declare_globals(decl.globals, config.globals, configuration_names_, decl.name);
    for (const ResourceDecl& rd : decl.resources) {
        config.resources.emplace_back();
        ResourceModel& res = config.resources.back();
        res.position = rd.position;
        res.name = rd.name;
        // A fresh map for each resource, so two resources may each declare a global of the same
        // name.
        std::map<std::string, Position> names;
        declare_globals(rd.globals, res.globals, names, res.name);
    }
}

// Finds a global by its bare name, passing over qualified-only lists. If several lists have the
// name, it reports them all and still returns the first one's variable, so a result that isn't
// null doesn't mean the name was unambiguous.
Variable* Checker::find_list_global(const std::string& name, Position where) {
    std::vector<const ListModel*> found;
    for (const ListModel& list : lists_) {
        if (!list.qualified_only && list.members.count(name) != 0) found.push_back(&list);
    }
    if (found.empty()) return nullptr;
    if (found.size() > 1) {
        std::string names;
        for (const ListModel* list : found) {
            names +=
                (names.empty() ? "" : ", ") +
                (list->decl->name.empty() ? std::string("one without a name") : list->decl->name);
        }
        error(where, Diag::kAmbiguousGlobal, name, names);
    }
    return found[0]->members.at(name);
}

// Arrays are unwrapped to their element type first, so an ARRAY OF ARRAY of a block is deferred
// just like a single instance. The deferred entry keeps the full type and a pointer to the
// initializer, which must stay in place until check_deferred_initializers runs.
void Checker::check_global_initializer(Initializer& init, const Type* type) {
    const Type* t = is_error(type) ? nullptr : type->canonical();
    while (t != nullptr && t->kind == Type::kArray)
        t = t->element->canonical();
    if (t != nullptr && t->kind == Type::kBlock) {
        deferred_inits_.emplace_back(&init, type);  // its inputs are declared with the POUs
        return;
    }
    check_initializer(init, type);
}

void Checker::check_deferred_initializers() {
    for (auto [init, type] : deferred_inits_)
        check_initializer(*init, type);
    deferred_inits_.clear();
}

// A variable that find_variable knows by this name wins over the list, so GVL.X is then a member
// access on that variable.
bool Checker::names_list(const Expr& e) {
    if (e.kind != ExprKind::kName || find_variable(e.text) != nullptr) return false;
    for (const ListModel& list : lists_) {
        if (list.decl != nullptr && !list.decl->name.empty() && list.decl->name == e.text)
            return true;
    }
    return false;
}

bool Checker::is_list_global(const std::string& name) const {
    for (const ListModel& list : lists_) {
        if (!list.qualified_only && list.members.count(name) != 0) return true;
    }
    return false;
}

// Reports global block instances, also inside arrays, whose POU has a VAR_EXTERNAL; the message
// names only the first external. It reads the configuration and its resources, so the list globals
// must have been moved there already.
void Checker::check_global_instances() {
    auto check = [&](const Variable& g) {
        if (is_error(g.type)) return;
        const Type* t = g.type->canonical();
        while (t->kind == Type::kArray)
            t = t->element->canonical();
        if (t->kind == Type::kBlock && !t->pou->externals.empty()) {
            error(g.position, Diag::kGlobalInstanceWithExternals, g.name, t->pou->name,
                  t->pou->externals[0]->name);
        }
    };
    for (auto& g : prog_.config.globals)
        check(*g);
    for (ResourceModel& res : prog_.config.resources) {
        for (auto& g : res.globals)
            check(*g);
    }
}

// Null has two meanings, told apart by is_list: false means no list has that name and nothing was
// reported, true means the list lacks the variable and the error is already out. Qualified-only
// lists are searched too.
Variable* Checker::find_qualified_global(const std::string& list, const std::string& name,
                                         Position where, bool& is_list) {
    is_list = false;
    for (const ListModel& model : lists_) {
        if (model.decl->name.empty() || model.decl->name != list) continue;
        is_list = true;
        auto it = model.members.find(name);
        if (it != model.members.end()) return it->second;
        error(where, Diag::kNoSuchGlobal, list, name);
        return nullptr;
    }
    return nullptr;
}

const Variable* Checker::unique_global(const std::string& name) {
    // A set, because a global of a list without a name turns up twice, in the model and in lists_,
    // and must count once. Those of a named list are stored as GVL.X, so plain X finds them only
    // through lists_.
    std::set<const Variable*> found;
    for (auto& g : prog_.config.globals) {
        if (g->name == name) found.insert(g.get());
    }
    for (ResourceModel& res : prog_.config.resources) {
        for (auto& g : res.globals) {
            if (g->name == name) found.insert(g.get());
        }
    }
    for (const ListModel& list : lists_) {
        auto it = list.members.find(name);
        if (!list.qualified_only && it != list.members.end()) found.insert(it->second);
    }
    return found.size() == 1 ? *found.begin() : nullptr;
}

// False means no list offers the name and external is left untouched. After a type or constant
// mismatch is reported, the binding is still made and the result is true.
bool Checker::bind_to_list(Variable& external) {
    Variable* global = find_list_global(external.name, external.position);
    if (global == nullptr) return false;
    if (!is_error(global->type) && !is_error(external.type) &&
        !same_type(global->type, external.type)) {
        error(external.position, Diag::kExternalType, external.name, external.type->name,
              global->type->name);
    } else if (global->constant && !external.constant) {
        error(external.position, Diag::kExternalConstant, external.name);
    }
    // The global itself, as a POU reaches it without VAR_EXTERNAL.
    external.storage = Storage::kGlobal;
    external.cpp_name = global->cpp_name;
    external.init = global->init;
    return true;
}

}  // namespace stc
