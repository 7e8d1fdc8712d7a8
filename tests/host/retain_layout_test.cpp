// Retained values that follow their program: plc-run names a program without --plc-id by its
// retained variables, keeps their layout beside the retain files, and moves the values of a file
// saved before the program changed into its new layout, by name and type. A file whose layout
// nothing tells is refused; a fall-back to the backup is said. The programs are compiled from
// layouts/first.st and layouts/second.st, the same program changed in every way a layout can.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "tests/host/process.h"
#include "tests/support/retain_file.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "RES0.INSTANCE0.";

std::vector<std::string> program(const char* module, std::vector<std::string> more) {
    std::vector<std::string> args = {"--module", module, "--no-python", "--no-console"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A virtual run of two scans that prints every value at its first scan.
Result values_of(const char* module, const fs::path& directory,
                 std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--virtual", "--scans", "2", "--watch", "all"};
    args.insert(args.end(), more.begin(), more.end());
    return run(program(module, args), directory);
}

// The value printed for NAME at tick 1, or "" when none was.
std::string at_first_scan(const Result& result, const std::string& name) {
    std::string start = "tick 1: " + kPrefix + name + " = ";
    for (const std::string& line : result.lines()) {
        if (line.rfind(start, 0) == 0) return line.substr(start.size());
    }
    return "";
}

// The PLC_ID of the start line.
std::string started_identity(const Result& result) {
    std::smatch found;
    for (const std::string& line : result.lines()) {
        if (std::regex_search(line, found, std::regex("^started .*, PLC_ID ([0-9A-F]+),")))
            return found[1];
    }
    return "";
}

std::string identity_hex(const std::vector<uint8_t>& identity) {
    std::string text;
    char pair[3];
    for (uint8_t byte : identity) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The first program's values, saved with its retained variables forced.
void save_first(const fs::path& directory) {
    Result first = run(program(LAYOUT_FIRST, {"--virtual", "--scans", "20", "--force", "LEVEL=42",
                                              "--force", "OLD=9", "--force", "NAME=abc", "--force",
                                              "SPEED=-3", "--force", "FLAG=TRUE"}),
                       directory);
    ASSERT_EQ(first.exit_code, 0) << first.err;
}

// The message of a move from the first layout to the second.
std::string moved_to_second(const fs::path& from) {
    return "plc-run: the retained variables changed since " + from.string() +
           " was saved: its values are moved to this program's: 3 kept (" + kPrefix +
           "LEVEL (INT), " + kPrefix + "COUNT (DINT), " + kPrefix + "NAME (STRING)); 3 dropped (" +
           kPrefix + "OLD (INT), " + kPrefix + "SPEED (INT), " + kPrefix +
           "FLAG (BOOL)); 3 initialised (" + kPrefix + "SPEED (DINT), " + kPrefix +
           "ENABLED (BOOL), " + kPrefix + "ADDED (LREAL))\n";
}

TEST(HostRetainLayout, RetainedValuesFollowTheirProgram) {
    TempDirectory directory("layout-follow");
    const fs::path primary = directory.path() / "retain_buffer_file";
    save_first(directory.path());
    RetainFile first_file = read_retain_file(primary.string().c_str());

    // Reordered (LEVEL and COUNT), removed (OLD), retyped (SPEED: dropped, and initialised in its
    // new type), renamed (FLAG: dropped; ENABLED: initialised), added (ADDED: initialised).
    Result second = values_of(LAYOUT_SECOND, directory.path());
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, moved_to_second(primary));
    EXPECT_EQ(at_first_scan(second, "LEVEL"), "42");
    EXPECT_EQ(at_first_scan(second, "COUNT"), "22");  // 21 scans of the first, then this one
    EXPECT_EQ(at_first_scan(second, "NAME"), "'abc'");
    EXPECT_EQ(at_first_scan(second, "SPEED"), "77");
    EXPECT_EQ(at_first_scan(second, "ENABLED"), "TRUE");
    EXPECT_EQ(at_first_scan(second, "ADDED"), "1.5");
    // Each program has the identity of its layout; the moved file became the backup, and the
    // second program's saves replaced it since.
    std::string second_identity = started_identity(second);
    EXPECT_EQ(second_identity.substr(0, 4), "4C31");
    EXPECT_NE(second_identity, identity_hex(first_file.identity));
    EXPECT_EQ(identity_hex(read_retain_file(primary.string().c_str()).identity), second_identity);

    // Unchanged: nothing to move, nothing said; the values go on.
    Result again = values_of(LAYOUT_SECOND, directory.path());
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(at_first_scan(again, "COUNT"), "25");
    EXPECT_EQ(at_first_scan(again, "SPEED"), "77");

    // And back: the values of the second program that the first has go with it.
    Result back = values_of(LAYOUT_FIRST, directory.path());
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.err, "plc-run: the retained variables changed since " + primary.string() +
                            " was saved: its values are moved to this program's: 3 kept (" +
                            kPrefix + "COUNT (DINT), " + kPrefix + "LEVEL (INT), " + kPrefix +
                            "NAME (STRING)); 3 dropped (" + kPrefix + "SPEED (DINT), " + kPrefix +
                            "ENABLED (BOOL), " + kPrefix + "ADDED (LREAL)); 3 initialised (" +
                            kPrefix + "OLD (INT), " + kPrefix + "SPEED (INT), " + kPrefix +
                            "FLAG (BOOL))\n");
    EXPECT_EQ(at_first_scan(back, "COUNT"), "28");
    EXPECT_EQ(at_first_scan(back, "LEVEL"), "42");
    EXPECT_EQ(at_first_scan(back, "OLD"), "0");
    EXPECT_EQ(at_first_scan(back, "FLAG"), "FALSE");
    EXPECT_EQ(started_identity(back), identity_hex(first_file.identity));
}

// The values are moved before the start, and the layouts kept first: a run killed before its
// first save, or one that could not write the moved values, leaves files that the next start
// settles the same way.
TEST(HostRetainLayout, NothingIsLostBetweenTheStartAndTheFirstSave) {
    TempDirectory directory("layout-crash");
    const fs::path primary = directory.path() / "retain_buffer_file";
    const fs::path backup = directory.path() / "retain_buffer_file.bak";
    save_first(directory.path());
    const std::vector<uint8_t> saved = read_file_bytes(primary.string());

    // The moved values cannot be written (a directory where the new file goes): nothing starts,
    // nothing of the values changes.
    fs::create_directory(directory.path() / "retain_buffer_file.new");
    Result blocked = values_of(LAYOUT_SECOND, directory.path());
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_NE(blocked.err.find("plc-run: cannot write the retained values for the start ("),
              std::string::npos)
        << blocked.err;
    EXPECT_EQ(blocked.out, "");
    EXPECT_EQ(read_file_bytes(primary.string()), saved);
    fs::remove(directory.path() / "retain_buffer_file.new");

    // Started with the moved values, killed before any scan could save (a virtual run with a
    // console scans only when told to).
    Process killed({"--module", LAYOUT_SECOND, "--no-python", "--virtual", "--console"},
                   directory.path(), true);
    ASSERT_TRUE(killed.wait_for_line("^started "));
    killed.signal(SIGKILL);
    Result result = killed.finish();
    EXPECT_EQ(result.term_signal, SIGKILL);
    EXPECT_EQ(result.err, moved_to_second(primary));
    EXPECT_EQ(read_file_bytes(backup.string()), saved);  // the first program's, kept

    // Started again: the primary holds the moved values, the backup the first program's, which
    // the layouts kept still describe. Nothing is moved again.
    Result restarted = values_of(LAYOUT_SECOND, directory.path());
    ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
    EXPECT_EQ(restarted.err, "");
    EXPECT_EQ(at_first_scan(restarted, "LEVEL"), "42");
    EXPECT_EQ(at_first_scan(restarted, "COUNT"), "22");
    EXPECT_EQ(at_first_scan(restarted, "ENABLED"), "TRUE");
}

// One --plc-id for both programs: the program is the same by its name, its layout changed. The
// files of the old layout are moved where they are, so none stays under the name; the layouts
// kept then name only the identity. One that cannot be moved (a directory where the new file
// goes) starts nothing, and the next start moves them all the same.
TEST(HostRetainLayout, UnderOnePlcIdTheValuesAreMovedInPlace) {
    TempDirectory directory("layout-named");
    const fs::path primary = directory.path() / "retain_buffer_file";
    const fs::path backup = directory.path() / "retain_buffer_file.bak";
    const fs::path record = directory.path() / "retain_buffer_file.layout";
    const std::vector<std::string> named = {"--plc-id", "0A0B"};
    Result first = run(program(LAYOUT_FIRST, {"--plc-id", "0A0B", "--virtual", "--scans", "20",
                                              "--force", "LEVEL=42", "--force", "NAME=abc"}),
                       directory.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::vector<uint8_t> saved = read_file_bytes(primary.string());

    fs::create_directory(directory.path() / "retain_buffer_file.new");
    Result blocked = values_of(LAYOUT_SECOND, directory.path(), named);
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_NE(blocked.err.find("plc-run: cannot write the retained values for the start ("),
              std::string::npos)
        << blocked.err;
    EXPECT_EQ(read_file_bytes(primary.string()), saved);
    fs::remove(directory.path() / "retain_buffer_file.new");

    Result second = values_of(LAYOUT_SECOND, directory.path(), named);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, moved_to_second(primary));
    EXPECT_EQ(at_first_scan(second, "LEVEL"), "42");
    EXPECT_EQ(at_first_scan(second, "NAME"), "'abc'");
    EXPECT_EQ(at_first_scan(second, "ENABLED"), "TRUE");
    for (const fs::path& file : {primary, backup}) {
        RetainFile kept = read_retain_file(file.string().c_str());
        EXPECT_EQ(kept.identity, (std::vector<uint8_t>{0x0A, 0x0B})) << file;
        EXPECT_EQ(kept.data.size(), 146u) << file;
    }
    std::ifstream layouts(record);
    std::string text((std::istreambuf_iterator<char>(layouts)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(" file "), std::string::npos) << text;
    EXPECT_NE(text.find("layout 0A0B\n"), std::string::npos) << text;

    Result again = values_of(LAYOUT_SECOND, directory.path(), named);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(at_first_scan(again, "LEVEL"), "42");
}

// A file whose layout nothing tells, as another source would leave it: refused as before, whatever
// its identity, and nothing changed; --discard-retain starts from initial values.
TEST(HostRetainLayout, AFileOfALayoutNothingTellsIsRefused) {
    TempDirectory probe("layout-identity");
    Result named = values_of(LAYOUT_SECOND, probe.path());
    ASSERT_EQ(named.exit_code, 0) << named.err;
    const std::string own = started_identity(named);
    std::vector<uint8_t> own_identity;
    for (size_t i = 0; i < own.size(); i += 2)
        own_identity.push_back(static_cast<uint8_t>(std::stoul(own.substr(i, 2), nullptr, 16)));

    // The second program's 146 bytes: LEVEL 1234 first.
    std::vector<uint8_t> values(2 + 4 + 127 + 4 + 1 + 8, 0);
    values[0] = 0xD2;
    values[1] = 0x04;
    std::vector<uint8_t> other_layout = {0x4C, 0x31, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<std::string> options;
        std::string refusal;  // after "plc-run: PATH "
    };
    const std::string kept = ": not started, so they are kept (--discard-retain replaces them)\n";
    const std::vector<Case> cases = {
        {"another program's, by its --plc-id",
         retain_file_bytes({0x0A, 0x0B}, values),
         {},
         "holds the retained values of another program (PLC_ID 0A0B, this run's " + own + ")" +
             kept},
        {"of another layout",
         retain_file_bytes(other_layout, values),
         {},
         "holds the values of other retained variables (PLC_ID 4C310102030405060708, this "
         "program's " +
             own +
             "): the program or its retained variables changed since it was saved, and no record "
             "of them beside it (retain_buffer_file.layout) tells how to move their values" +
             kept},
        {"of this program's layout, with a header that does not match its values",
         retain_file_bytes(own_identity, values, 5),
         {},
         ": its header states 5 bytes of retained values, it holds 146 (not a file a save "
         "writes)" +
             kept},
        {"under this run's --plc-id, with fewer values than the program retains",
         retain_file_bytes({0x0A, 0x0B}, {1, 2, 3}),
         {"--plc-id", "0A0B"},
         "holds 3 bytes of retained values under this run's PLC_ID 0A0B, the program retains "
         "146: its retained variables changed since it was saved, and no record of them beside "
         "it (retain_buffer_file.layout) tells how to move their values" +
             kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory("layout-refused");
        const fs::path primary = directory.path() / "retain_buffer_file";
        write_bytes(primary, c.file);
        Result refused = values_of(LAYOUT_SECOND, directory.path(), c.options);
        EXPECT_EQ(refused.exit_code, 1);
        std::string path = primary.string();
        std::string expected = "plc-run: " + path + (c.refusal[0] == ':' ? "" : " ") + c.refusal;
        EXPECT_EQ(refused.err, expected);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(read_file_bytes(path), c.file);

        std::vector<std::string> discard = c.options;
        discard.push_back("--discard-retain");
        Result replaced = values_of(LAYOUT_SECOND, directory.path(), discard);
        EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
        EXPECT_NE(replaced.err.find("plc-run: --discard-retain: the retained values of PLC_ID "),
                  std::string::npos)
            << replaced.err;
        EXPECT_EQ(at_first_scan(replaced, "LEVEL"), "5");  // its initial value
    }
}

// The layouts kept are used only when they are whole: a damaged record is said and not used, so a
// file it would describe is refused as one that nothing describes.
TEST(HostRetainLayout, ADamagedRecordOfLayoutsIsNotUsed) {
    TempDirectory directory("layout-damaged");
    const fs::path record = directory.path() / "retain_buffer_file.layout";
    save_first(directory.path());
    std::vector<uint8_t> bytes = read_file_bytes(record.string());
    ASSERT_GT(bytes.size(), 40u);
    bytes[30] ^= 0x20;  // a letter of a path changes case: the CRC no longer matches
    write_bytes(record, bytes);
    Result result = values_of(LAYOUT_SECOND, directory.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("plc-run: " + record.string() +
                                   " is damaged (its CRC is wrong): the layouts it kept are not "
                                   "used\nplc-run: " +
                                   (directory.path() / "retain_buffer_file").string() +
                                   " holds the values of other retained variables",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(read_file_bytes(record.string()), bytes);  // nothing started, nothing written
}

// A file saved without an identity (by a plc-run before programs were named by their retained
// variables): refused, with the way to restore it; --plc-id '' restores it as it is, and from then
// on its values follow the program.
TEST(HostRetainLayout, AFileSavedWithoutAnIdentityIsRestoredWhenAskedFor) {
    TempDirectory directory("layout-unnamed");
    const fs::path primary = directory.path() / "retain_buffer_file";
    std::vector<uint8_t> values(2 + 4 + 127 + 4 + 1 + 8, 0);
    values[0] = 0xD2;
    values[1] = 0x04;  // LEVEL 1234
    write_bytes(primary, retain_file_bytes({}, values));

    Result refused = values_of(LAYOUT_SECOND, directory.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(std::regex_match(
        refused.err,
        std::regex("plc-run: " + primary.string() +
                   " holds retained values saved without a program identity \\(by a plc-run that "
                   "did not name programs by their retained variables, or with --plc-id ''\\); "
                   "this program's retained variables make PLC_ID 4C31[0-9A-F]{16}: not started, "
                   "so they are kept \\(--plc-id '' restores them as they are, --discard-retain "
                   "replaces them\\)\n")))
        << refused.err;

    Result as_before = values_of(LAYOUT_SECOND, directory.path(), {"--plc-id", ""});
    ASSERT_EQ(as_before.exit_code, 0) << as_before.err;
    EXPECT_EQ(as_before.err, "");
    EXPECT_EQ(at_first_scan(as_before, "LEVEL"), "1234");

    Result named = values_of(LAYOUT_SECOND, directory.path());
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.err, "plc-run: " + primary.string() +
                             " was saved under PLC_ID none: its values are kept under this run's "
                             "PLC_ID " +
                             started_identity(named) + "\n");
    EXPECT_EQ(at_first_scan(named, "LEVEL"), "1234");
}

// The primary is not usable and the backup is restored: which, and why, is said.
TEST(HostRetainLayout, AFallBackToTheBackupIsSaid) {
    TempDirectory source("layout-backup");
    const fs::path saved_primary = source.path() / "retain_buffer_file";
    Result first = run(program(LAYOUT_SECOND, {"--virtual", "--scans", "5", "--force", "LEVEL=7"}),
                       source.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::vector<uint8_t> primary_bytes = read_file_bytes(saved_primary.string());
    const std::vector<uint8_t> backup_bytes = read_file_bytes(saved_primary.string() + ".bak");
    ASSERT_FALSE(backup_bytes.empty());

    struct Case {
        const char* name;
        std::optional<size_t> primary_size;  // nullopt: no primary
        std::string said;                    // of the primary
    };
    const std::vector<Case> cases = {
        {"truncated by a byte", primary_bytes.size() - 1,
         "is not usable (its CRC is wrong (an incomplete or damaged save))"},
        {"truncated to its first 7 bytes", 7,
         "is not usable (too short for a retain file (7 bytes))"},
        {"missing", std::nullopt, "is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory directory("layout-backup-case");
        const fs::path primary = directory.path() / "retain_buffer_file";
        fs::copy_file(source.path() / "retain_buffer_file.layout",
                      directory.path() / "retain_buffer_file.layout");
        write_bytes(directory.path() / "retain_buffer_file.bak", backup_bytes);
        if (c.primary_size)
            write_bytes(primary,
                        std::vector<uint8_t>(
                            primary_bytes.begin(),
                            primary_bytes.begin() + static_cast<std::ptrdiff_t>(*c.primary_size)));
        Result result = values_of(LAYOUT_SECOND, directory.path());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "plc-run: " + primary.string() + " " + c.said + ": the values of " +
                                  primary.string() + ".bak, the save before it, are restored\n");
        EXPECT_EQ(at_first_scan(result, "LEVEL"), "7");
    }

    // A real run killed as it writes its second save: the primary is left empty, and the next run
    // restores the first save from the backup.
    TempDirectory directory("layout-backup-kill");
    Result killed =
        Process(program(LAYOUT_SECOND, {"--seconds", "30", "--force", "LEVEL=8"}), directory.path(),
                false,
                {std::string("LD_PRELOAD=") + QUENBAR_CRASH_SHIM, "QUENBAR_KILL=write:2:1",
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"})
            .finish();
    ASSERT_EQ(killed.term_signal, SIGKILL) << killed.err;
    const fs::path primary = directory.path() / "retain_buffer_file";
    Result restored = values_of(LAYOUT_SECOND, directory.path());
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(restored.err, "plc-run: " + primary.string() +
                                " is not usable (too short for a retain file (0 bytes)): the "
                                "values of " +
                                primary.string() + ".bak, the save before it, are restored\n");
    EXPECT_EQ(at_first_scan(restored, "LEVEL"), "8");
}

// The module's own check of a restored value, on a compiled program: a crafted file (the right
// identity and CRC) that gives the STRING[5] NAME 100 characters leaves NAME its initial value,
// and the module says so.
TEST(HostRetainLayout, AValueThatIsNoneOfItsTypeKeepsItsInitialValue) {
    TempDirectory directory("layout-crafted");
    std::vector<uint8_t> values(2 + 4 + 127 + 4 + 1 + 8, 0);
    values[0] = 0xD2;
    values[1] = 0x04;  // LEVEL 1234
    values[6] = 100;   // NAME's length
    for (size_t i = 7; i < 7 + 126; ++i)
        values[i] = 'x';
    write_bytes(directory.path() / "retain_buffer_file", retain_file_bytes({0x0A, 0x0B}, values));
    Result result = values_of(LAYOUT_SECOND, directory.path(), {"--plc-id", "0A0B"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(at_first_scan(result, "LEVEL"), "1234");
    EXPECT_EQ(at_first_scan(result, "NAME"), "''");
    EXPECT_EQ(matching(result,
                       "^log 1 #[0-9]+ tick 0 .*: RETAIN value of variable 2 invalid - "
                       "initial value kept$")
                  .size(),
              1u)
        << result.out;
}

}  // namespace
}  // namespace host_test
