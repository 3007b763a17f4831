// lutool as its users run it: a second process whose exit code, standard output and
// standard error are checked. As Windows NT the shipped pair in bin/ runs; as Windows 95
// and Win32s the copies beside the tests, so the client sees this run's personality.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "command_line.h"
#include "lu_test.h"

namespace {

struct Outcome {
    int code = -1;
    std::string out, err; // carriage returns dropped
};

// Natively one program serves every personality, which it takes from the environment,
// and it loads the shipped library beside it.
#ifdef _WIN32
constexpr bool kShippedInEveryPersonality = false;
#else
constexpr bool kShippedInEveryPersonality = true;
#endif

std::string lutoolPath() {
    if (kShippedInEveryPersonality || lu_test::personality() == lu_test::Personality::NT)
        return lu_test::hostPath(LUTOOL_EXE);
    return lu_test::programDirectory() + "lutool-" + lu_test::personalityName() + ".exe";
}

std::string drain(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

std::string withoutReturns(std::string text) {
    std::string result;
    for (char c : text)
        if (c != '\r') result += c;
    return result;
}

// `input`, when given, is the whole of the client's standard input; otherwise it reads NUL.
Outcome lutool(const std::vector<std::string> &arguments, bool keepReturns = false,
               const std::string *input = nullptr) {
    Outcome run;
    const std::string exe = lutoolPath();
    std::string commandLine = quotedArgument(exe);
    for (const std::string &argument : arguments)
        commandLine += " " + quotedArgument(argument);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE inRead = nullptr, inWrite = nullptr;
    if (input) {
        if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return run;
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        // Small inputs only: the pipe holds them before the child reads.
        DWORD written = 0;
        WriteFile(inWrite, input->data(), static_cast<DWORD>(input->size()), &written, nullptr);
        CloseHandle(inWrite);
    } else {
        inRead = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // Only the child may hold the writing ends, or the reads never see the end.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(inRead);
    if (started) {
        run.out = drain(outRead);
        run.err = drain(errRead);
        if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code)) run.code = static_cast<int>(code);
        } else {
            TerminateProcess(process.hProcess, 255);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    if (!keepReturns) run.out = withoutReturns(run.out);
    run.err = withoutReturns(run.err);
    return run;
}

// A failure as the program reports it: nothing on standard output, one line of error.
void expectOneLineError(const Outcome &run, int code, const std::string &what) {
    EXPECT_EQ(run.code, code) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err.rfind("lutool", 0), 0u) << what << ": " << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": " << run.err;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

// The listing's order is the file system's.
std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> result = lines(text);
    std::sort(result.begin(), result.end());
    return result;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(Lutool, HelpForTheProgramAndEveryCommand) {
    const Outcome help = lutool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: lutool COMMAND", 0), 0u) << help.out;
    std::vector<const char *> commands = {"info",  "crc",    "copy",    "find", "map",
                                          "pref",  "block",  "regstr",  "exports", "sem"};
#ifndef _WIN32
    commands.push_back("store");
#endif
    for (const char *command : commands) {
        EXPECT_TRUE(contains(help.out, std::string("\n  ") + command + " ")) << command;
        const Outcome own = lutool({command, "--help"});
        EXPECT_EQ(own.code, 0) << command;
        EXPECT_EQ(own.err, "") << command;
        EXPECT_EQ(own.out.rfind(std::string("usage: lutool ") + command, 0), 0u) << own.out;
    }
    // The export listing names the module this platform loads.
    EXPECT_TRUE(contains(lutool({"exports", "--help"}).out, lu_test::libraryName("lusys")));
    EXPECT_TRUE(contains(lutool({"pref", "--help"}).out, "--migrate"));
}

TEST(Lutool, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"crc"},
        {"crc", "--nope", "file"},
        {"copy", "only-one"},
        {"pref", "get", "a.ini", "Section"},
        {"pref", "--root", "HKXX", "dump", "a.ini"},
        {"pref", "set", "--int", "a.ini", "S", "K", "12x"},
        {"block", "move", "a.ini", "S", "K"},
        {"sem", "Name", "three"},
        {"sem", "Name", "3", "get", "4"},
        {"exports", "extra"},
        {"--version", "extra"},
        {"pref", "get", "a.ini", "Section", "Key", "DEFAULT without --migrate"},
        {"pref", "set", "--migrate", "a.ini", "S", "K", "V"},
        {"crc", "-", "-"},
        {"sem", "hold", "Name", "1", "no-dashes"},
        {"sem", "Name", "1", "--", "counts"},
    };
    for (const auto &arguments : cases) {
        std::string what = "lutool";
        for (const std::string &argument : arguments)
            what += " " + argument;
        expectOneLineError(lutool(arguments), 2, what);
    }
}

TEST(Lutool, InfoAndVersionNameThePlatformAndTheOneVersion) {
    const Outcome run = lutool({"info"});
    ASSERT_EQ(run.code, 0) << run.err;
    const int code = static_cast<int>(lu_test::personality());
    EXPECT_EQ(run.out.rfind("platform: " + std::to_string(code) + " (", 0), 0u) << run.out;
    EXPECT_TRUE(contains(run.out, std::string("\nlusys version: ") + LUSYS_VERSION_STRING + "\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "\nwindows directory: ")) << run.out;
#ifndef _WIN32
    for (const char *store :
         {"\nmachine registry: /", "\nuser registry: /", "\nsemaphore table: /"})
        EXPECT_TRUE(contains(run.out, store)) << store << " in " << run.out;
#endif
    EXPECT_EQ(run.err, "");

    const Outcome version = lutool({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("lutool ") + LUSYS_VERSION_STRING + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(Lutool, CrcCopyMapAndFind) {
    // Each run has a working directory of its own; one left from an earlier run holds
    // the same three files.
    const std::string directory = lu_test::scratchPath("lutool-files");
    ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string slash(1, lu_test::kPathSeparator);
    const std::string nine = directory + slash + "nine.txt", copy = directory + slash + "copy.txt";
    const std::string empty = directory + slash + "empty.txt";
    ASSERT_TRUE(lu_test::writeFile(nine, "123456789"));
    ASSERT_TRUE(lu_test::writeFile(copy, "a longer file that the copy must cut"));
    ASSERT_TRUE(lu_test::writeFile(empty, ""));

    EXPECT_EQ(lutool({"copy", nine, copy}).code, 0);
    Outcome crc = lutool({"crc", nine, copy});
    EXPECT_EQ(crc.code, 0) << crc.err;
    EXPECT_EQ(crc.out, "cbf43926  " + nine + "\ncbf43926  " + copy + "\n");

    // A file that cannot be read fails the run, and the others are still summed.
    crc = lutool({"crc", directory + slash + "missing.txt", empty});
    EXPECT_EQ(crc.code, 1);
    EXPECT_EQ(crc.out, "00000000  " + empty + "\n");
    EXPECT_TRUE(contains(crc.err, "missing.txt: no such file")) << crc.err;

    const Outcome map = lutool({"map", nine});
    EXPECT_EQ(map.code, 0) << map.err;
    EXPECT_EQ(map.out, "size: 9\ncrc: cbf43926\n");
    expectOneLineError(lutool({"map", empty}), 1, "map of an empty file");

    const Outcome all = lutool({"find", directory});
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(sortedLines(all.out), (std::vector<std::string>{copy, empty, nine}));
    const Outcome some = lutool({"find", directory + slash, "n*"});
    EXPECT_EQ(some.out, nine + "\n");
    const Outcome none = lutool({"find", directory, "*.none"});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "");
    expectOneLineError(lutool({"find", directory + slash + "missing"}), 1, "find in a missing directory");

    // Standard input, read as bytes.
    const std::string digits = "123456789";
    const Outcome input = lutool({"crc", "-", nine}, false, &digits);
    EXPECT_EQ(input.code, 0) << input.err;
    EXPECT_EQ(input.out, "cbf43926  -\ncbf43926  " + nine + "\n");
}

// A failed command says why, in its one line.
TEST(Lutool, ErrorsNameTheirCause) {
    const std::string directory = lu_test::scratchPath("lutool-errors");
    ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string slash(1, lu_test::kPathSeparator);
    const std::string present = directory + slash + "present.txt";
    ASSERT_TRUE(lu_test::writeFile(present, "x"));
    const std::string missingDirectory = directory + slash + "nowhere" + slash + "file.txt";
    // Its full path passes the 127 bytes of the open record, though not 260.
    const std::string longName = directory + slash + std::string(130, 'n');
    const std::string ini = directory + slash + lu_test::uniqueName("errors") + ".ini";
    // Held here without sharing while the client tries it.
    const std::string held = directory + slash + "held.txt";
    ASSERT_TRUE(lu_test::writeFile(held, "x"));
    LuOfStruct record{};
    LuFileHandle holding = LU_INVALID_FILE;
    ASSERT_EQ(LuFileOpen(held.c_str(), "R+", &record, &holding), 1);
    struct Row {
        std::vector<std::string> arguments;
        const char *cause;
    };
    const std::vector<Row> rows = {
        {{"crc", longName}, "127 bytes"},
        {{"crc", missingDirectory}, "no such directory"},
        {{"crc", held}, "in use by another program"},
        {{"copy", present, missingDirectory}, "no such directory"},
        {{"copy", present, longName}, "127 bytes"},
        {{"block", "put", ini, "Blocks", "Logo", missingDirectory}, "no such directory"},
        {{"block", "put", missingDirectory, "Blocks", "Logo", present}, "no such directory"},
#ifndef _WIN32
        // Nothing is removed without a terminal to ask on.
        {{"store", "clean"}, "--yes"},
#endif
    };
    for (const Row &row : rows) {
        const Outcome run = lutool(row.arguments);
        const std::string what = row.arguments[0] + " " + row.arguments[1];
        expectOneLineError(run, 1, what);
        EXPECT_TRUE(contains(run.err, row.cause)) << what << ": " << run.err;
    }
    EXPECT_EQ(LuFileClose(holding), 1);
}

// Spaces in names are stored as underscores on Win32s, so the dump shows them so.
const char *dumpedUserName() { return lu_test::isWin32s() ? "User_Name=Ada\n" : "User Name=Ada\n"; }

TEST(Lutool, PreferencesMigrateFromTheIniFileAndDump) {
    const std::string ini = lu_test::scratchPath(lu_test::uniqueName("lutool") + ".ini");
    ASSERT_TRUE(lu_test::writeFile(ini, "[General]\r\nUser Name=Ada\r\nWidth=800\r\n"));

    Outcome get = lutool({"pref", "get", "--migrate", ini, "General", "User Name"});
    EXPECT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(get.out, "Ada\n");
    get = lutool({"pref", "get", "--migrate", "--int", ini, "General", "Width"});
    EXPECT_EQ(get.out, "800\n");

    // Migrated: the registry answers now, whatever the INI file says.
    ASSERT_TRUE(lu_test::writeFile(ini, "[General]\r\nUser Name=Bob\r\nWidth=1\r\n"));
    EXPECT_EQ(lutool({"pref", "get", ini, "General", "User Name"}).out, "Ada\n");
    EXPECT_EQ(lutool({"pref", "set", "--int", ini, "General", "Height", "-600"}).code, 0);
    EXPECT_EQ(lutool({"pref", "get", "--int", ini, "General", "Height"}).out, "-600\n");

    const Outcome dump = lutool({"pref", "dump", ini});
    EXPECT_EQ(dump.code, 0) << dump.err;
    EXPECT_EQ(dump.out.rfind("[General]\n", 0), 0u) << dump.out;
    EXPECT_TRUE(contains(dump.out, dumpedUserName())) << dump.out;
    EXPECT_TRUE(contains(dump.out, "\nWidth=800\n")) << dump.out;
    EXPECT_TRUE(contains(dump.out, "\nHeight=-600\n")) << dump.out;

    // Deleted from the registry: the next read migrates the INI file's value again.
    EXPECT_EQ(lutool({"pref", "delete", ini}).code, 0);
    expectOneLineError(lutool({"pref", "dump", ini}), 1, "dump after delete");
    EXPECT_EQ(lutool({"pref", "get", "--migrate", ini, "General", "User Name"}).out, "Bob\n");
    EXPECT_EQ(lutool({"pref", "delete", ini}).code, 0);
}

// A bare INI name is read from the Windows directory, and pref get says that is where it
// looked, whether it found the entry or not.
TEST(Lutool, ABareIniNameIsLookedForInTheWindowsDirectory) {
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof windows);
    const std::string name = lu_test::uniqueName("bare") + ".ini";
    const std::string file = std::string(windows) + lu_test::kPathSeparator + name;
    ASSERT_TRUE(lu_test::writeFile(file, "[S]\r\nK=v\r\n"));
    const Outcome found = lutool({"pref", "get", name, "S", "K"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_EQ(found.out, "v\n");
    EXPECT_TRUE(contains(found.err, "has no directory: looked for as")) << found.err;
    const Outcome missing = lutool({"pref", "get", name, "S", "Other"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_TRUE(contains(missing.err, "has no directory: looked for as")) << missing.err;
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

// Inspection reads print what the stores hold and leave the registry and the side
// files' directory as they were; a key that is nowhere exits with 3 and prints nothing.
TEST(Lutool, ReadsChangeNothing) {
    const std::string directory = lu_test::scratchPath(lu_test::uniqueName("lutool-reads"));
    ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string slash(1, lu_test::kPathSeparator);
    // Named for the run: the registry keys an INI file's values by its name alone, and the
    // personalities' runs share one registry.
    const std::string ini = directory + slash + lu_test::uniqueName("reads") + ".ini";
    const std::string block = directory + slash + "block.bin";
    ASSERT_TRUE(lu_test::writeFile(ini, "[General]\r\nName=Ada\r\nEmpty=\r\n"));
    ASSERT_TRUE(lu_test::writeFile(block, "bytes"));
    ASSERT_EQ(lutool({"pref", "set", ini, "General", "Text", "hello"}).code, 0);
    ASSERT_EQ(lutool({"block", "put", ini, "Blocks", "Logo", block}).code, 0);
    const std::string strings = "lutool\\" + lu_test::uniqueName("reads");
    const Outcome before = lutool({"pref", "dump", ini});
    ASSERT_EQ(before.code, 0) << before.err;
    const std::vector<std::string> files = lu_test::fileNames(directory);

    // On Win32s every value is text, so an integer read of one parses it.
    const bool textOnly = lu_test::isWin32s();
    struct Row {
        std::vector<std::string> arguments;
        int code;
        const char *out;
    };
    const std::vector<Row> rows = {
        {{"pref", "get", ini, "General", "Name"}, 0, "Ada\n"},
        {{"pref", "get", ini, "General", "Empty"}, 0, "\n"},
        {{"pref", "get", ini, "General", "Missing"}, 3, ""},
        {{"pref", "get", ini, "Nowhere", "Name"}, 3, ""},
        {{"pref", "get", "--int", ini, "General", "Name"}, 0, "0\n"},
        {{"pref", "get", "--int", ini, "General", "Text"}, textOnly ? 0 : 1, textOnly ? "0\n" : ""},
        {{"block", "get", ini, "Blocks", "Logo", "-"}, 0, "bytes"},
        {{"block", "size", ini, "Blocks", "Logo"}, 0, "5\n"},
        {{"block", "get", ini, "Blocks", "Missing"}, 3, ""},
        {{"block", "size", ini, "Blocks", "Missing"}, 0, "0\n"},
        {{"block", "get", ini, "Nowhere", "Logo"}, 3, ""},
        {{"regstr", "get", strings, "Missing"}, 3, ""},
    };
    for (const Row &row : rows) {
        const Outcome run = lutool(row.arguments, true);
        std::string what;
        for (const std::string &argument : row.arguments)
            what += " " + argument;
        EXPECT_EQ(run.code, row.code) << what << ": " << run.err;
        EXPECT_EQ(withoutReturns(run.out), row.out) << what;
    }
    EXPECT_EQ(lutool({"pref", "dump", ini}).out, before.out);
    EXPECT_EQ(lu_test::fileNames(directory), files);
    EXPECT_EQ(lutool({"pref", "delete", ini}).code, 0);
}

#ifndef _WIN32
// Natively a registry database is made on first use: a read must not be that use.
TEST(Lutool, ReadsMakeNoStore) {
    const std::string directory = lu_test::scratchPath(lu_test::uniqueName("lutool-nostore"));
    const std::string database = directory + "/machine.db";
    char before[4096] = "";
    const bool wasSet =
        GetEnvironmentVariableA("LUSYS_MACHINE_REGISTRY", before, sizeof before) > 0;
    ASSERT_TRUE(SetEnvironmentVariableA("LUSYS_MACHINE_REGISTRY", database.c_str()));
    const std::string ini = directory + "/none.ini";
    const std::vector<std::pair<std::vector<std::string>, int>> reads = {
        {{"pref", "get", ini, "General", "Name"}, 3},
        {{"pref", "dump", ini}, 1},
        {{"block", "get", ini, "Blocks", "Logo"}, 3},
        {{"block", "size", ini, "Blocks", "Logo"}, 0},
        {{"regstr", "get", "lutool", "Name"}, 3},
    };
    for (const auto &read : reads)
        EXPECT_EQ(lutool(read.first).code, read.second) << read.first[0] << " " << read.first[1];
    EXPECT_FALSE(lu_test::fileExists(database));
    SetEnvironmentVariableA("LUSYS_MACHINE_REGISTRY", wasSet ? before : nullptr);
}
#endif

TEST(Lutool, BlocksRoundTripAndRegistryStrings) {
    const std::string ini = lu_test::scratchPath(lu_test::uniqueName("blocks") + ".ini");
    const std::string in = lu_test::scratchPath("block-in.bin");
    const std::string out = lu_test::scratchPath("block-out.bin");
    // Line ends and zero bytes prove that nothing is translated on the way.
    const std::string bytes("\x00\x01\r\n\n\x1a\xff"
                            "block",
                            12);
    ASSERT_TRUE(lu_test::writeFile(in, bytes));
    ASSERT_TRUE(lu_test::writeFile(out, std::string(100, 'x')));

    EXPECT_EQ(lutool({"block", "size", ini, "Blocks", "Logo"}).out, "0\n");
    expectOneLineError(lutool({"block", "get", ini, "Blocks", "Logo", out}), 3, "missing block");
    EXPECT_EQ(lutool({"block", "put", ini, "Blocks", "Logo", in}).code, 0);
    EXPECT_EQ(lutool({"block", "size", ini, "Blocks", "Logo"}).out, "12\n");
    EXPECT_EQ(lutool({"block", "get", ini, "Blocks", "Logo", out}).code, 0);
    EXPECT_EQ(lu_test::readFile(out), bytes);
    const Outcome raw = lutool({"block", "get", ini, "Blocks", "Logo", "-"}, true);
    EXPECT_EQ(raw.code, 0) << raw.err;
    EXPECT_EQ(raw.out, bytes);
    EXPECT_EQ(lutool({"pref", "delete", ini}).code, 0);

    const std::string path = "lutool\\" + lu_test::uniqueName("strings");
    EXPECT_EQ(lutool({"regstr", "set", path, "Greeting", "hello world"}).code, 0);
    EXPECT_EQ(lutool({"regstr", "get", path, "Greeting"}).out, "hello world\n");
    expectOneLineError(lutool({"regstr", "get", path, "Other"}), 3, "missing string");
    EXPECT_EQ(lutool({"regstr", "delete", path}).code, 0);
    expectOneLineError(lutool({"regstr", "get", path, "Greeting"}), 3, "deleted string");
}

// As Windows NT the client loads the shipped DLL; the copies beside the tests load the
// test build, whose fault controls follow the library's 314 slots.
TEST(Lutool, ExportsListEverySlot) {
    const bool shipped =
        kShippedInEveryPersonality || lu_test::personality() == lu_test::Personality::NT;
    const Outcome list = lutool({"exports"});
    ASSERT_EQ(list.code, 0) << list.err;
    std::vector<std::string> slots = lines(list.out);
    if (shipped) {
        ASSERT_EQ(slots.size(), 314u);
    }
    ASSERT_GE(slots.size(), 314u);
    slots.resize(314);
    EXPECT_EQ(slots.front(), "110 allocBufferHandle");
    EXPECT_EQ(slots[402 - 110], "402 -");
    EXPECT_EQ(slots.back(), "423 LuDeleteRegistry");
    std::size_t empty = 0;
    for (const std::string &line : slots)
        empty += line.size() > 2 && line.substr(line.size() - 2) == " -";
    EXPECT_EQ(empty, 164u);

    const Outcome summary = lutool({"exports", "--summary"});
    EXPECT_EQ(summary.code, 0);
    if (!shipped) return;
    EXPECT_TRUE(contains(summary.out, "\nordinals: 110-423 (314 slots)\n")) << summary.out;
    EXPECT_TRUE(contains(summary.out, "\nnamed entry points: 150\n")) << summary.out;
    EXPECT_TRUE(contains(summary.out, "\nempty slots: 164 (121-129 141-149 ")) << summary.out;
}

// Where semaphores exist a get takes units and counts sees them; on Win32s a set does
// nothing, get and release report success, and there is nothing to count.
TEST(Lutool, SemaphoreSetGetReleaseAndCounts) {
    const std::string name = lu_test::uniqueName("lutool_sem");
    const bool none = lu_test::isWin32s();

    const Outcome cycle =
        lutool({"sem", name, "3", "get", "1", "2", "counts", "release", "1", "2", "counts"});
    if (none) {
        expectOneLineError(cycle, 1, "counts on Win32s");
    } else {
        EXPECT_EQ(cycle.code, 0) << cycle.err;
        EXPECT_EQ(cycle.out, "0: 1\n1: 0\n2: 0\n3: 1\n0: 1\n1: 1\n2: 1\n3: 1\n");
    }
    const Outcome twice = lutool({"sem", name, "3", "get", "1", "get", "1"});
    if (none) {
        EXPECT_EQ(twice.code, 0) << twice.err;
    } else {
        expectOneLineError(twice, 1, "second get of a taken member");
    }
    EXPECT_EQ(lutool({"sem", name, "3", "get", "3", "release", "3"}).code, 0);

    // hold keeps a unit of member 2 while the command runs, gives it back after, and
    // exits with the command's code.
    const Outcome held =
        lutool({"sem", "hold", name, "2", "--", lutoolPath(), "sem", name, "2", "counts"});
    if (none) {
        EXPECT_EQ(held.code, 1) << "counts on Win32s: " << held.err;
    } else {
        EXPECT_EQ(held.code, 0) << held.err;
        EXPECT_TRUE(contains(held.out, "\n2: 0\n")) << held.out;
        EXPECT_TRUE(contains(lutool({"sem", name, "2", "counts"}).out, "\n2: 1\n"));
    }
    EXPECT_EQ(lutool({"sem", "hold", name, "1", "--", lutoolPath(), "bogus"}).code, 2);
}

} // namespace
