/*
 * Drives a compiled PLC program on the simulated platform and turns its variables into IEC text
 * and back. Names are resolved by find() against the variable list read at construction, and the
 * number found there indexes the runtime's variable table. Reading copies a variable's bytes and
 * hands them to format_value(), while forcing encodes text into bytes and registers them with the
 * debugger. The PLC, its forces and the virtual clock belong to the process and not to a Runtime
 * object, so the destructor stops and resets them for the next test. start() has to succeed before
 * scan() can step the clock.
 */
#include "tests/compiler/app_harness.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "debugger/plc_debugger.h"
#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "variables/iec_text.h"
#include "variables/plc_variables.h"

namespace app_test {

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// can hold.
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The seconds are widened before the multiplication, so the product is computed in 64 bits: 1 s
// and 500000000 ns give 1500000000.
int64_t ns_of(const plc::timespec& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

template <class T>
std::string number_text(T value) {
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

}  // namespace

std::vector<Variable> read_variable_list(const std::string& path) {
    std::vector<Variable> list;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Variable v;
        std::string type;
        // Fields are split at white space: "0 RES0.INSTANCE0.X 3 INT" gives number 0, the path and
        // code 3. The type's name is read but not kept.
        fields >> v.number >> v.path >> v.type_code >> type;
        list.push_back(v);
    }
    return list;
}

std::string format_value(int32_t code, const void* value) {
    // The argument only picks the type; its value is overwritten. Copying instead of casting the
    // pointer puts no alignment demand on the caller's bytes.
    auto get = [&](auto v) {
        std::memcpy(&v, value, sizeof v);
        return v;
    };
    char text[plc::kIecTextCapacity];
    // Codes that differ by a multiple of 20 share a base type, so 3 and 23 are formatted alike.
    switch (code % 20) {
        case kBaseBOOL:
            return get(uint8_t{}) != 0 ? "TRUE" : "FALSE";
        case kBaseSINT:
            return number_text(get(int8_t{}));
        case kBaseINT:
            return number_text(get(int16_t{}));
        case kBaseDINT:
            return number_text(get(int32_t{}));
        case kBaseLINT:
            return number_text(get(int64_t{}));
        case kBaseUSINT:
        case kBaseBYTE:
            return number_text(get(uint8_t{}));
        case kBaseUINT:
        case kBaseWORD:
            return number_text(get(uint16_t{}));
        case kBaseUDINT:
        case kBaseDWORD:
            return number_text(get(uint32_t{}));
        case kBaseULINT:
        case kBaseLWORD:
            return number_text(get(uint64_t{}));
        case kBaseREAL:
            return number_text(get(float{}));
        case kBaseLREAL:
            return number_text(get(double{}));
        case kBaseTIME:
            return std::string(text, plc::format_time_literal(ns_of(get(plc::timespec{})), text));
        case kBaseDATE:
            return std::string(text, plc::format_date_literal(ns_of(get(plc::timespec{})), text));
        case kBaseTOD:
            return std::string(text, plc::format_tod_literal(ns_of(get(plc::timespec{})), text));
        case kBaseDT:
            return std::string(text, plc::format_dt_literal(ns_of(get(plc::timespec{})), text));
        case kBaseSTRING: {
            const auto* s = static_cast<const IEC_STRING*>(value);
            return "'" + std::string(s->body, plc::string_length(s->len)) + "'";
        }
        default:
            return "?";
    }
}

Runtime::Runtime(const std::string& variable_list)
    : variables_(read_variable_list(variable_list)) {}

Runtime::~Runtime() {
    if (running_) stop();
    // Forces stay on the cells across runs in one process: each test starts from none.
    ResetDebugVariables();
    sim::reset();
}

void Runtime::start() {
    sim::reset();
    started_ns_ = sim::now_ns();
    // ASSERT leaves the function on failure, so running_ stays false and the destructor does not
    // stop a PLC that did not start.
    ASSERT_EQ(startPLC(0, nullptr), 0);
    running_ = true;
    ASSERT_TRUE(sim::wait_until_timer_idle());
}

void Runtime::stop() {
    if (!running_) return;
    running_ = false;
    stopPLC();
}

void Runtime::scan(int count) {
    // A failed step ends this loop but not the calling test, which goes on with fewer scans than
    // it asked for.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(sim::step_tick());
}

uint32_t Runtime::tick() const {
    return plc::shared_load(__tick);
}

int64_t Runtime::elapsed_ms() const {
    return (sim::now_ns() - started_ns_) / 1000000;
}

const Variable& Runtime::find(const std::string& name) const {
    std::string wanted = upper(name);
    const Variable* found = nullptr;
    for (const Variable& v : variables_) {
        // A name matches a whole path or its end after a dot: "x" finds RES0.INSTANCE0.X but not a
        // path ending in MAX. The size test comes first, so that the index of the dot cannot fall
        // below 0.
        bool match = v.path == wanted ||
                     (v.path.size() > wanted.size() &&
                      v.path.compare(v.path.size() - wanted.size(), wanted.size(), wanted) == 0 &&
                      v.path[v.path.size() - wanted.size() - 1] == '.');
        if (!match) continue;
        // Only two partial matches are ambiguous, and then the first one is kept. An exact match
        // wins wherever it stands in the list.
        if (found != nullptr && v.path != wanted && found->path != wanted) {
            ADD_FAILURE() << name << " is ambiguous: " << found->path << ", " << v.path;
        }
        if (found == nullptr || v.path == wanted) found = &v;
    }
    if (found == nullptr) {
        ADD_FAILURE() << "no variable " << name;
        static const Variable none{0, "", 60};
        return none;
    }
    return *found;
}

std::string Runtime::value(const std::string& name) const {
    const Variable& v = find(name);
    if (v.type_code == 60) return "?";
    const dbgvar_desc& desc = plc::dbgvardsc[v.number];
    // Catches a variable list that does not belong to the program linked in: the number would then
    // lead to a descriptor of another type.
    EXPECT_EQ(desc.type_code, v.type_code) << v.path;
    void* real = nullptr;
    uint8_t flags = 0;
    void* visible = UnpackVar(&desc, &real, &flags);
    uint8_t copy[sizeof(IEC_STRING)];
    plc::shared_read(copy, visible, plc::type_size(desc.type_code));
    return format_value(desc.type_code, copy);
}

double Runtime::number(const std::string& name) const {
    return std::stod(value(name));
}

void Runtime::force(const std::string& name, const std::string& text) {
    const Variable& v = find(name);
    uint8_t bytes[sizeof(IEC_STRING)] = {};
    std::string t = upper(text);
    auto put = [&](auto x) { std::memcpy(bytes, &x, sizeof x); };
    switch (v.type_code % 20) {
        case kBaseBOOL:
            put(uint8_t(t == "TRUE" || t == "1" ? 1 : 0));
            break;
        case kBaseREAL:
            put(std::stof(text));
            break;
        case kBaseLREAL:
            put(std::stod(text));
            break;
        case kBaseSTRING: {
            IEC_STRING s{};
            // The length is cut to the capacity before the copy, so longer text loses its end. The
            // copy takes the text as given, since upper-casing would change the string.
            s.len = static_cast<uint8_t>(std::min<size_t>(text.size(), kIecStringCapacity));
            std::memcpy(s.body, text.data(), s.len);
            put(s);
            break;
        }
        default: {
            long long n = std::stoll(text);
            std::memcpy(bytes, &n, plc::type_size(v.type_code));  // little-endian: the low bytes
        }
    }
    // The registration is changed only between suspendDebug and resumeDebug, here and in
    // release().
    suspendDebug(0);
    RegisterDebugVariable(v.number, bytes);
    resumeDebug();
}

void Runtime::release() {
    suspendDebug(0);
    ResetDebugVariables();
    resumeDebug();
}

}  // namespace app_test
