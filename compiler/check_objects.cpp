// The checker's objects: interfaces, methods and properties, EXTENDS and IMPLEMENTS, ABSTRACT and
// FINAL, THIS and SUPER, and the calls of methods.
//
// A block's line of EXTENDS is declared base first: the block's scope, inputs, outputs and
// in-outs begin with its base's, and its method and property tables with its base's entries,
// which its own methods of the same name override. An interface's tables hold its own methods and
// properties and those of the interfaces it extends.
#include "compiler/checker_internal.h"

namespace stc {

namespace {

const char* access_name(Access a) {
    switch (a) {
        case Access::kPublic:
            return "PUBLIC";
        case Access::kPrivate:
            return "PRIVATE";
        case Access::kProtected:
            return "PROTECTED";
        case Access::kInternal:
            return "INTERNAL";
    }
    return "PUBLIC";
}

const char* pou_kind_name(PouKind k) {
    switch (k) {
        case PouKind::kProgram:
            return "a PROGRAM";
        case PouKind::kFunction:
            return "a FUNCTION";
        default:
            return "a FUNCTION_BLOCK";
    }
}

// How diagnostics name a method: BLOCK.METHOD.
std::string method_name(const PouModel& m) {
    // The owning block is asked first, then the interface. A model with neither gives its bare
    // name, so a method RUN of block MOTOR reads MOTOR.RUN and an unowned one reads RUN.
    std::string owner = m.owner_block != nullptr       ? m.owner_block->name
                        : m.owner_interface != nullptr ? m.owner_interface->name
                                                       : "";
    return owner.empty() ? m.name : owner + "." + m.name;
}

}  // namespace

// ---- Collection -------------------------------------------------------------------------------

void Checker::collect_interfaces() {
    // Each refusal leaves the declaration out of prog_.interfaces and interface_by_name, so later
    // steps treat the name as no interface. A declaration with an empty name is dropped without a
    // message.
    for (auto& decl : prog_.unit.interfaces) {
        if (decl->name.empty()) continue;
        Elem e;
        if (elementary_by_name(decl->name, e) || type_decls_.count(decl->name) != 0) {
            error(decl->position, Diag::kPouNamedLikeType, decl->name);
            continue;
        }
        // The first declaration keeps the name. A later one gets the error, with a note pointing
        // back at the first, and no model is made for it.
        auto known = prog_.interface_by_name.find(decl->name);
        if (known != prog_.interface_by_name.end()) {
            error(decl->position, Diag::kDeclaredTwice, decl->name);
            note(known->second->position, Diag::kFirstDeclaredHere);
            continue;
        }
        if (find_builtin(decl->name) != nullptr) {
            error(decl->position, Diag::kPouNamedLikeBuiltin, decl->name);
            continue;
        }
        if (reserved(decl->name)) {
            error(decl->position, Diag::kReservedName, decl->name);
            continue;
        }
        // The model and its type point at each other, and interface_by_name keeps a raw pointer.
        // These stay valid after the move into prog_.interfaces, because moving the unique_ptr
        // leaves the model where it is on the heap.
        auto iface = std::make_unique<InterfaceModel>();
        iface->decl = decl.get();
        iface->name = decl->name;
        iface->position = decl->position;
        Type* t = new_type(Type::kInterface, decl->name);
        t->iface = iface.get();
        iface->type = t;
        prog_.interface_by_name[iface->name] = iface.get();
        prog_.interfaces.push_back(std::move(iface));
    }
}

// Walks the models rather than the syntax tree, so it has to run after collect_interfaces has
// filled prog_.interfaces. Each call passes either a block or an interface and null for the other;
// collect_member_decls tells the two cases apart by that.
void Checker::collect_members() {
    for (auto& pou : prog_.pous)
        collect_member_decls(*pou->decl, pou.get(), nullptr);
    for (auto& iface : prog_.interfaces)
        collect_member_decls(*iface->decl, nullptr, iface.get());
}

// Turns the methods and properties of one declaration into models owned by the block or interface.
// Clashes with inherited members or with variables are left to the table builders, which run when
// heritage and scopes are known.
void Checker::collect_member_decls(const PouDecl& decl, PouModel* block, InterfaceModel* iface) {
    if (decl.methods.empty() && decl.properties.empty()) return;
    // One error stands for all the members, placed at the first method or, without methods, at the
    // first property. The return above guarantees that one of the two lists has an entry, so
    // properties[0] exists when methods is empty.
    if (block != nullptr && block->kind != PouKind::kFunctionBlock) {
        Position at =
            !decl.methods.empty() ? decl.methods[0]->position : decl.properties[0].position;
        error(at, Diag::kMembersNotHere, pou_kind_name(block->kind));
        return;
    }
    // Methods and properties share this map, so a method and a property of the same name in one
    // declaration clash. The first keeps the name; as methods are claimed first, the property is
    // the one refused.
    std::map<std::string, Position> names;
    auto claim = [&](const std::string& name, Position at) {
        auto [it, added] = names.emplace(name, at);
        if (added) return true;
        error(at, Diag::kDeclaredTwice, name);
        note(it->second, Diag::kFirstDeclaredHere);
        return false;
    };
    // The owner's list holds the model, while prog_.methods gets a plain pointer to it.
    // declare_members reaches every method and accessor through that second list, so a model left
    // out of it would never have its parameters and result declared.
    auto make = [&](const PouDecl& m) {
        auto model = std::make_unique<PouModel>();
        model->decl = &m;
        model->kind = PouKind::kMethod;
        model->name = m.name;
        model->position = m.position;
        model->owner_block = block;
        model->owner_interface = iface;
        model->access = m.access;
        model->abstract = m.abstract;
        model->final = m.final;
        PouModel* p = model.get();
        (block != nullptr ? block->methods : iface->methods).push_back(std::move(model));
        prog_.methods.push_back(p);
        return p;
    };
    for (const auto& m : decl.methods) {
        if (m->name.empty() || !claim(m->name, m->position)) continue;
        if (reserved(m->name)) {
            error(m->position, Diag::kReservedName, m->name);
            continue;
        }
        make(*m);
    }
    for (const PropertyDecl& pd : decl.properties) {
        if (pd.name.empty() || !claim(pd.name, pd.position)) continue;
        // From here on a property has at least one accessor. build_tables relies on this when it
        // names an inherited property by its getter, or by its setter if there is no getter.
        if (!pd.getter && !pd.setter) {
            error(pd.position, Diag::kPropertyWithoutAccessor, pd.name);
            continue;
        }
        auto property = std::make_unique<PropertyModel>();
        property->decl = &pd;
        property->position = pd.position;
        property->name = pd.name;
        property->owner_block = block;
        property->owner_interface = iface;
        property->access = pd.access;
        // A getter or setter becomes a method model like any other, marked by its property
        // pointer. The table builders see that mark and keep accessors out of the method tables,
        // so they are reached through their property and not by a method call.
        for (const PouDecl* accessor : {pd.getter.get(), pd.setter.get()}) {
            if (accessor == nullptr) continue;
            PouModel* m = make(*accessor);
            m->property = property.get();
            // The flag records which side the accessor is on; build_tables uses it to compare a
            // setter with the inherited setter and a getter with the inherited getter.
            m->setter = accessor == pd.setter.get();
            (m->setter ? property->setter : property->getter) = m;
        }
        (block != nullptr ? block->properties : iface->properties).push_back(std::move(property));
    }
}

// ---- EXTENDS and IMPLEMENTS -------------------------------------------------------------------

std::vector<PouModel*> Checker::resolve_heritage() {
    // The steps depend on each other: bases are linked by name, bad lines are cut, the base-first
    // order is made from what remains, interface closures are computed, and last each block
    // collects its interfaces from its base and its own list.
    for (auto& pou : prog_.pous) {
        const PouDecl& d = *pou->decl;
        bool fb = pou->kind == PouKind::kFunctionBlock;
        if (!fb && (!d.extends.empty() || !d.implements.empty() || d.abstract || d.final)) {
            error(d.position, Diag::kHeritageNotHere, pou_kind_name(pou->kind));
            continue;
        }
        pou->abstract = d.abstract;
        pou->final = d.final;
        // Both flags stay set after this error, and the block goes on through the remaining
        // checks.
        if (d.abstract && d.final) error(d.position, Diag::kAbstractAndFinal, pou->name);
        if (d.override || d.access == Access::kPrivate || d.access == Access::kProtected) {
            error(d.position, Diag::kBlockModifier);
        }
        // With several bases the error sits on the second name, and the first is still tried as
        // the base. Whenever that name is refused, base stays null and the block is handled as one
        // without EXTENDS.
        if (!d.extends.empty()) {
            if (d.extends.size() > 1) error(d.extends[1].position, Diag::kOneBase);
            const DeclName& b = d.extends[0];
            auto it = prog_.pou_by_name.find(b.name);
            if (it == prog_.pou_by_name.end() || it->second->kind != PouKind::kFunctionBlock ||
                it->second->library) {
                error(b.position, Diag::kExtendsNonBlock, b.name);
            } else if (it->second->final) {
                error(b.position, Diag::kExtendsFinal, b.name);
            } else {
                pou->base = it->second;
            }
        }
        // An interface named twice is entered once. Only the names written on this block count
        // here; one that also comes from the base is no error and is merged further down.
        for (const DeclName& n : d.implements) {
            auto it = prog_.interface_by_name.find(n.name);
            if (it == prog_.interface_by_name.end()) {
                error(n.position, Diag::kNotAnInterface, n.name);
            } else if (std::find(pou->interfaces.begin(), pou->interfaces.end(), it->second) !=
                       pou->interfaces.end()) {
                error(n.position, Diag::kImplementsTwice, n.name);
            } else {
                pou->interfaces.push_back(it->second);
            }
        }
    }
    // A line of EXTENDS that comes back to its start, or longer than the generated code nests:
    // the block is declared as if it extended nothing.
    std::vector<PouModel*> cut;
    // Counts the bases above each block. A line of exactly kMaxHeritageDepth bases passes and one
    // more fails. The limit also ends the walk for a block that extends into a cycle it is not
    // part of: it never meets itself, so it is reported as too deep.
    for (auto& pou : prog_.pous) {
        const PouModel* b = pou->base;
        size_t steps = 0;
        while (b != nullptr && b != pou.get() && steps <= kMaxHeritageDepth) {
            b = b->base;
            ++steps;
        }
        if (b == pou.get()) {
            error(pou->decl->extends[0].position, Diag::kExtendsItself, pou->name);
            cut.push_back(pou.get());
        } else if (steps > kMaxHeritageDepth) {
            error(pou->decl->extends[0].position, Diag::kHeritageTooDeep, kMaxHeritageDepth);
            cut.push_back(pou.get());
        }
    }
    // The cuts wait until every block has been walked. If A and B extend each other and A were cut
    // at once, B's walk would end at A and pass, so the outcome would depend on source order. This
    // way both are reported and both lose their base.
    for (PouModel* pou : cut)
        pou->base = nullptr;
    // Source order, but each block after its base (the lines are at most kMaxHeritageDepth long).
    std::vector<PouModel*> order;
    std::set<const PouModel*> placed;
    for (auto& pou : prog_.pous) {
        // The derived lists are filled after the cut, so they form trees without cycles.
        // add_method_calls and add_body_calls walk them with no record of visited blocks and would
        // not end otherwise.
        if (pou->base != nullptr) pou->base->derived.push_back(pou.get());
        std::vector<PouModel*> line;
        // Climbs to the first block already placed, whose own bases were placed before it, then
        // the line is appended in reverse. For C extends B extends A, declared in the order C, B,
        // A, the first round places A, B, C and the next two add nothing.
        for (PouModel* b = pou.get(); b != nullptr && placed.count(b) == 0; b = b->base)
            line.push_back(b);
        for (auto it = line.rbegin(); it != line.rend(); ++it) {
            placed.insert(*it);
            order.push_back(*it);
        }
    }
    // Interfaces: their bases, the closure of the bases, and the blocks' interfaces with theirs.
    for (auto& iface : prog_.interfaces) {
        // Links the direct bases. An interface that names itself is refused here; longer cycles
        // need all the links in place and are found by the next loop.
        for (const DeclName& n : iface->decl->extends) {
            auto it = prog_.interface_by_name.find(n.name);
            if (it == prog_.interface_by_name.end()) {
                error(n.position, Diag::kNotAnInterface, n.name);
            } else if (it->second == iface.get()) {
                error(n.position, Diag::kExtendsItself, iface->name);
            } else {
                iface->bases.push_back(it->second);
            }
        }
        if (!iface->decl->implements.empty()) {
            error(iface->decl->implements[0].position, Diag::kInterfaceImplements);
        }
    }
    // Walks each interface's bases with a stack, keeping the distance d from the start: 1 for a
    // direct base, 2 for a base of that. The bases reached, without repeats, become all_bases.
    for (auto& iface : prog_.interfaces) {
        std::set<InterfaceModel*> seen;
        std::vector<std::pair<InterfaceModel*, size_t>> todo;
        for (InterfaceModel* b : iface->bases)
            todo.emplace_back(b, 1);
        bool cycle = false, deep = false;
        while (!todo.empty()) {
            auto [i, d] = todo.back();
            todo.pop_back();
            cycle = cycle || i == iface.get();
            deep = deep || d > kMaxHeritageDepth;
            // The start itself and anything beyond the limit are not entered or followed. The seen
            // set makes a base shared by two paths appear once, and it ends the walk when the
            // bases contain a cycle that does not pass through the start.
            if (i == iface.get() || d > kMaxHeritageDepth || !seen.insert(i).second) continue;
            iface->all_bases.push_back(i);
            for (InterfaceModel* b : i->bases)
                todo.emplace_back(b, d + 1);
        }
        if (cycle || deep) {
            if (cycle) {
                error(iface->position, Diag::kExtendsItself, iface->name);
            } else {
                error(iface->position, Diag::kHeritageTooDeep, kMaxHeritageDepth);
            }
            iface->bases.clear();
            iface->all_bases.clear();
        }
    }
    for (PouModel* pou : order) {
        std::vector<InterfaceModel*>& all = pou->all_interfaces;
        if (pou->base != nullptr) all = pou->base->all_interfaces;
        auto add = [&](InterfaceModel* i) {
            if (std::find(all.begin(), all.end(), i) == all.end()) all.push_back(i);
        };
        for (InterfaceModel* i : pou->interfaces) {
            add(i);
            for (InterfaceModel* b : i->all_bases)
                add(b);
        }
    }
    return order;
}

// Needs a base whose own declaration is finished. The scope entries are shared pointers to the
// same variables, not new ones. The lists are assigned, not appended, so this must come before the
// block adds its own parameters or those would be lost.
void Checker::inherit(PouModel& pou) {
    const PouModel& b = *pou.base;
    for (const auto& [name, v] : b.scope) {
        if (v->storage != Storage::kLocal) pou.scope.emplace(name, v);  // a VAR_TEMP is its body's
    }
    pou.inputs = b.inputs;
    pou.outputs = b.outputs;
    pou.in_outs = b.in_outs;
    pou.externals = b.externals;
}

void Checker::declare_members() {
    auto properties = [&](std::vector<std::unique_ptr<PropertyModel>>& list) {
        for (auto& p : list) {
            // pou_ is cleared for each property, so its type is resolved with no current POU.
            pou_ = nullptr;
            const Type* t = p->decl->type ? resolve_type_expr(*p->decl->type, false) : error_;
            // A property without a type starts as error_ and so skips this check, which is why
            // decl->type can be read for the position. A refused type becomes error_, which later
            // comparisons accept without further messages.
            if (!is_error(t) && !t->is_scalar() && !t->is_pointer_like()) {
                error(p->decl->type->position, Diag::kPropertyType);
                t = error_;
            }
            refuse_reference(t, p->position);
            p->type = t;
        }
    };
    for (auto& pou : prog_.pous)
        properties(pou->properties);
    for (auto& iface : prog_.interfaces)
        properties(iface->properties);
    // Covers the methods and accessors of blocks and interfaces alike, since make put each of them
    // in this list.
    for (PouModel* m : prog_.methods)
        declare_pou(*m);
    // Leaves no current POU behind: current_block and the functions that record calls read null as
    // being outside any code.
    pou_ = nullptr;
}

// ---- Tables -----------------------------------------------------------------------------------

bool Checker::same_signature(const PouModel& a, const PouModel& b) {
    // An absent result matches only another absent result. An error type matches any type that is
    // present, so a type already reported does not cause a second message about the signature.
    auto same = [&](const Type* x, const Type* y) {
        if (x == nullptr || y == nullptr) return x == y;
        return is_error(x) || is_error(y) || same_type(x, y);
    };
    if (!same(a.result, b.result)) return false;
    // operator[] creates an empty list for a method that has none, so it then compares as having
    // no parameters.
    const std::vector<Variable*>& pa = params_in_order_[&a];
    const std::vector<Variable*>& pb = params_in_order_[&b];
    if (pa.size() != pb.size()) return false;
    // Parameters are compared in order by name, section and type. (A: INT; B: INT) and (B: INT; A:
    // INT) therefore differ, although the types agree position by position.
    for (size_t i = 0; i < pa.size(); ++i) {
        if (pa[i]->name != pb[i]->name || pa[i]->section != pb[i]->section ||
            !same(pa[i]->type, pb[i]->type))
            return false;
    }
    return true;
}

// Expects the tables of all direct bases to be complete, since it copies from them; check_objects
// calls it in such an order.
void Checker::build_interface_tables(InterfaceModel& iface) {
    for (InterfaceModel* b : iface.bases) {
        for (const auto& [name, m] : b->method_table) {
            // The first base to bring a name keeps the entry. When J and K both extend I, I's
            // method arrives twice as the same pointer and is no conflict; two different methods
            // of one name must have the same signature.
            auto [it, added] = iface.method_table.emplace(name, m);
            if (!added && it->second != m && !same_signature(*it->second, *m)) {
                error(iface.position, Diag::kInterfacesDisagree, name, iface.name);
            }
        }
        for (const auto& [name, p] : b->property_table) {
            auto [it, added] = iface.property_table.emplace(name, p);
            if (!added && it->second != p && !same_type(it->second->type, p->type)) {
                error(iface.position, Diag::kInterfacesDisagree, name, iface.name);
            }
        }
    }
    for (auto& m : iface.methods) {
        const PouDecl& d = *m->decl;
        if (d.abstract || d.final || d.override || d.access != Access::kPublic) {
            error(d.position, Diag::kModifierInInterface);
        }
        for (const VarSection& section : d.sections) {
            if (section.kind != SectionKind::kInput && section.kind != SectionKind::kOutput &&
                section.kind != SectionKind::kInOut) {
                error(section.position, Diag::kSectionNotAllowed, section_name(section.kind),
                      "an INTERFACE");
            }
        }
        if (!d.body.empty()) error(d.body[0]->position, Diag::kPrototypeHasBody, method_name(*m));
        // An accessor has gone through the prototype checks above but gets no entry in the method
        // table; its property is entered below.
        if (m->property != nullptr) continue;
        auto it = iface.method_table.find(m->name);
        if (it != iface.method_table.end() && !same_signature(*it->second, *m)) {
            error(m->position, Diag::kInterfacesDisagree, m->name, iface.name);
        }
        // The property table holds just the inherited names at this point, so this finds a method
        // that reuses an inherited property's name. Two members of this same interface were
        // compared in collect_member_decls.
        if (iface.property_table.count(m->name) != 0) {
            error(m->position, Diag::kDeclaredTwice, m->name);
        }
        // The interface's own declaration replaces the inherited entry, also after an error, so
        // later lookups still find the name.
        iface.method_table[m->name] = m.get();
    }
    for (auto& p : iface.properties) {
        if (iface.method_table.count(p->name) != 0) {
            error(p->position, Diag::kDeclaredTwice, p->name);
            continue;
        }
        iface.property_table[p->name] = p.get();
    }
}

// Starts from copies of the base's tables, so the base must have been built first. The entries are
// pointers: replacing one here overrides the member for this block and those extending it, and
// leaves the base's table as it was.
void Checker::build_tables(PouModel& block) {
    if (block.base != nullptr) {
        block.method_table = block.base->method_table;
        block.property_table = block.base->property_table;
    }
    // The block's scope includes the variables taken over from its base, so a method may not reuse
    // the name of an inherited variable either.
    auto clashes_with_variable = [&](const std::string& name, Position at) {
        auto v = block.scope.find(name);
        if (v == block.scope.end()) return false;
        error(at, Diag::kDeclaredTwice, name);
        note(v->second->position, Diag::kFirstDeclaredHere);
        return true;
    };
    // Reports at most one problem, in the order final, signature, access. The link to the
    // overridden method and its slot are set even then, so the rest of the checking sees an
    // ordinary override.
    auto check_override = [&](PouModel& m, const PouModel* old) {
        if (old->final) {
            error(m.position, Diag::kOverridesFinal, method_name(*old));
        } else if (!same_signature(m, *old)) {
            error(m.position, Diag::kOverrideSignature, method_name(m), method_name(*old));
        } else if (m.access != old->access) {
            error(m.position, Diag::kOverrideAccess, method_name(m), access_name(old->access));
        }
        m.overrides = old;
        m.slot = old->slot;
    };
    // The checks on ABSTRACT come before accessors are skipped, so they hold for getters and
    // setters too.
    for (auto& m : block.methods) {
        const PouDecl& d = *m->decl;
        if (d.abstract && d.final) error(d.position, Diag::kAbstractAndFinal, method_name(*m));
        if (d.abstract && !block.abstract) {
            error(d.position, Diag::kAbstractInConcreteBlock, method_name(*m), block.name);
        }
        if (d.abstract && !d.body.empty()) {
            error(d.body[0]->position, Diag::kAbstractHasBody, method_name(*m));
        }
        if (m->property != nullptr) continue;
        if (clashes_with_variable(m->name, m->position)) continue;
        auto it = block.method_table.find(m->name);
        // OVERRIDE is optional when the base has a method of the name; it is an error when there
        // is nothing to override. In that case the method is still entered as a new one.
        if (it != block.method_table.end()) {
            check_override(*m, it->second);
        } else if (block.property_table.count(m->name) != 0) {
            error(m->position, Diag::kDeclaredTwice, m->name);
            continue;
        } else if (d.override) {
            error(d.position, Diag::kOverridesNothing, method_name(*m));
        }
        block.method_table[m->name] = m.get();
    }
    for (auto& p : block.properties) {
        if (clashes_with_variable(p->name, p->position)) continue;
        // Runs after the methods are entered, so it catches a property named like an inherited
        // method as well as one of this block.
        if (block.method_table.count(p->name) != 0) {
            error(p->position, Diag::kDeclaredTwice, p->name);
            continue;
        }
        auto it = block.property_table.find(p->name);
        if (it != block.property_table.end()) {
            const PropertyModel* old = it->second;
            if (!is_error(p->type) && !is_error(old->type) && !same_type(p->type, old->type)) {
                error(p->position, Diag::kOverrideSignature, block.name + "." + p->name,
                      method_name(old->getter != nullptr ? *old->getter : *old->setter));
            }
            // Must run before the inherited accessors are filled in below, or one of them would be
            // compared with itself and recorded as its own override. An accessor whose counterpart
            // the base lacks is simply added: a base with a getter can gain a setter here.
            for (PouModel* accessor : {p->getter, p->setter}) {
                if (accessor == nullptr) continue;
                const PouModel* inherited = accessor->setter ? old->setter : old->getter;
                if (inherited != nullptr) check_override(*accessor, inherited);
            }
            // What it does not declare anew it inherits.
            if (p->getter == nullptr) p->getter = old->getter;
            if (p->setter == nullptr) p->setter = old->setter;
        } else {
            for (PouModel* accessor : {p->getter, p->setter}) {
                if (accessor != nullptr && accessor->decl->override) {
                    error(accessor->position, Diag::kOverridesNothing, block.name + "." + p->name);
                }
            }
        }
        block.property_table[p->name] = p.get();
    }
    // An abstract block may leave members open. A concrete one answers for the whole table,
    // including inherited entries: if A declares RUN abstract and B extends A without a RUN of its
    // own, B's table still holds A's RUN and B gets the error.
    if (block.abstract) return;
    for (const auto& [name, m] : block.method_table) {
        if (m->abstract)
            error(block.position, Diag::kAbstractNotImplemented, block.name, method_name(*m));
    }
    for (const auto& [name, p] : block.property_table) {
        for (const PouModel* accessor : {p->getter, p->setter}) {
            if (accessor != nullptr && accessor->abstract) {
                error(block.position, Diag::kAbstractNotImplemented, block.name,
                      method_name(*accessor));
            }
        }
    }
}

void Checker::check_objects() {
    // Each interface after those it extends (a cycle was cut when it was found).
    std::set<const InterfaceModel*> built;
    for (bool progress = true; progress;) {
        progress = false;
        for (auto& iface : prog_.interfaces) {
            if (built.count(iface.get()) != 0) continue;
            bool ready = true;
            for (const InterfaceModel* b : iface->bases)
                ready = ready && built.count(b) != 0;
            if (!ready) continue;
            build_interface_tables(*iface);
            built.insert(iface.get());
            progress = true;
        }
    }
    // Depends on heritage_order_ listing each block after its base, since build_tables copies the
    // base's tables. The list also holds programs and functions, which are passed over.
    for (PouModel* block : heritage_order_) {
        if (block->kind == PouKind::kFunctionBlock && !block->library) build_tables(*block);
    }
    // What a block's interfaces ask of it.
    for (PouModel* block : heritage_order_) {
        for (const InterfaceModel* iface : block->all_interfaces) {
            for (const auto& [name, im] : iface->method_table) {
                auto it = block->method_table.find(name);
                // An abstract block may leave an interface's method to the blocks that extend it;
                // a concrete one must have it, declared or inherited.
                if (it == block->method_table.end()) {
                    if (!block->abstract) {
                        error(block->position, Diag::kInterfaceMethodMissing, block->name,
                              method_name(*im));
                    }
                } else if (it->second->owner_block == block || block->base == nullptr ||
                           !implements(block->base, iface)) {
                    // Reached when this block supplies the method or its base does not implement
                    // the interface. Otherwise the base was already checked against it with the
                    // same method, and the error would be repeated for every block below. INTERNAL
                    // is accepted next to PUBLIC.
                    const PouModel& m = *it->second;
                    if (!same_signature(m, *im)) {
                        error(m.position, Diag::kOverrideSignature, method_name(m),
                              method_name(*im));
                    } else if (m.access != Access::kPublic && m.access != Access::kInternal) {
                        error(m.position, Diag::kInterfaceMethodAccess, method_name(m),
                              access_name(m.access));
                    }
                }
            }
            for (const auto& [name, ip] : iface->property_table) {
                auto it = block->property_table.find(name);
                if (it == block->property_table.end()) {
                    if (!block->abstract) {
                        error(block->position, Diag::kInterfaceMethodMissing, block->name,
                              iface->name + "." + name);
                    }
                    continue;
                }
                // The accessors here include those inherited by build_tables, so a getter from the
                // base and a setter from this block together satisfy an interface asking for both.
                // Having more accessors than the interface asks for is no error.
                const PropertyModel& p = *it->second;
                bool same = is_error(p.type) || is_error(ip->type) || same_type(p.type, ip->type);
                if (!same || (ip->getter != nullptr && p.getter == nullptr) ||
                    (ip->setter != nullptr && p.setter == nullptr)) {
                    error(p.position, Diag::kPropertyAsInterface, block->name + "." + name,
                          iface->name);
                } else if (p.access != Access::kPublic && p.access != Access::kInternal) {
                    error(p.position, Diag::kInterfaceMethodAccess, block->name + "." + name,
                          access_name(p.access));
                }
            }
        }
    }
}

// ---- Uses -------------------------------------------------------------------------------------

PouModel* Checker::current_block() const {
    // Null means no block: outside any POU, in a program or function, or in an interface's method,
    // whose owner_block is null. For a block's method it is the owning block, which is why THIS
    // and private access work the same in methods and bodies.
    if (pou_ == nullptr) return nullptr;
    if (pou_->kind == PouKind::kMethod) return pou_->owner_block;
    return pou_->kind == PouKind::kFunctionBlock ? pou_ : nullptr;
}

// PRIVATE asks for the very same block, so code of a derived block is refused. PROTECTED also
// admits blocks that extend the owner. INTERNAL is treated like PUBLIC here.
bool Checker::accessible(Access access, const PouModel* owner) const {
    const PouModel* here = current_block();
    switch (access) {
        case Access::kPrivate:
            return here == owner;
        case Access::kProtected:
            return here != nullptr && extends_block(here, owner);
        default:
            return true;
    }
}

// Looks through aliases to the block or interface behind the type. One lookup is enough for
// inherited methods, because the tables already contain them. Any other kind of type gives null,
// as an unknown name does.
const PouModel* Checker::find_method(const Type* object, const std::string& name) const {
    const Type* t = object->canonical();
    const std::map<std::string, PouModel*>* table = t->kind == Type::kBlock ? &t->pou->method_table
                                                    : t->kind == Type::kInterface
                                                        ? &t->iface->method_table
                                                        : nullptr;
    if (table == nullptr) return nullptr;
    auto it = table->find(name);
    return it == table->end() ? nullptr : it->second;
}

const PropertyModel* Checker::find_property(const Type* object, const std::string& name) const {
    const Type* t = object->canonical();
    const std::map<std::string, PropertyModel*>* table =
        t->kind == Type::kBlock       ? &t->pou->property_table
        : t->kind == Type::kInterface ? &t->iface->property_table
                                      : nullptr;
    if (table == nullptr) return nullptr;
    auto it = table->find(name);
    return it == table->end() ? nullptr : it->second;
}

// Records which implementations a call may reach at run time, as calls of the POU being checked.
// For an interface these come from each block that implements it. For a block, only those of the
// blocks below it are added; exact means the instance cannot be of a derived block, so there is
// nothing to add.
void Checker::add_method_calls(const PouModel& method, const Type* object, bool exact) {
    if (pou_ == nullptr) return;
    const Type* t = object->canonical();
    if (t->kind == Type::kInterface) {
        for (auto& pou : prog_.pous) {
            if (!implements(pou.get(), t->iface)) continue;
            if (const PouModel* m = resolve_method(pou.get(), &method)) pou_->calls.push_back(m);
        }
        return;
    }
    if (t->kind != Type::kBlock || exact) return;
    // Visits all blocks below, not just the direct ones. If B and C extend A and D extends B, a
    // call through A looks at C, B and D. The same method may be recorded more than once.
    std::vector<const PouModel*> below(t->pou->derived.begin(), t->pou->derived.end());
    while (!below.empty()) {
        const PouModel* b = below.back();
        below.pop_back();
        if (const PouModel* m = resolve_method(b, &method)) pou_->calls.push_back(m);
        below.insert(below.end(), b->derived.begin(), b->derived.end());
    }
}

// The same idea for calling a block's body: the block itself is recorded first, then, unless the
// instance is exact, every block that extends it directly or further down.
void Checker::add_body_calls(const PouModel& block, bool exact) {
    if (pou_ == nullptr) return;
    pou_->calls.push_back(&block);
    if (exact) return;
    std::vector<const PouModel*> below(block.derived.begin(), block.derived.end());
    while (!below.empty()) {
        const PouModel* b = below.back();
        below.pop_back();
        pou_->calls.push_back(b);
        below.insert(below.end(), b->derived.begin(), b->derived.end());
    }
}

// With handled set, the call has been dealt with and the result is its type, which may be the
// error type. With handled false, the result is null and the caller must go on with the call
// itself.
const Type* Checker::check_object_call(ExprPtr& e, bool statement, bool& handled) {
    handled = true;
    Expr& x = *e;
    // A variable hides a method of the same name, so the bare name is tried as a method only when
    // no variable is found.
    if (x.left && x.left->kind == ExprKind::kName && find_variable(x.left->text) == nullptr) {
        const Type* result = nullptr;
        if (check_reference_call(e, result)) return result;
        // A method of the block whose code this is, called by its name: THIS^.NAME(...).
        if (PouModel* block = current_block()) {
            if (const PouModel* m = find_method(block->instance_type, x.left->text)) {
                return check_method_call(x, *m, block->instance_type, true, statement);
            }
        }
    }
    if (x.left && x.left->kind == ExprKind::kMember && !names_list(*x.left->left)) {
        Expr& member = *x.left;
        const Type* object = check_expr(member.left, nullptr);
        if (is_error(object)) {
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        if (const PouModel* m = find_method(object, member.text)) {
            member.type = void_;
            // Marks calls written THIS^.NAME or SUPER^.NAME. check_method_call needs this because
            // the block behind THIS may be a derived one, whatever the expression looks like.
            bool own = member.left->kind == ExprKind::kDeref &&
                       (member.left->left->kind == ExprKind::kThis ||
                        member.left->left->kind == ExprKind::kSuper);
            return check_method_call(x, *m, object, own, statement);
        }
        // Another member called (an instance in a structure or block): as check_call does.
        check_member_of(member, object);
        if (member.type != nullptr && member.type->is_reference(RefKind::kReference)) {
            wrap_reference(x.left);
        }
    }
    // The object and the member may have been checked and typed by now, and a reference wrapped,
    // so the caller continues with x.left as it stands here.
    handled = false;
    return nullptr;
}

const Type* Checker::check_method_call(Expr& x, const PouModel& method, const Type* object,
                                       bool own, bool statement) {
    // Null for a method called by its bare name, which has no object expression to look at.
    const Expr* self = x.left->kind == ExprKind::kMember ? x.left->left.get() : nullptr;
    bool super =
        self != nullptr && self->kind == ExprKind::kDeref && self->left->kind == ExprKind::kSuper;
    // A method of an interface has no owner_block and skips the access test. The error does not
    // end the check; the arguments and the result are still handled below.
    if (method.owner_block != nullptr && !accessible(method.access, method.owner_block)) {
        error(x.position, Diag::kNotAccessible, method_name(method), access_name(method.access));
    }
    // SUPER^ runs the base's own method with no dispatch, so an abstract one has no code to run.
    // Other calls may name an abstract method, since the override is picked by the instance.
    if (super && method.abstract) error(x.position, Diag::kAbstractCalled, method_name(method));
    const Type* t = check_function_call(x, const_cast<PouModel&>(method), statement);
    // SUPER^.RUN is exact. THIS^.RUN and a bare RUN are not, as the running instance may be of a
    // derived block that overrides RUN. For any other object exact_instance decides.
    bool exact = super || (!own && self != nullptr && exact_instance(*self));
    add_method_calls(method, object, exact);
    return t;
}

// False means the type has no such property and x is untouched, so the caller can try other
// meanings. True means the name was a property, also when an error was reported.
bool Checker::check_property_read(Expr& x, const Type* object, const std::string& name) {
    const PropertyModel* p = find_property(object, name);
    if (p == nullptr) return false;
    if (p->owner_block != nullptr && !accessible(p->access, p->owner_block)) {
        error(x.position, Diag::kNotAccessible, p->owner_block->name + "." + name,
              access_name(p->access));
    }
    if (p->getter == nullptr) {
        error(x.position, Diag::kNoGetter, name);
        set_type(x, error_);
        return true;
    }
    x.property = p;
    x.function = p->getter;
    // The getter found through the static type is recorded here; add_method_calls adds the
    // overrides that the instance might select instead.
    if (pou_ != nullptr) pou_->calls.push_back(p->getter);
    // A bare name is never exact, because it stands for a property of the running block, which may
    // be a derived one; THIS^ is excluded for the same reason.
    bool exact = x.kind == ExprKind::kMember && exact_instance(*x.left) &&
                 !(x.left->kind == ExprKind::kDeref && x.left->left->kind == ExprKind::kThis);
    add_method_calls(*p->getter, object, exact);
    set_type(x, p->type != nullptr ? p->type : error_);
    return true;
}

// True means the whole assignment, value included, is finished here. False returns it to the
// caller; when the target is a member, its object has then already been checked.
bool Checker::check_property_write(AssignStmt& s) {
    Expr& x = *s.target;
    const PropertyModel* p = nullptr;
    const Type* object = nullptr;
    if (x.kind == ExprKind::kName && find_variable(x.text) == nullptr) {
        PouModel* block = current_block();
        if (block == nullptr) return false;
        object = block->instance_type;
        p = find_property(object, x.text);
    } else if (x.kind == ExprKind::kMember && !names_list(*x.left)) {
        object = check_expr(x.left, nullptr);
        if (is_error(object)) {
            set_type(x, error_);
            check_expr(s.value, nullptr);
            return true;
        }
        p = find_property(object, x.text);
        if (p == nullptr) {
            check_member_of(x, object);  // an assignment to a member, checked on
            if (x.type != nullptr && x.type->is_reference(RefKind::kReference)) {
                wrap_reference(s.target);
            }
            return false;
        }
    }
    if (p == nullptr) return false;
    if (p->owner_block != nullptr && !accessible(p->access, p->owner_block)) {
        error(x.position, Diag::kNotAccessible, p->owner_block->name + "." + p->name,
              access_name(p->access));
    }
    // The value is still checked, so errors inside it are reported together with the lack of a
    // setter.
    if (p->setter == nullptr) {
        error(x.position, Diag::kNoSetter, p->name);
        check_expr(s.value, nullptr);
        return true;
    }
    // The target node now carries the property and its setter, which turns the assignment into a
    // call of the setter with the value as its argument.
    x.property = p;
    x.function = p->setter;
    set_type(x, p->type);
    if (pou_ != nullptr) pou_->calls.push_back(p->setter);
    bool exact = x.kind == ExprKind::kMember && exact_instance(*x.left) &&
                 !(x.left->kind == ExprKind::kDeref && x.left->left->kind == ExprKind::kThis);
    add_method_calls(*p->setter, object, exact);
    if (is_error(p->type)) return true;
    // The value is checked with the property's type as the expected one and then converted to it,
    // in that order, as the conversion needs the value's own type.
    check_expr(s.value, p->type);
    coerce(s.value, p->type, "to assign");
    return true;
}

// Both words are typed as a REF_TO, so the source writes THIS^ or SUPER^ to reach the instance.
// SUPER refers to the base's type: in B extends A, SUPER^.RUN is looked up in A's table and finds
// A's RUN even if B overrides it.
const Type* Checker::check_this(Expr& x, bool super) {
    PouModel* block = current_block();
    const char* word = super ? "SUPER" : "THIS";
    if (block == nullptr) {
        error(x.position, Diag::kThisOutsideBlock, word);
        return set_type(x, error_);
    }
    // The base is also null when the block's EXTENDS was refused or cut in resolve_heritage.
    if (super && block->base == nullptr) {
        error(x.position, Diag::kSuperWithoutBase, block->name);
        return set_type(x, error_);
    }
    return set_type(x, ref_type(RefKind::kRefTo, (super ? block->base : block)->instance_type));
}

void Checker::check_instantiable(const Type* type, Position where) {
    if (is_error(type)) return;
    const Type* t = type->canonical();
    // Arrays are unwrapped at every level, with aliases resolved each time, so an ARRAY of ARRAY
    // of an abstract block is refused like a single instance.
    while (t->kind == Type::kArray)
        t = t->element->canonical();
    if (t->kind == Type::kBlock && t->pou->abstract) {
        error(where, Diag::kAbstractInstance, t->pou->name);
    }
}

}  // namespace stc
