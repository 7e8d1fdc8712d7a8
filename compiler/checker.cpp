// Name and type checking: the passes in their order (the checks themselves: checker_internal.h).
#include "compiler/checker_internal.h"

namespace stc {

bool Checker::run() {
    make_builtin_types();
    collect_types();
    collect_interfaces();
    collect_pous();
    collect_members();
    if (diag_.full()) return false;
    heritage_order_ = resolve_heritage();
    // The globals before the POUs, which may name them and their constants.
    declare_global_lists();
    declare_configuration_globals();
    for (auto& decl : prog_.unit.types)
        resolve_named_type(decl->name, decl->position);
    for (PouModel* pou : heritage_order_)  // each block after the one it extends
        declare_pou(*pou);
    declare_members();
    pou_ = nullptr;
    check_deferred_initializers();
    check_struct_blocks();
    if (prog_.test_build) collect_tests();
    if (diag_.full()) return false;
    check_objects();
    if (diag_.full()) return false;
    size_blocks();
    if (diag_.has_errors()) return false;
    order_blocks();
    for (auto& pou : prog_.pous) {
        if (!pou->library && !diag_.full()) check_body(*pou);
    }
    for (PouModel* method : prog_.methods) {
        if (!diag_.full()) check_body(*method);
    }
    check_recursion();
    if (!diag_.full()) check_configuration();
    return !diag_.has_errors();
}

bool check(Program& program, Diagnostics& diagnostics) {
    return Checker(program, diagnostics).run();
}

}  // namespace stc
