// The variable list that the build writes next to each module agrees with the module's own table:
// the same entries in the same order, with the same type codes, each inside the instance its path
// names; and with the list that the module carries, where it carries one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <fstream>
#include <sstream>

#include "variables/plc_variables.h"

namespace {

// Members stand in the order of the fields on a line of the list file, separated by white space.
struct ListEntry {
    unsigned number;
    std::string path;
    int32_t code;
    std::string type;
};

std::vector<ListEntry> read_list(const std::string& module) {
    // Only the last extension is replaced: libx.so leads to libx.vars in the same directory.
    std::ifstream file(module.substr(0, module.rfind('.')) + ".vars");
    // This doesn't stop the read: a missing file yields an empty list, which the callers then
    // reject.
    EXPECT_TRUE(file.good()) << module;
    std::vector<ListEntry> entries;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ListEntry entry;
        fields >> entry.number >> entry.path >> entry.code >> entry.type;
        // Reaching the end of the line after the last field is fine; only a missing or malformed
        // field sets the fail state.
        EXPECT_FALSE(fields.fail()) << line;
        entries.push_back(entry);
    }
    return entries;
}

// At file scope because the module's walk passes its callback nothing but the entry. The addresses
// in these copies point into the module, so they are good only until dlclose.
std::vector<dbgvar_desc> walked;
void collect(const dbgvar_desc* desc) {
    walked.push_back(*desc);
}

class VariableList : public ::testing::TestWithParam<const char*> {};

TEST_P(VariableList, AgreesWithTheModulesTable) {
    // RTLD_LOCAL keeps the module's names out of the global scope, where modules defining the same
    // names could clash. RTLD_NOW makes unresolved symbols fail here.
    void* module = dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* walk = reinterpret_cast<void (*)(void (*)(const dbgvar_desc*))>(
        dlsym(module, "__for_each_variable_do"));
    ASSERT_NE(walk, nullptr);
    // The vector outlives a single test, so entries of the previous module must go first.
    walked.clear();
    walk(collect);

    std::vector<ListEntry> list = read_list(GetParam());
    // Equal sizes make the shared index in the loops below valid for both lists.
    ASSERT_EQ(list.size(), walked.size());
    ASSERT_FALSE(list.empty());
    // The list the module carries, where it has one, is the same list.
    if (auto* own = reinterpret_cast<const quenbar_variable* (*)(uint32_t*)>(
            dlsym(module, "quenbar_variable_list"))) {
        uint32_t count = 0;
        const quenbar_variable* entries = own(&count);
        ASSERT_EQ(count, list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(std::string(entries[i].path), list[i].path);
            EXPECT_EQ(entries[i].type_code, list[i].code);
        }
    } else {
        // Carrying a list is optional for the probes but required of the main module.
        EXPECT_NE(std::string(GetParam()), QUENBAR_MODULE) << "the module carries its own list";
    }
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].path);
        EXPECT_EQ(list[i].number, i);
        EXPECT_EQ(list[i].code, walked[i].type_code);
        // The remainder modulo 20 picks the base type, so code 55 is checked against the name for
        // 15.
        EXPECT_EQ(list[i].type, plc::kBaseTypes[static_cast<uint32_t>(list[i].code) % 20].name);
        // RES0.INSTANCE0.X lies inside the module's RES0__INSTANCE0.
        size_t second_dot = list[i].path.find('.', list[i].path.find('.') + 1);
        // Everything before the second dot names the instance: RES0.INSTANCE0.PY0.DONE gives
        // RES0.INSTANCE0, then RES0__INSTANCE0.
        std::string instance = list[i].path.substr(0, second_dot);
        instance.replace(instance.find('.'), 1, "__");
        Dl_info info{};
        void* entry = nullptr;
        // Plain dladdr gives only the symbol's name and start; the ELF entry requested here adds
        // its size. Zero means failure.
        ASSERT_NE(dladdr1(walked[i].address, &info, &entry, RTLD_DL_SYMENT), 0);
        const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
        ASSERT_NE(info.dli_sname, nullptr);
        EXPECT_EQ(std::string(info.dli_sname), instance);
        auto offset =
            static_cast<const char*>(walked[i].address) - static_cast<const char*>(info.dli_saddr);
        // Together with the matching name this puts the variable's first byte inside the instance.
        EXPECT_LT(static_cast<size_t>(offset), symbol->st_size);
    }
    dlclose(module);
}

INSTANTIATE_TEST_SUITE_P(Host, VariableList,
                         ::testing::Values(QUENBAR_MODULE, PYTHON_PROBE, RETAIN_PROBE),
                         [](const auto& info) {
                             std::string path = info.param;
                             // Adding 4 skips the slash and the lib prefix, so /dir/libquenbar.so
                             // becomes quenbar. Test names may not hold slashes or dots.
                             std::string name = path.substr(path.rfind('/') + 4);
                             return name.substr(0, name.find('.'));
                         });

// Modules compiled from Structured Text carry their own list too, entry for entry the list file
// that the compiler writes beside them.
class CompiledModule : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledModule, CarriesItsOwnVariableList) {
    void* module = dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* own = reinterpret_cast<const quenbar_variable* (*)(uint32_t*)>(
        dlsym(module, "quenbar_variable_list"));
    // Unlike the test above, a missing list is a failure for these modules.
    ASSERT_NE(own, nullptr) << "no quenbar_variable_list in " << GetParam();
    std::vector<ListEntry> list = read_list(GetParam());
    ASSERT_FALSE(list.empty());
    uint32_t count = 0;
    const quenbar_variable* entries = own(&count);
    // Checked before the loop, which indexes both lists up to the file's size.
    ASSERT_EQ(count, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(std::string(entries[i].path), list[i].path);
        EXPECT_EQ(entries[i].type_code, list[i].code);
    }
    dlclose(module);
}

INSTANTIATE_TEST_SUITE_P(Host, CompiledModule, ::testing::Values(COMPILED_MODULES),
                         [](const auto& info) {
                             std::string path = info.param;
                             std::string name = path.substr(path.rfind('/') + 4);
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
