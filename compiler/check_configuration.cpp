// The checker's configuration: resources, tasks, program instances, globals, timing.
#include "compiler/checker_internal.h"

namespace stc {

// Builds prog_.config, the model of what runs, from the parsed configuration, and reports errors
// along the way. check_configuration drives the work: it checks blocks and global instances, then
// either makes up a configuration or walks the declared one, filling tasks through check_task and
// program instances through bind_externals. The lists of globals must be filled through
// declare_globals before that, because bind_externals searches them by name. timing and
// count_entries come last, since they read the finished tasks, globals and instances. After most
// errors the work goes on, so that one run can report several.
Variable* Checker::declare_global(std::vector<std::unique_ptr<Variable>>& list,
                                  std::map<std::string, Position>& names, const VarSection& section,
                                  const VarDecl& decl, const DeclName& n, const Type* type,
                                  const std::string& owner) {
    if (names.count(n.name) != 0) {
        error(n.position, Diag::kDeclaredTwice, n.name);
        note(names[n.name], Diag::kFirstDeclaredHere);
        return nullptr;
    }
    if (reserved(n.name)) {
        error(n.position, Diag::kReservedName, n.name);
        return nullptr;
    }
    // Recorded only once both tests have passed; the position kept here is the one a later
    // duplicate is pointed back to.
    names[n.name] = n.position;
    // Each variable has its own heap object, so the raw pointer returned stays valid when the list
    // grows.
    list.push_back(std::make_unique<Variable>());
    Variable* v = list.back().get();
    v->name = n.name;
    v->position = n.position;
    v->section = SectionKind::kGlobal;
    v->storage = Storage::kGlobal;
    v->retention = section.retention;
    v->constant = section.constant;
    v->type = type;
    // Borrowed from the declaration, not copied: all names of one declaration share this
    // expression, and the parsed unit must outlive the variable.
    v->init = decl.init.get();
    // Owner RES0 and name X give RES0__X.
    v->cpp_name = owner + "__" + n.name;
    v->comment = decl.comment;
    return v;
}

void Checker::declare_globals(const std::vector<VarSection>& sections,
                              std::vector<std::unique_ptr<Variable>>& list,
                              std::map<std::string, Position>& names, const std::string& owner) {
    for (const VarSection& section : sections) {  // VAR_GLOBAL: the parser takes no other
        for (const VarDecl& decl : section.decls) {
            // Type and initializer are checked once per declaration, ahead of its names, so an
            // error in A, B : T is not repeated for B.
            const Type* type = resolve_type_expr(*decl.type, true);
            if (decl.init) check_global_initializer(*decl.init, type);
            check_declared_reference(section, decl, type);
            std::vector<Variable*> declared;
            for (const DeclName& n : decl.names) {
                Variable* v = declare_global(list, names, section, decl, n, type, owner);
                // A refused name drops out alone; the other names of the same declaration are
                // still declared.
                if (v == nullptr) continue;
                check_instantiable(type, n.position);
                declared.push_back(v);
            }
            // locate receives just the variables that were accepted, so the vector may be shorter
            // than decl.names, or empty.
            if (!decl.location.empty()) locate(decl, declared);
        }
    }
}

// Writes ns only on success; on failure the caller's value is untouched. The kind is tested after
// check_expr, and it must be a time literal as well as have the type TIME, because time_value is
// read straight from the node.
bool Checker::constant_time(ExprPtr& e, int64_t& ns) {
    const Type* t = check_expr(e, elem(Elem::kTime));
    if (is_error(t)) return false;
    if (e->kind != ExprKind::kTime || !t->is_elem(Elem::kTime)) {
        error(e->position, Diag::kIntervalNotTime);
        return false;
    }
    ns = e->time_value;
    return true;
}

// Fills the task from its parameters. A refused parameter is reported and leaves its field as it
// was, and the remaining ones are still examined.
void Checker::check_task(const TaskDecl& decl, TaskModel& task) {
    task.position = decl.position;
    task.name = decl.name;
    std::set<std::string> given;
    for (const TaskParam& p : decl.params) {
        // The declaration is const here, but constant_time takes a mutable ExprPtr to hand on to
        // check_expr.
        ExprPtr& value = const_cast<ExprPtr&>(p.value);
        // The name counts as given before its value is looked at, so the first occurrence decides
        // even if its value is then refused.
        if (!given.insert(p.name).second) {
            error(p.position, Diag::kTaskParameterTwice, p.name);
            continue;
        }
        if (p.name == "INTERVAL") {
            int64_t ns = 0;
            if (!constant_time(value, ns)) continue;
            // Whole milliseconds from 1 up: 1500000 ns leaves a remainder of 500000 and is
            // refused, and zero or negative values fail the first test. timing divides by 1000000
            // and relies on nothing being lost.
            if (ns < 1000000 || ns % 1000000 != 0) {
                error(p.position, Diag::kIntervalMilliseconds);
                continue;
            }
            task.interval_ns = ns;
        } else if (p.name == "PRIORITY") {
            Int v = 0;
            // The range, 0 to kMaxPriority inclusive, is tested before the value is narrowed to
            // int64_t.
            if (!const_int(*value, v) || v < 0 || v > kMaxPriority) {
                error(p.position, Diag::kPriority, kMaxPriority);
                continue;
            }
            task.priority = static_cast<int64_t>(v);
        } else if (p.name == "SINGLE") {
            error(p.position, Diag::kEventTask);
        } else {
            error(p.position, Diag::kUnknownTaskParameter, p.name);
        }
    }
    // SINGLE has already had its own message above, so a task that gives it is not also blamed for
    // lacking an interval.
    if (task.interval_ns == 0 && given.count("SINGLE") == 0) {
        error(decl.position, Diag::kNoInterval, decl.name);
    }
}

// The globals that a program instance's VAR_EXTERNALs name.
void Checker::bind_externals(ProgramInstance& inst, const ResourceModel& resource) {
    for (const Variable* ext : inst.pou->externals) {
        const Variable* global = nullptr;
        for (auto& g : resource.globals) {
            if (g->name == ext->name) global = g.get();
        }
        // The configuration's globals are searched only when the resource has none of that name,
        // so a resource's global hides the configuration's.
        if (global == nullptr) {
            for (auto& g : prog_.config.globals) {
                if (g->name == ext->name) global = g.get();
            }
        }
        if (global == nullptr) {
            // At the declaration that names it; the instance is the configuration's.
            if (prog_.config.implicit) {
                error(ext->position, Diag::kGlobalMissingWithoutConfiguration, ext->name);
            } else {
                error(ext->position, Diag::kGlobalMissing, inst.name, ext->name, resource.name);
                note(inst.position, Diag::kInstanceDeclaredHere, inst.name);
            }
        } else if (!is_error(global->type) && !is_error(ext->type) &&
                   (!same_type(global->type, ext->type) || !same_ranges(global->type, ext->type))) {
            // Both the type and its ranges must agree. The comparison is left out if either type
            // is already in error.
            error(ext->position, Diag::kExternalType, ext->name, ext->type->name,
                  global->type->name);
        } else if (global->constant && !ext->constant) {
            // Only this direction is refused: a constant external may name a global that is not
            // constant.
            error(ext->position, Diag::kExternalConstant, ext->name);
        }
        // Pushed even when null or after an error, so that bindings[i] always belongs to
        // inst.pou->externals[i].
        inst.bindings.push_back(global);
    }
}

// A function block's VAR_EXTERNALs are those its owner declares: checked for every owner.
void Checker::check_block_externals() {
    for (auto& pou : prog_.pous) {
        if (pou->library || pou->kind == PouKind::kFunction) continue;
        for (auto& v : pou->variables) {
            if (v->storage != Storage::kMember || is_error(v->type)) continue;
            const Type* t = v->type->canonical();
            // Arrays are unwrapped at every level, so an array of arrays of a block is checked
            // like a single instance.
            while (t->kind == Type::kArray)
                t = t->element->canonical();
            if (t->kind != Type::kBlock) continue;
            for (const Variable* ext : t->pou->externals) {
                // Looks one level down only. If program P holds block A and A holds block B, B's
                // externals are looked for in A, and A's in P when P is the owner.
                auto it = pou->scope.find(ext->name);
                if (it == pou->scope.end() || it->second->storage != Storage::kExternal) {
                    error(v->position, Diag::kInstanceNeedsGlobal, v->name, t->pou->name, ext->name,
                          pou->name);
                } else if (!is_error(ext->type) && !is_error(it->second->type) &&
                           (!same_type(ext->type, it->second->type) ||
                            !same_ranges(ext->type, it->second->type))) {
                    error(it->second->position, Diag::kExternalTypes, ext->name,
                          it->second->type->name, ext->type->name, t->pou->name);
                }
            }
        }
    }
}

// The early returns below skip timing and count_entries, so the base tick and the entry counts are
// set only if control reaches the end.
void Checker::check_configuration() {
    check_block_externals();
    check_global_instances();
    ConfigModel& config = prog_.config;
    auto& configs = prog_.unit.configs;
    std::vector<PouModel*> programs;
    for (auto& pou : prog_.pous) {
        if (pou->kind == PouKind::kProgram && !pou->library) programs.push_back(pou.get());
    }
    if (configs.size() > 1) {
        // In a test build, one beside the tests and another beside the program: said so.
        std::set<uint32_t> test_files;
        for (const TestModel& test : prog_.tests)
            test_files.insert(test.pou->position.file);
        std::vector<const ConfigDecl*> beside_tests, beside_program;
        for (const auto& c : configs)
            (test_files.count(c->position.file) != 0 ? beside_tests : beside_program)
                .push_back(c.get());
        // This message needs a configuration on each side. Two on the same side fall through to
        // the general one.
        if (prog_.test_build && !beside_tests.empty() && !beside_program.empty()) {
            error(beside_tests[0]->position, Diag::kTestConfigurationTwice);
            note(beside_program[0]->position, Diag::kProgramConfigurationHere);
            return;
        }
        error(configs[1]->position, Diag::kTwoConfigurations);
        note(configs[0]->position, Diag::kFirstConfigurationHere);
        return;
    }
    std::set<std::string> exported;  // names of tasks, resources: global C symbols
    // Tasks and resources share one set across the whole configuration, so a task T in two
    // resources clashes, as does a task named like a resource. Callers ignore the result: the
    // message is the effect, and the model is still built.
    auto claim = [&](const std::string& name, Position at, const char* what) {
        if (prog_.pou_by_name.count(name) != 0 || prog_.named_types.count(name) != 0) {
            error(at, Diag::kNameOfPou, what, name);
            return false;
        }
        if (!exported.insert(name).second) {
            error(at, Diag::kNameTaken, what, name);
            return false;
        }
        return true;
    };
    // A test build runs its tests, not the programs: they are no instances of its configuration.
    if (prog_.test_build) programs.clear();
    if (configs.empty()) {
        // A test build may go on with no programs, since its tests are what runs.
        if (programs.empty() && !prog_.test_build) {
            error(Position{}, Diag::kNothingToRun);
            return;
        }
        config.implicit = true;
        config.name = "CONFIG0";
        if (config.resources.empty()) config.resources.emplace_back();  // else made for the lists
        ResourceModel& res = config.resources.back();
        res.name = "RES0";
        // RES0 is in every variable's path: a POU or type of that name must take another. The
        // task's name is the compiler's own choice: TASK0, or the first TASKn that no POU or type
        // takes, since the user declared no task to clash with.
        auto taken = [&](const std::string& name) {
            return prog_.pou_by_name.count(name) != 0 || type_decls_.count(name) != 0;
        };
        if (taken(res.name)) {
            auto pou = prog_.pou_by_name.find(res.name);
            error(pou != prog_.pou_by_name.end() ? pou->second->position
                                                 : type_decls_[res.name]->position,
                  Diag::kImplicitResourceName, res.name);
            return;
        }
        auto task = std::make_unique<TaskModel>();
        task->name = "TASK0";
        // With TASK0 and TASK1 both taken, n = 1 yields TASK1, which is refused, and n = 2 yields
        // TASK2.
        for (int n = 1; taken(task->name); ++n)
            task->name = "TASK" + std::to_string(n);
        // 20 ms. As the sole task it makes timing choose a base tick of 20 ms, a multiple of 1 and
        // no wrap.
        task->interval_ns = 20000000;
        res.tasks.push_back(std::move(task));
        for (size_t i = 0; i < programs.size(); ++i) {
            ProgramInstance inst;
            inst.position = programs[i]->position;
            inst.name = "INSTANCE" + std::to_string(i);
            inst.pou = programs[i];
            // Tasks are held by unique_ptr, so this pointer survives the list of tasks growing or
            // moving.
            inst.task = res.tasks[0].get();
            bind_externals(inst, res);
            res.programs.push_back(std::move(inst));
        }
    } else {
        const ConfigDecl& decl = *configs[0];
        config.position = decl.position;
        config.name = decl.name;
        if (decl.resources.empty()) {
            error(decl.position, Diag::kNoResource, decl.name);
        }
        std::set<std::string> resource_names;
        for (size_t r = 0; r < decl.resources.size(); ++r) {
            const ResourceDecl& rd = decl.resources[r];
            // Matched by index: config.resources must already hold an entry for each declared
            // resource, in declaration order.
            ResourceModel& res = config.resources[r];  // with its globals (check_globals.cpp)
            if (rd.name == config.name) {
                error(rd.position, Diag::kResourceNamedLikeConfiguration, rd.name);
            }
            if (!resource_names.insert(rd.name).second) {
                error(rd.position, Diag::kResourceDeclaredTwice, rd.name);
            }
            claim(rd.name, rd.position, "resource");
            std::map<std::string, Position> names;
            // Seeded with the resource's globals, so an instance can share its name neither with
            // one of them nor with another instance.
            for (auto& g : res.globals)
                names[g->name] = g->position;
            for (const TaskDecl& td : rd.tasks) {
                auto task = std::make_unique<TaskModel>();
                check_task(td, *task);
                claim(td.name, td.position, "task");
                res.tasks.push_back(std::move(task));
            }
            for (const ProgramConfig& pc : rd.programs) {
                ProgramInstance inst;
                inst.position = pc.position;
                inst.name = pc.name;
                inst.retain = pc.retention == Retention::kRetain;
                if (names.count(pc.name) != 0) {
                    error(pc.position, Diag::kInstanceNameTaken, pc.name, res.name);
                    continue;
                }
                // Taken before the type is checked, so a second instance of this name is reported
                // even if this one is dropped.
                names[pc.name] = pc.position;
                auto pou = prog_.pou_by_name.find(pc.type);
                if (pou == prog_.pou_by_name.end() || pou->second->kind != PouKind::kProgram) {
                    error(pc.type_position, Diag::kNotAProgram, pc.type);
                    continue;
                }
                inst.pou = pou->second;
                // An instance may name no task; it is then kept without one. All tasks of the
                // resource are in place by now, so the lookup sees the full list.
                if (!pc.task.empty()) {
                    for (auto& t : res.tasks) {
                        if (t->name == pc.task) inst.task = t.get();
                    }
                    if (inst.task == nullptr) {
                        error(pc.task_position, Diag::kNoSuchTask, res.name, pc.task);
                        continue;
                    }
                }
                bind_externals(inst, res);
                // In a test build the instance has been checked like any other but is not kept.
                if (!prog_.test_build) res.programs.push_back(std::move(inst));
            }
        }
    }
    for (ResourceModel& res : config.resources) {
        for (ProgramInstance& inst : res.programs) {
            // For example RES0__INSTANCE0 as the C++ name and RES0.INSTANCE0 as the path.
            inst.cpp_name = res.name + "__" + inst.name;
            inst.path = res.name + "." + inst.name;
        }
        for (auto& g : res.globals) {
            (void)g;
        }
    }
    timing(config);
    if (prog_.test_build) bind_test_externals();
    count_entries(config);
}

// The base tick is the greatest common divisor of the intervals, and each task runs every multiple
// of it. Intervals of 20 and 50 ms give a 10 ms tick, multiples 2 and 5 and a common period of 10
// ticks; the counter's greatest value is then 4294967290, the largest multiple of 10 that fits in
// 32 bits.
void Checker::timing(ConfigModel& config) {
    uint64_t base_ms = 0;
    for (ResourceModel& res : config.resources) {
        for (auto& t : res.tasks) {
            if (t->interval_ns == 0) continue;
            // gcd(0, x) is x, so starting at 0 lets the first interval set the value.
            base_ms = std::gcd(base_ms, static_cast<uint64_t>(t->interval_ns / 1000000));
        }
    }
    // No task has an interval: a tick of 20 ms is used, which also keeps the division below from
    // dividing by zero.
    if (base_ms == 0) base_ms = 20;
    config.base_tick_ns = base_ms * 1000000;
    uint64_t lcm = 1;
    for (ResourceModel& res : config.resources) {
        for (auto& t : res.tasks) {
            if (t->interval_ns == 0) continue;
            t->multiple = static_cast<uint64_t>(t->interval_ns) / config.base_tick_ns;
            lcm = std::lcm(lcm, t->multiple);
            // The common period must fit the 32-bit tick counter. On this return
            // greatest_tick_count is not set, nor are the multiples of the tasks that follow.
            if (lcm > UINT32_MAX) {
                error(t->position, Diag::kNoCommonPeriod, base_ms);
                return;
            }
        }
    }
    // The tick counter wraps at a multiple of every task's period, so that each task keeps
    // its rhythm when it wraps; one task of the base tick needs no wrap.
    config.greatest_tick_count =
        lcm <= 1 ? 0 : static_cast<uint32_t>((uint64_t{UINT32_MAX} / lcm) * lcm);
}

void Checker::count_entries(ConfigModel& config) {
    uint64_t entries = 0;
    uint64_t python = 0;
    auto add = [&](const Type* t) {
        if (is_error(t)) return;
        // Saturating, so a huge sum stays at the top instead of wrapping round to a value below
        // the limit.
        entries = saturating_add(entries, leaves_of(t, Position{}));
        python += python_count(t);
    };
    for (auto& g : config.globals)
        add(g->type);
    for (ResourceModel& res : config.resources) {
        for (auto& g : res.globals)
            add(g->type);
        for (ProgramInstance& inst : res.programs)
            add(inst.pou->instance_type);
    }
    // Tests add to the Python count only, not to the table entries.
    for (const TestModel& test : prog_.tests)
        python += python_count(test.pou->instance_type);
    prog_.table_entries = entries;
    // Clamped before narrowing to 32 bits; the test below uses the unclamped sum, so an excess is
    // still reported.
    prog_.python_instances = static_cast<uint32_t>(std::min<uint64_t>(python, 1000000));
    if (entries > kMaxTableEntries) {
        error(Position{}, Diag::kTooManyVariables, entries, kMaxTableEntries);
    }
    if (python > 1000000) {
        error(Position{}, Diag::kTooManyPythonInstances);
    }
}

}  // namespace stc
