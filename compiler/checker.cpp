// Name and type checking: the passes in their order (the checks themselves: checker_internal.h).
#include "compiler/checker_internal.h"

namespace stc {

bool Checker::run() {
    make_builtin_types();
    collect_types();
    collect_pous();
    if (diag_.full()) return false;
    // The globals before the POUs, which may name them and their constants.
    declare_global_lists();
    declare_configuration_globals();
    for (auto& decl : prog_.unit.types)
        resolve_named_type(decl->name, decl->position);
    for (auto& pou : prog_.pous)
        declare_pou(*pou);
    pou_ = nullptr;
    check_deferred_initializers();
    check_struct_blocks();
    if (prog_.test_build) collect_tests();
    if (diag_.full()) return false;
    size_blocks();
    if (diag_.has_errors()) return false;
    order_blocks();
    for (auto& pou : prog_.pous) {
        if (!pou->library && !diag_.full()) check_body(*pou);
    }
    check_recursion();
    if (!diag_.full()) check_configuration();
    return !diag_.has_errors();
}

bool check(Program& program, Diagnostics& diagnostics) {
    return Checker(program, diagnostics).run();
}

}  // namespace stc
