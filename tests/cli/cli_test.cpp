// orbenza-cli run as a program: files written, what it prints, exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bmp.h"
#include "image.h"
#include "languages.h"
#include "picture.h"
#include "pictures.h"
#include "scratch_folder.h"
#include "window_run.h"

namespace orbenza {
namespace {

namespace fs = std::filesystem;

// What one run of the program gave, filled in by run().
struct Result {
    int exit_code = -1;  // -1: ended by a signal, or stopped at its time limit
    int signal = 0;      // the signal that ended it, if one did
    // Set when the run was killed at its limit; exit_code is then -1.
    bool timed_out = false;
    // The whole of standard output, read back from its file.
    std::string out;
    std::string err;
};

// Far beyond what any run here takes; a run still going then is hung.
constexpr std::chrono::seconds kRunLimit{60};

using test::read_file;

// The pointers point into the strings' own buffers and end with the nullptr that execve needs;
// args must stay alive and unchanged while they are used.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// A run of the program and what it must give.
struct ExitCase {
    // Label shown by SCOPED_TRACE.
    const char* what;
    std::vector<std::string> args;
    // The exit code the run must end with.
    int exit_code;
    std::optional<std::string> out;  // nothing: not compared
    // An empty string is found in any text, so it accepts every standard error.
    std::string err;                 // must appear in standard error
};

// Each test works in its own empty folder.
class CliTest : public ::testing::Test {
protected:
    // Every name resolves inside the test's scratch folder.
    std::string path(const std::string& name) const { return dir_ / name; }

    // Runs the program with standard output and error going to files, in
    // `language`; kills it once it has taken `limit`.
    Result run(std::vector<std::string> args, std::chrono::seconds limit = kRunLimit,
               const char* language = test::kEnglish) const {
        // The program's path becomes both argv[0] and the path given to execve.
        args.insert(args.begin(), program_);
        // The environment is built before fork; envp points into it, and it lives until the child
        // has called execve.
        std::vector<std::string> environment = test::environment_in(language);
        const std::vector<char*> envp = argv_of(environment);
        // The capture files live in the scratch folder and are removed before returning, so
        // files() never lists them.
        const std::string out = path(".stdout"), err = path(".stderr");
        // In the child: redirect the output, move into the scratch folder so that relative names
        // resolve there, then exec; 127 marks a failed exec.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Created or truncated, readable and writable by the owner only.
            const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            ::chdir(dir_.path().c_str());
            ::execve(args[0].c_str(), argv_of(args).data(), envp.data());
            ::_exit(127);
        }
        Result result;
        int status = 0;
        // The deadline is measured on the steady clock, so changes to the system time cannot move
        // it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Polls every 2 ms until the child ends, since a blocking waitpid could not enforce the
        // limit.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // Past the deadline the child is killed, then reaped so it leaves no zombie.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A run killed at its limit reads as -1 even if it happened to exit at the same moment.
        result.exit_code = WIFEXITED(status) && !result.timed_out ? WEXITSTATUS(status) : -1;
        // After a time-out this is SIGKILL from the kill above; callers look at timed_out first.
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = read_file(out);
        result.err = read_file(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Runs the program on a terminal; returns all it wrote there.
    std::string run_on_terminal(std::vector<std::string> args) const {
        // Always the build's program, not program_.
        args.insert(args.begin(), ORBENZA_CLI);
        int terminal = -1;
        // forkpty makes the terminal the child's standard input, output and error; the parent
        // reads from the other end through terminal.
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        // The child inherits the test process's environment unchanged; no language is set here.
        if (pid == 0) {
            ::chdir(dir_.path().c_str());
            ::execv(args[0].c_str(), argv_of(args).data());
            ::_exit(127);
        }
        std::string written;
        char buffer[4096];
        for (;;) {
            // The loop ends once reading fails or returns nothing, which happens after the program
            // and its terminal have gone.
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // the program closed the terminal's other end
            written.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(terminal);
        ::waitpid(pid, nullptr, 0);
        // The terminal turns each "\n" into "\r\n", which is why the expectations below contain
        // "\r\n".
        return written;
    }

    // Returned in place of a wait status when the child cannot be traced.
    static constexpr int kCannotTrace = -2;

    // Runs the program and sends `signal_number` to it the moment its save
    // has given the temporary file a name: the step before the rename, where
    // a stop must remove the temporary. Returns the wait status.
    int run_stopped_mid_save(std::vector<std::string> args, int signal_number) const {
        args.insert(args.begin(), ORBENZA_CLI);
        const pid_t pid = ::fork();
        // In the child: discard the output, move into the scratch folder, ask to be traced, and
        // stop itself so the parent can set options before exec; 126 means tracing was refused.
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::chdir(dir_.path().c_str());
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
            ::raise(SIGSTOP);
            ::execv(args[0].c_str(), argv_of(args).data());
            ::_exit(127);
        }
        // A child that did not stop has most likely exited with 126, and is reported as impossible
        // to trace.
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status)) return kCannotTrace;
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        // Saved at the entry of each system call so its exit stop can test it; args[2] is openat's
        // flags argument.
        std::uint64_t call = 0, flags = 0;  // of the system call being made
        // The signal passed on at the next resume; 0 passes none.
        int deliver = 0;
        // Each round resumes the child up to its next system-call entry or exit, and stops once it
        // ends or ptrace fails.
        while (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0 && ::waitpid(pid, &status, 0) == pid &&
               WIFSTOPPED(status)) {
            deliver = 0;
            // Any other stop is a signal for the program, which is passed on unchanged, except the
            // plain SIGTRAP, which is swallowed.
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
            // At an entry stop only the call and its flags are noted; the decision waits for the
            // exit stop.
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                call = info.entry.nr;
                flags = info.entry.args[2];
                continue;
            }
            // An unnamed temporary is linked in; a named one is created.
            const bool named = call == SYS_linkat || (call == SYS_openat && (flags & O_CREAT) != 0);
            // Only a call that succeeded has given the temporary a name, so failed attempts are
            // let through.
            if (info.op == PTRACE_SYSCALL_INFO_EXIT && named && !info.exit.is_error) {
                ::syscall(SYS_tgkill, pid, pid, signal_number);  // to the thread that saves
                ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
                ::waitpid(pid, &status, 0);
                return status;
            }
        }
        if (!WIFSTOPPED(status)) return status;  // it ended without naming a temporary
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // A ptrace failure on a stopped child is taken as tracing not being allowed, so the test
        // skips instead of failing.
        return kCannotTrace;
    }

    // Sorted names of everything in the scratch folder; run()'s capture files are already gone
    // when this is called.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A small texture whose colours follow x and y.
    void write_texture(const std::string& name, std::int32_t width = 64, std::int32_t height = 32) const {
        // Saved through Picture into the scratch folder, 64 by 32 unless told otherwise.
        test::gradient_picture(width, height, 0x80).save_to_file(path(name));
    }

    // A picture in a file of its name's format, written by our own writers.
    void write_picture(const std::string& name, const Bitmap& bitmap, const formats::Metadata& metadata = {}) const {
        // The format follows the name's extension; a name with no known extension is written as
        // BMP.
        const auto format = formats::format_of_name(name).value_or(formats::FileFormat::Bmp);
        // Formats other than BMP take metadata, which the recorded-angles test keeps or drops.
        const std::vector<std::uint8_t> bytes = format == formats::FileFormat::Bmp
                                                    ? bmp::write_bmp(bitmap)
                                                    : formats::write_image(format, bitmap, metadata);
        // The temporary stream is flushed and closed at the end of the statement, before the file
        // is read again.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The picture a file holds, read as the command line reads its format;
    // nothing when it cannot be read.
    std::optional<Bitmap> read_back(const std::string& name) const {
        const std::string text = read_file(path(name));
        // Views the bytes of text without copying, so text must outlive every use of bytes.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        try {
            const auto format = formats::format_of_name(name).value_or(formats::FileFormat::Bmp);
            if (format == formats::FileFormat::Bmp) return bmp::read_bmp(bytes);
            return formats::read_image(format, bytes).bitmap;
        } catch (const std::exception&) {
            // Any std::exception from a reader becomes nothing, so a caller needs only check
            // whether a picture came back.
            return std::nullopt;
        }
    }

    // Runs the case's arguments and checks its exit code and outputs.
    void expect_run(const ExitCase& t) const {
        // The standard error is printed along with a wrong exit code, so a failure shows its
        // reason.
        const Result result = run(t.args);
        EXPECT_EQ(result.exit_code, t.exit_code) << result.err;
        // Standard output is compared only when the case gives it.
        if (t.out) {
            EXPECT_EQ(result.out, *t.out);
        }
        EXPECT_NE(result.err.find(t.err), std::string::npos) << result.err;
    }

    // The file the window would save for this texture and these angle texts.
    std::string expected_bytes(const std::string& texture_name, const std::string& latitude,
                               const std::string& longitude, const std::string& scroll) const {
        // The output starts as a second copy of the texture, as in the window, where the output
        // picture is already loaded before a run.
        Picture texture, output;
        texture.load_from_file(path(texture_name));
        output.load_from_file(path(texture_name));
        // Both width fields take the texture's width, as the window shows after loading it.
        const std::string width = std::to_string(texture.width());
        const std::string reference = path("reference.bmp");
        workflow::project_fields_and_save({latitude, longitude, width, width, scroll}, texture, output,
                                          path(texture_name), {}, reference);
        std::string bytes = read_file(reference);
        // Removed, so file lists compared after this call are unaffected.
        fs::remove(reference);
        return bytes;
    }

    test::ScratchFolder dir_{"orbenza-cli"};
    // Left as the build's program unless a test points it at another copy.
    std::string program_ = ORBENZA_CLI;  // the program run()
};

// The output sits beside the texture: the texture's name without its extension, then the angles.
TEST_F(CliTest, SavesBesideTheTextureAsTheWindowWould) {
    write_texture("earth.bmp");
    const Result result = run({path("earth.bmp")});
    EXPECT_EQ(result.exit_code, 0);
    // The output's path is printed just as the texture's was given, here an absolute one.
    EXPECT_EQ(result.out, path("earth45-180-FE.bmp") + "\n");
    // Standard error is not a terminal here, so no progress is shown.
    EXPECT_EQ(result.err, "");  // no progress line off a terminal
    EXPECT_EQ(read_file(path("earth45-180-FE.bmp")), expected_bytes("earth.bmp", "45", "180", "90"));
}

TEST_F(CliTest, AnglesAsTypedAndRelativeNames) {
    write_texture("moon.bmp");
    // Both forms are accepted: an option and its value as two words, or joined by "=".
    const Result result = run({"--latitude", "-20.0", "--longitude=7.5", "--scroll", "1e1", "moon.bmp"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The angles enter the name exactly as typed, "-20.0" and "1e1" included, with no rewriting.
    EXPECT_EQ(result.out, "moon-20.0-7.5-1e1-FE.bmp\n");
    EXPECT_EQ(read_file(path("moon-20.0-7.5-1e1-FE.bmp")), expected_bytes("moon.bmp", "-20.0", "7.5", "1e1"));
}

TEST_F(CliTest, OutputOptionNamesTheFile) {
    write_texture("earth.bmp");
    const Result result = run({"--output", "flat.bmp", "earth.bmp"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "flat.bmp\n");
    // Besides the output, the run writes a sidecar named after it with ".xmp" added, and nothing
    // else.
    EXPECT_EQ(files(), (std::vector<std::string>{"earth.bmp", "flat.bmp", "flat.bmp.xmp"}));
    EXPECT_EQ(read_file(path("flat.bmp")), expected_bytes("earth.bmp", "45", "180", "90"));
}

// Textures tall enough for several bands of rows, each written to its place
// in the file while the next is made: the bytes are still the window's.
TEST_F(CliTest, LargeTexturesKeepTheWindowsBytes) {
    // A copy of the display format whose rows run top to bottom.
    PixelFormat top_down = display_format();
    top_down.top_down = true;
    struct Case {
        const char* what;
        std::int32_t width, height;
        PixelFormat format;
        const char* threads;
    };
    // Each case sets the size, the pixel format and the number of threads.
    const Case kCases[] = {
        {"24 bits", 1500, 750, display_format(), "2"},
        {"24 bits, top-down, one thread", 1203, 601, top_down, "1"},
        {"8 bits, taller than the grid", 2100, 1100,
         test::format_of(8, {rgb(1, 2, 3), rgb(200, 100, 50), rgb(9, 9, 9)}), "2"},
        {"1 bit, shorter than the grid", 3001, 1400, test::format_of(1, {rgb(0, 0, 0), rgb(255, 255, 255)}), "3"},
        {"5-6-5", 1800, 900, test::with_masks(16, 0xF800, 0x7E0, 0x1F), "2"},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        test::picture_of(test::gradient_bitmap(t.width, t.height, t.format)).save_to_file(path("big.bmp"));
        const Result result = run({"--threads", t.threads, "--latitude", "30", "-o", "out.bmp", "big.bmp"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // EXPECT_TRUE on the comparison, so that a failure does not print megabytes of bytes.
        EXPECT_TRUE(read_file(path("out.bmp")) == expected_bytes("big.bmp", "30", "180", "90"));
        // Only the texture, the output and its sidecar: no temporary is left behind.
        EXPECT_EQ(files(), (std::vector<std::string>{"big.bmp", "out.bmp", "out.bmp.xmp"}));
    }
}

// The error line for a file that does not exist.
std::string missing_file_line(const std::string& file) {
    // The reason is the system's own text for ENOENT.
    return file + ": cannot open the file: " + std::strerror(ENOENT) + "\n";
}

// 0 means every texture was saved, 1 that at least one failed, 2 a usage error before any work.
TEST_F(CliTest, ExitCodes) {
    write_texture("a.bmp");
    write_texture("b.bmp");
    // An existing folder that --output names, to make the save fail.
    fs::create_directory(path("folder"));
    const ExitCase kCases[] = {
        {"help", {"--help"}, 0, std::nullopt, ""},
        {"no texture", {}, 2, "", "TEXTURE is required"},
        {"unknown option", {"--north", "a.bmp"}, 2, "", "--north"},
        {"--output with two textures", {"--output", "x.bmp", "a.bmp", "b.bmp"}, 2, "", "--output"},
        // an error line names its file first and ends with the system's reason, where there is one
        {"missing texture", {"none.bmp"}, 1, "", missing_file_line("none.bmp")},
        {"unknown kind", {"a.gif"}, 1, "", "a.gif: unknown picture file extension (.gif)\n"},
        {"output is a folder",
         {"--output", "folder", "a.bmp"},
         1,
         "",
         "folder: cannot create the file: " + std::string(std::strerror(EISDIR)) + "\n"},
        {"after \"--\", a texture named like an option", {"--", "--a="}, 1, "", "--a=: "},
        {"one fails, the next still runs", {"none.bmp", "b.bmp"}, 1, "b45-180-FE.bmp\n", missing_file_line("none.bmp")},
        {"all succeed", {"a.bmp", "b.bmp"}, 0, "a45-180-FE.bmp\nb45-180-FE.bmp\n", ""},
    };
    // Each case runs in the same folder, holding a.bmp, b.bmp and the folder, plus whatever
    // earlier cases saved.
    for (const ExitCase& t : kCases) {
        SCOPED_TRACE(t.what);
        expect_run(t);
    }
}

// A batch goes on past its failures and says which textures failed.
TEST_F(CliTest, BatchNamesEachFailedTexture) {
    write_texture("good.bmp");
    write_texture("whole.bmp");
    std::string truncated = read_file(path("whole.bmp"));
    // Cut to 20 bytes.
    truncated.resize(20);  // ends inside the headers
    std::ofstream(path("truncated.bmp"), std::ios::binary) << truncated;
    // Bytes that begin like a PNG, in a file named .bmp: the extension decides how it is read, so
    // it fails as a bitmap.
    std::ofstream(path("foreign.bmp"), std::ios::binary) << "\x89PNG\r\n\x1a\n and the rest of another format";
    const Result result = run({"good.bmp", "truncated.bmp", "foreign.bmp"});
    // The good texture is saved and the batch goes on; one failure is enough to give exit code 1.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "good45-180-FE.bmp\n");
    // One line per failed texture, in the order the textures were given.
    EXPECT_EQ(result.err, "truncated.bmp: read error\nforeign.bmp: invalid bitmap\n");
}

// A run told to stop while its save is under way leaves neither the output
// nor a temporary file, and ends as the signal would have.
TEST_F(CliTest, StoppedMidSaveLeavesNothing) {
    write_texture("earth.bmp");
    // Each signal is sent at the same point of the save, in its own run.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::testing::Message() << "signal " << signal_number);
        const int status = run_stopped_mid_save({"earth.bmp"}, signal_number);
        // Skips the whole test where tracing is refused.
        if (status == kCannotTrace) GTEST_SKIP() << "tracing programs is not allowed here";
        // The program ends as that signal would end it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
        // Only the texture remains: no output, no temporary and no sidecar.
        EXPECT_EQ(files(), std::vector<std::string>{"earth.bmp"});
    }
}

// What the run would refuse for every texture is refused before any: the
// angle texts are converted as the run converts them.
std::string bad_angle(const std::string& option, const std::string& text) {
    // The line the program prints for an angle that does not convert.
    return option + ": '" + text + "' is not a valid floating-point value\n";
}

// Every refusal here gives exit code 2 and leaves the folder as it was, even when a valid texture
// follows.
TEST_F(CliTest, UsageErrorsWriteNothing) {
    write_texture("a.bmp");
    write_texture("b.bmp");
    // The line ending for an option written with "=" and nothing after it.
    const std::string no_value = ": needs a value after \"=\"\n";
    const ExitCase kCases[] = {
        {"--output with two textures", {"--output", "x.bmp", "a.bmp", "b.bmp"}, 2, "", "--output"},
        {"empty --output", {"-o", "", "a.bmp"}, 2, "", "--output: needs a file name\n"},
        {"empty --merge", {"--merge", "", "a.bmp"}, 2, "", "--merge: needs a file name\n"},
        {"bad latitude", {"--latitude", "4,5", "a.bmp"}, 2, "", bad_angle("--latitude", "4,5")},
        {"bad longitude after \"=\"", {"--longitude=abc", "a.bmp"}, 2, "", bad_angle("--longitude", "abc")},
        {"bad scroll", {"--scroll", "x", "a.bmp", "b.bmp"}, 2, "", bad_angle("--scroll", "x")},
        {"empty latitude", {"--latitude", "", "a.bmp"}, 2, "", bad_angle("--latitude", "")},
        // with nothing after "=", the next word is not taken as the value
        {"--latitude=", {"--latitude=", "30", "a.bmp"}, 2, "", "--latitude" + no_value},
        {"--longitude=", {"--longitude=", "a.bmp", "b.bmp"}, 2, "", "--longitude" + no_value},
        {"--scroll=", {"--scroll=", "10", "a.bmp"}, 2, "", "--scroll" + no_value},
        {"--output=", {"--output=", "x.bmp", "a.bmp"}, 2, "", "--output" + no_value},
        {"-o=", {"-o=", "a.bmp"}, 2, "", "-o" + no_value},
        {"--merge=", {"--merge=", "b.bmp", "a.bmp"}, 2, "", "--merge" + no_value},
        {"--threads=", {"--threads=", "2", "a.bmp"}, 2, "", "--threads" + no_value},
        {"--quiet=", {"--quiet=", "a.bmp"}, 2, "", "--quiet" + no_value},
        {"odd --width",
         {"--width", "129", "a.bmp"},
         2,
         "",
         "--width: '129' is not an even whole number from 4 to 65536\n"},
        {"--width too small",
         {"--width", "2", "a.bmp"},
         2,
         "",
         "--width: '2' is not an even whole number from 4 to 65536\n"},
        {"--width too large",
         {"--width", "65538", "a.bmp"},
         2,
         "",
         "--width: '65538' is not an even whole number from 4 to 65536\n"},
        {"--mask without --merge", {"--mask", "b.bmp", "a.bmp"}, 2, "", "--mask: needs --merge\n"},
        // CLI11's own refusals, in our words
        {"no texture", {"--quiet"}, 2, "", "orbenza-cli: TEXTURE is required\n"},
        {"an angle twice",
         {"--latitude", "1", "--latitude", "2", "a.bmp"},
         2,
         "",
         "--latitude: may be given only once\n"},
        {"a flag's value", {"--quiet=xyz", "a.bmp"}, 2, "", "--quiet: 'xyz' is not a valid value\n"},
        {"hexadecimal threads",
         {"--threads", "0x2", "a.bmp"},
         2,
         "",
         "--threads: '0x2' is not a whole number from 1 to 1024\n"},
        {"unknown sampling",
         {"--resample", "cubic", "a.bmp"},
         2,
         "",
         "--resample: 'cubic' is not one of nearest, bilinear, bicubic, lanczos\n"},
    };
    // After each case only the two textures may exist.
    for (const ExitCase& t : kCases) {
        SCOPED_TRACE(t.what);
        expect_run(t);
        EXPECT_EQ(files(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    }
}

// Help text goes to standard output.
TEST_F(CliTest, HelpDocumentsEveryOption) {
    const Result result = run({"--help"});
    for (const char* word :
         {"--latitude", "--longitude", "--scroll", "--output", "--quiet", "--merge", "--force", "--unproject",
          "--resample", "lanczos", "-merged", "-unprojected", "TEXTURE", "FE.bmp", "Exit status"})
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    // Every extension a texture keeps, each with its dot.
    for (const char* extension : {"(.png,", " .tif,", "\n.tiff,", " .jpg,", " .jpeg)"})
        EXPECT_NE(result.out.find(extension), std::string::npos) << extension;
}

// A texture without pixels gives the window's output, the picture as it was,
// in a BMP file of headers only; no other format holds such a picture.
TEST_F(CliTest, TexturesWithoutPixels) {
    // Each case is a texture with no rows or no columns.
    struct Case {
        const char* what;
        std::int32_t width, height;
        PixelFormat format;
    };
    const Case kCases[] = {
        {"24 bits, no rows", 5, 0, display_format()},
        {"8 bits, no rows", 5, 0, test::format_of(8, {rgb(1, 2, 3), rgb(4, 5, 6)})},
        {"24 bits, no columns", 0, 15, display_format()},
    };
    // Each output the projection must refuse, with the format name the message uses.
    const std::pair<const char*, const char*> kRefused[] = {{"x.png", "PNG"}, {"x.tif", "TIFF"}, {"x.jpeg", "JPEG"}};
    // A following texture that must still be saved after the empty one.
    write_texture("next.bmp");
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        // Saved through Picture, so the file is a BMP of headers only.
        test::picture_of(Bitmap(t.width, t.height, t.format)).save_to_file(path("empty.bmp"));
        const Result result = run({"empty.bmp", "next.bmp"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "empty45-180-FE.bmp\nnext45-180-FE.bmp\n");
        EXPECT_TRUE(read_file(path("empty45-180-FE.bmp")) == expected_bytes("empty.bmp", "45", "180", "90"));
        // The saved file reads back with the texture's width and height, one of them 0.
        const std::optional<Bitmap> saved = read_back("empty45-180-FE.bmp");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->width(), t.width);
        EXPECT_EQ(saved->height(), t.height);
        for (const auto& [output, label] : kRefused) {
            SCOPED_TRACE(output);
            // Naming a PNG, TIFF or JPEG output is refused with exit code 1 and one line, and
            // nothing is saved.
            const Result refused = run({"-o", output, "empty.bmp"});
            EXPECT_EQ(refused.exit_code, 1);
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(refused.err,
                      std::string(output) + ": a " + label + " file cannot hold a picture without pixels\n");
        }
        // The refused runs left nothing; next.bmp's output is written over in every case.
        EXPECT_EQ(files(), (std::vector<std::string>{"empty.bmp", "empty45-180-FE.bmp", "empty45-180-FE.bmp.xmp",
                                                     "next.bmp", "next45-180-FE.bmp", "next45-180-FE.bmp.xmp"}));
        // Removed, so the next case's file list starts from the same state.
        fs::remove(path("empty45-180-FE.bmp"));
    }
}

// Textures of every shape in every format that holds it, through each mode:
// a run either saves a file that reads back as a picture of the texture's
// size, or says why not in one line; never a signal, a hang or a stray file.
TEST_F(CliTest, HostileShapes) {
    using S = PixelFormat::Samples;
    // A format for a texture: its extension and its pixel format.
    struct Kind {
        const char* what;
        const char* extension;
        PixelFormat format;
    };
    const Kind bmp24{"BMP 24 bits", ".bmp", display_format()};
    const Kind bmp8{"BMP 8 bits", ".bmp", test::format_of(8, {rgb(1, 2, 3), rgb(200, 100, 50), rgb(9, 9, 9)})};
    const Kind png_grey{"PNG grey", ".png", sample_format(S::Grey, 8)};
    const Kind png{"PNG RGBA 16 bits", ".png", sample_format(S::Rgba, 16)};
    const Kind tiff{"TIFF RGB", ".tif", sample_format(S::Rgb, 8)};
    const Kind jpeg{"JPEG", ".jpg", sample_format(S::Rgb, 8)};
    struct Shape {
        std::int32_t width, height;
        std::vector<const Kind*> kinds;
    };
    // Every kind, for shapes that every format can hold.
    const std::vector<const Kind*> every{&bmp24, &bmp8, &png_grey, &png, &tiff, &jpeg};
    // Widths and heights of 0, 1, 2 and 3, both orientations, and one very wide row.
    const Shape kShapes[] = {
        {0, 5, {&bmp24, &bmp8}},  // only BMP files hold pictures without pixels
        {5, 0, {&bmp24, &bmp8}}, {1, 1, every},
        {2, 1, every},           {3, 1, every},
        {1, 2, every},           {64, 8, every},
        {8, 64, every},          {262145, 1, {&bmp24, &bmp8, &png_grey}},  // past the fast kernel's widest grid
    };
    // Far more than any of these small runs takes; a run still going then counts as hung.
    constexpr std::chrono::seconds kLimit{20};
    for (const Shape& shape : kShapes) {
        for (const Kind* kind : shape.kinds) {
            SCOPED_TRACE(::testing::Message() << kind->what << ", " << shape.width << " x " << shape.height);
            // A picture without pixels, which only BMP files hold.
            const bool empty = shape.width == 0 || shape.height == 0;
            const std::string ext = kind->extension;
            const std::string texture = "texture" + ext;
            // Written by the format's own writer, with no metadata.
            write_picture(texture, test::gradient_bitmap(shape.width, shape.height, kind->format));
            // What the folder must hold after each run: the texture, plus every output saved so
            // far.
            std::vector<std::string> kept{texture};
            // Runs one mode and checks it; returns whether it saved `output`.
            const auto check = [&](const char* mode, std::vector<std::string> args, const std::string& output,
                                   std::optional<bool> saves) {
                SCOPED_TRACE(mode);
                // --quiet leaves standard error to failures only, so a failing run's standard
                // error is its one line.
                args.insert(args.end(), {"--quiet", "-o", output, texture});
                const Result result = run(args, kLimit);
                // A run that hangs or is ended by a signal fails the test, whatever else it
                // printed.
                if (result.timed_out) {
                    ADD_FAILURE() << "still running after " << kLimit.count() << " s";
                } else if (result.signal != 0) {
                    ADD_FAILURE() << "ended by signal " << result.signal << "\n" << result.err;
                } else if (result.exit_code == 0) {
                    EXPECT_EQ(result.out, output + "\n");
                    const std::optional<Bitmap> saved = read_back(output);
                    // A saved file must read back as a picture the size of the texture.
                    EXPECT_TRUE(saved && saved->width() == shape.width && saved->height() == shape.height);
                    kept.push_back(output);
                    // Only a projection writes a sidecar.
                    if (std::string_view(mode) == "project") kept.push_back(output + ".xmp");  // its sidecar
                } else {
                    EXPECT_EQ(result.exit_code, 1);
                    EXPECT_EQ(result.out, "");
                    // Exactly one line: some text, and a newline as its last character only.
                    EXPECT_TRUE(result.err.size() > 1 && result.err.find('\n') == result.err.size() - 1) << result.err;
                }
                // Checked only when the run ended on its own.
                if (saves && result.exit_code >= 0) {
                    EXPECT_EQ(result.exit_code == 0, *saves) << result.err;
                }
                std::sort(kept.begin(), kept.end());
                // Sorted like files(), so any stray file shows up as a difference.
                EXPECT_EQ(files(), kept);
                // Tells the caller whether the output exists to be used by the next mode.
                return result.exit_code == 0;
            };
            // A texture without pixels: its BMP projection is the window's, the rest is refused.
            const std::optional<bool> saves = empty ? std::optional(false) : std::nullopt;
            const std::string projected = "projected" + ext;
            // An empty texture's BMP projection must be saved; other shapes may go either way.
            const bool painted = check("project", {}, projected, empty ? std::optional(true) : std::nullopt);
            check("unproject", {"--unproject"}, "unprojected" + ext, saves);
            // Merges the projection when it exists, else the texture itself; --force skips the
            // check that the angles match.
            check("merge", {"--force", "--merge", painted ? projected : texture}, "merged" + ext, saves);
            // Clears the folder, the texture included, before the next kind.
            for (const std::string& name : files()) fs::remove(path(name));
        }
    }
}

// Every line the program prints about a failure is in the user's language:
// English under LANG=C.UTF-8, French under LANG=fr_FR.UTF-8, the system's
// reasons included; nothing of the other language.
TEST_F(CliTest, FailuresInTheUsersLanguage) {
    // Skips where no French locale could be found or built.
    const std::optional<std::string>& french_locale = test::french_locale_path();
    if (!french_locale) GTEST_SKIP() << "no fr_FR.UTF-8 locale could be found or built";
    // The expected reasons come from the C library, so the test follows the system's own wording.
    const std::string english_reason = std::strerror(ENOENT);
    // A separate French locale gives the French reason; it is freed once read.
    const locale_t french = newlocale(LC_ALL_MASK, test::kFrench, static_cast<locale_t>(nullptr));
    ASSERT_NE(french, nullptr);
    const std::string french_reason = strerror_l(ENOENT, french);
    freelocale(french);
    // Equal texts mean the system has no French messages, and the French lines could not be told
    // apart.
    ASSERT_NE(french_reason, english_reason) << "the system's French messages are missing (libc-l10n)";

    // A valid 64 by 32 PNG cut to half its bytes, so reading it ends too soon.
    std::vector<std::uint8_t> damaged = formats::write_image(
        formats::FileFormat::Png, test::gradient_bitmap(64, 32, sample_format(PixelFormat::Samples::Rgb, 8)), {});
    damaged.resize(damaged.size() / 2);
    // A readable texture for the usage-error cases, which must fail before it is read.
    write_picture("whole.png", test::gradient_bitmap(8, 8, sample_format(PixelFormat::Samples::Rgb, 8)));
    std::ofstream(path("moon.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        // The whole of standard error must match, so no line of the other language can slip in.
        std::string english, french;  // all of standard error
    };
    const Case kCases[] = {
        {"missing file",
         {"missing.bmp"},
         1,
         "missing.bmp: cannot open the file: " + english_reason + "\n",
         "missing.bmp: Impossible d'ouvrir le fichier: " + french_reason + "\n"},
        {"damaged PNG",
         {"moon.png"},
         1,
         "moon.png: cannot read the PNG file: the file ends too soon\n",
         "moon.png: Image PNG incorrecte: Le fichier se termine trop tôt\n"},
        {"malformed angle",
         {"--latitude", "4,5", "whole.png"},
         2,
         "--latitude: '4,5' is not a valid floating-point value\n",
         "--latitude: '4,5' n'est pas une valeur en virgule flottante correcte\n"},
        {"unknown option", {"--north", "whole.png"}, 2, "--north: unknown option\n", "--north: Option inconnue\n"},
        {"malformed number",
         {"--threads", "0x10", "whole.png"},
         2,
         "--threads: '0x10' is not a whole number from 1 to 1024\n",
         "--threads: '0x10' n'est pas un nombre entier de 1 à 1024\n"},
        {"missing value", {"whole.png", "--scroll"}, 2, "--scroll: needs a value\n", "--scroll: Valeur manquante\n"},
        {"one line per failure",
         {"missing.bmp", "moon.png"},
         1,
         "missing.bmp: cannot open the file: " + english_reason +
             "\nmoon.png: cannot read the PNG file: the file ends too soon\n",
         "missing.bmp: Impossible d'ouvrir le fichier: " + french_reason +
             "\nmoon.png: Image PNG incorrecte: Le fichier se termine trop tôt\n"},
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        // Each case is run in English and then in French.
        for (const auto& [language, expected] : {std::pair{test::kEnglish, t.english}, {test::kFrench, t.french}}) {
            SCOPED_TRACE(language);
            const Result result = run(t.args, kRunLimit, language);
            EXPECT_EQ(result.exit_code, t.exit_code);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, expected);
        }
    }
    // Only the two inputs remain: every run failed and wrote nothing.
    EXPECT_EQ(files(), (std::vector<std::string>{"moon.png", "whole.png"}));
}

// Installed, the program reads the catalogue installed beside it
// (<prefix>/bin and <prefix>/share/locale), not the build tree's.
TEST_F(CliTest, FindsTheCatalogueInstalledBesideIt) {
    if (!test::french_locale_path()) GTEST_SKIP() << "no fr_FR.UTF-8 locale could be found or built";
    // The layout the program looks for: the program in prefix/bin, catalogues under
    // prefix/share/locale.
    const fs::path prefix = dir_.path() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/locale/fr/LC_MESSAGES");
    fs::copy_file(ORBENZA_CLI, prefix / "bin/orbenza-cli");
    // A one-entry catalogue with a text found in no other catalogue, so seeing it proves the
    // installed one was read.
    std::ofstream(prefix / "test.po") << "msgid \"unknown option\"\nmsgstr \"Option installée inconnue\"\n";
    // msgfmt, from the PATH, compiles the entry into the catalogue the program reads; the test
    // stops if it fails.
    const std::string make = "msgfmt -o '" + (prefix / "share/locale/fr/LC_MESSAGES/orbenza.mo").string() + "' '" +
                             (prefix / "test.po").string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // run() now starts the installed copy.
    program_ = (prefix / "bin/orbenza-cli").string();
    // x.bmp need not exist: the unknown option is refused before any texture is read.
    const Result result = run({"--north", "x.bmp"}, kRunLimit, test::kFrench);
    EXPECT_EQ(result.err, "--north: Option installée inconnue\n");
}

TEST_F(CliTest, ProgressOnlyOnATerminal) {
    // 256 by 128, large enough that progress is reported in several steps.
    write_texture("earth.bmp", 256, 128);
    const std::string shown = run_on_terminal({"earth.bmp"});
    // Each percentage starts with "\r", so it writes over the previous one on the same line.
    EXPECT_NE(shown.find("\rearth.bmp: 0%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rearth.bmp: 50%"), std::string::npos) << shown;
    // The last percentage ends the line before the output's path.
    EXPECT_NE(shown.find("\rearth.bmp: 100%\r\nearth45-180-FE.bmp\r\n"), std::string::npos) << shown;

    const std::string quiet = run_on_terminal({"--quiet", "earth.bmp"});
    // With --quiet, only the output's path is written.
    EXPECT_EQ(quiet, "earth45-180-FE.bmp\r\n");
}

}  // namespace
}  // namespace orbenza

// --- painting the poles: --merge and --unproject -----------------------------------------

namespace orbenza {
namespace {

// Runs that make a projection, paint on it, and bring the paint back with --merge or --unproject.
class RoundTripCliTest : public CliTest {
protected:
    // The projection of `texture` at the default angles, with a few pixels painted.
    void write_painted(const std::string& texture, const std::string& name, std::int32_t painted = 6) {
        // An ASSERT failure returns only from this helper; the calling test goes on.
        ASSERT_EQ(run({"--output", name, texture}).exit_code, 0);
        Picture picture;
        picture.load_from_file(path(name));
        // Paints `painted` red pixels in row 10, from x = 20 on.
        for (std::int32_t x = 0; x < painted; ++x) picture.bitmap()->set_pixel(20 + x, 10, rgb(255, 0, 0));
        // Saved again through Picture; the sidecar written by the projection is left beside it.
        picture.save_to_file(path(name));
    }
};

TEST_F(RoundTripCliTest, MergeSavesBesideTheTextureAndReports) {
    write_texture("earth.bmp");
    write_painted("earth.bmp", "painted.bmp");
    // The texture's bytes before the merge, to show the merge does not write over them.
    const std::string texture = read_file(path("earth.bmp"));
    const Result result = run({"--merge", "painted.bmp", "earth.bmp"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // By default a merge is saved as the texture's name with "-merged" before its extension.
    EXPECT_EQ(result.out, "earth-merged.bmp\n");
    EXPECT_NE(result.err.find("merged painted.bmp into earth.bmp\n"), std::string::npos) << result.err;
    // 6 painted pixels of the 64 by 32 = 2048 pixels of the projection.
    EXPECT_NE(result.err.find("edited projection pixels:    6 of 2048\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("round trip:"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(path("earth.bmp")), texture);  // the texture itself is kept
    EXPECT_NE(read_file(path("earth-merged.bmp")), texture);

    // --quiet drops the report, and --output names the file.
    const Result quiet = run({"--quiet", "--merge", "painted.bmp", "--output", "back.bmp", "earth.bmp"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "back.bmp\n");
    EXPECT_EQ(quiet.err, "");
    // The same merge gives the same bytes under another name.
    EXPECT_EQ(read_file(path("back.bmp")), read_file(path("earth-merged.bmp")));
}

TEST_F(RoundTripCliTest, MergeFailuresNameTheFileAndSaveNothing) {
    write_texture("earth.bmp");
    // One row taller than the projection of earth.bmp, for the size mismatch.
    write_texture("tall.bmp", 64, 33);
    write_painted("earth.bmp", "painted.bmp");
    // A copy without a sidecar, so the merge finds no record of its angles.
    fs::copy_file(path("painted.bmp"), path("bare.bmp"));  // no sidecar: no record
    const ExitCase kCases[] = {
        {"unreadable EDITED", {"--merge", "none.bmp", "earth.bmp"}, 1, "", missing_file_line("none.bmp")},
        {"unreadable TEXTURE", {"--merge", "painted.bmp", "none.bmp"}, 1, "", missing_file_line("none.bmp")},
        {"size mismatch",
         {"--merge", "tall.bmp", "earth.bmp"},
         1,
         "",
         "tall.bmp: is 64 x 33 pixels, but the projection of the texture is 64 x 32\n"},
        {"angles other than the record's",
         {"--latitude", "30", "--merge", "painted.bmp", "earth.bmp"},
         1,
         "",
         "painted.bmp.xmp: the angles given (--latitude 30) differ from those recorded (--latitude 45): nothing "
         "merged (--force merges with the angles given)\n"},
        {"wrong angles without a record",
         {"--latitude", "30", "--merge", "bare.bmp", "earth.bmp"},
         1,
         "",
         "projection pixels differ from the texture's projection: the angles or the texture are probably not the "
         "ones it was projected with; nothing merged (--force merges all the same)\n"},
        {"bad angle", {"--scroll", "x", "--merge", "painted.bmp", "earth.bmp"}, 2, "", bad_angle("--scroll", "x")},
        {"bad angle, --unproject",
         {"--latitude", "1..", "--unproject", "earth.bmp"},
         2,
         "",
         bad_angle("--latitude", "1..")},
        {"--merge with two textures", {"--merge", "painted.bmp", "earth.bmp", "tall.bmp"}, 2, "", "--merge"},
        {"--force without --merge", {"--force", "earth.bmp"}, 2, "", "--force"},
        {"--merge with --unproject", {"--merge", "painted.bmp", "--unproject", "earth.bmp"}, 2, "", "--unproject"},
    };
    // Each refusal leaves the folder as it was.
    for (const ExitCase& t : kCases) {
        SCOPED_TRACE(t.what);
        expect_run(t);
        EXPECT_EQ(files(),
                  (std::vector<std::string>{"bare.bmp", "earth.bmp", "painted.bmp", "painted.bmp.xmp", "tall.bmp"}));
    }
    // --force merges all the same.
    const Result forced = run({"--latitude", "30", "--force", "--quiet", "--merge", "painted.bmp", "earth.bmp"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    // The forced merge is saved under the default merged name.
    EXPECT_EQ(forced.out, "earth-merged.bmp\n");
}

// A smooth projection goes back with the same --resample and the recorded
// angles: unpainted, the texture comes back as it was; painted, it changes.
// A palette texture has no colours to filter.
TEST_F(RoundTripCliTest, SmoothMerge) {
    write_texture("earth.bmp");
    // A bicubic projection at angles other than the defaults.
    ASSERT_EQ(
        run({"--latitude", "10", "--scroll", "20", "--resample", "bicubic", "-o", "smooth.bmp", "earth.bmp"}).exit_code,
        0);
    // No angles are given: the merge takes them from the record, and must use the same --resample.
    const Result same =
        run({"--resample", "bicubic", "--quiet", "--merge", "smooth.bmp", "-o", "same.bmp", "earth.bmp"});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    // Unpainted, the merge gives back the texture's bytes exactly.
    EXPECT_EQ(read_file(path("same.bmp")), read_file(path("earth.bmp")));

    Picture painted;
    painted.load_from_file(path("smooth.bmp"));
    // Paints 6 pixels, which the report must count.
    for (std::int32_t x = 20; x < 26; ++x) painted.bitmap()->set_pixel(x, 10, rgb(255, 0, 0));
    painted.save_to_file(path("smooth.bmp"));
    const Result merged = run({"--resample", "bicubic", "--merge", "smooth.bmp", "earth.bmp"});
    EXPECT_EQ(merged.exit_code, 0) << merged.err;
    EXPECT_NE(merged.err.find("edited projection pixels:    6 of 2048\n"), std::string::npos) << merged.err;
    EXPECT_NE(read_file(path("earth-merged.bmp")), read_file(path("earth.bmp")));

    // An 8-bit texture with a two-colour palette.
    write_picture("palette.bmp", test::gradient_bitmap(64, 32, test::format_of(8, {rgb(0, 0, 0), rgb(255, 255, 255)})));
    ASSERT_EQ(run({"-o", "palette-painted.bmp", "palette.bmp"}).exit_code, 0);
    // Lanczos needs colours between palette entries, so the merge is refused naming the texture.
    expect_run({"palette texture",
                {"--resample", "lanczos", "--merge", "palette-painted.bmp", "palette.bmp"},
                1,
                "",
                "palette.bmp: a palette picture has no colours between its entries: it takes nearest resampling\n"});
    EXPECT_FALSE(fs::exists(path("palette-merged.bmp")));
}

// Painted pictures as editors leave them: the projection of a texture at
// angles other than the defaults, a few pixels painted and saved again with
// its metadata or without, with its sidecar or without. The merge takes the
// angles from the file, else from the sidecar, and then merges exactly what
// the same angles given by hand merge.
TEST_F(RoundTripCliTest, MergeTakesTheRecordedAngles) {
    using F = formats::FileFormat;
    struct Case {
        const char* what;
        const char* painted;
        bool keep_metadata, keep_sidecar;
        // Where the merge must report finding the record.
        const char* found_in;  // nothing: no record
    };
    const Case kCases[] = {
        {"PNG saved again with its metadata", "painted.png", true, false, "painted.png"},
        {"TIFF saved again with its metadata", "painted.tif", true, false, "painted.tif"},
        {"PNG whose metadata was dropped", "painted.png", false, true, "painted.png.xmp"},
        {"BMP", "painted.bmp", false, true, "painted.bmp.xmp"},
        {"no record", "painted.png", false, false, nullptr},
    };
    // The texture every case projects.
    write_picture("earth.png", test::gradient_bitmap(64, 32, sample_format(PixelFormat::Samples::Rgb, 8)));
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.what);
        const std::string painted = t.painted;
        // Projected at latitude 0 and scroll 0, so a merge with the default angles matches only if
        // it reads the record.
        ASSERT_EQ(run({"--latitude", "0", "--scroll", "0", "-o", painted, "earth.png"}).exit_code, 0);
        const auto format = formats::format_of_name(painted).value_or(F::Bmp);
        // A BMP is painted and saved again through Picture; its record can only be its sidecar.
        if (format == F::Bmp) {
            Picture picture;
            picture.load_from_file(path(painted));
            for (std::int32_t x = 20; x < 26; ++x) picture.bitmap()->set_pixel(x, 10, rgb(255, 0, 0));
            picture.save_to_file(path(painted));
        } else {
            // Other formats are read back with their metadata, painted, and written again with
            // that metadata or without it.
            const std::string file = read_file(path(painted));
            formats::Image image =
                formats::read_image(format, {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
            for (std::int32_t x = 20; x < 26; ++x) image.bitmap.set_pixel(x, 10, rgb(255, 0, 0));
            write_picture(painted, image.bitmap, t.keep_metadata ? image.metadata : formats::Metadata{});
        }
        // The sidecar is removed unless the case keeps it.
        if (!t.keep_sidecar) fs::remove(path(painted + ".xmp"));

        // No angles are given: they must come from the record, if there is one.
        const Result result = run({"--merge", painted, "-o", "merged.png", "earth.png"});
        if (!t.found_in) {
            // The defaults are not the angles it was projected with.
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_NE(result.err.find("probably not the ones it was projected with"), std::string::npos) << result.err;
            // Given the right angles by hand, the same picture merges, with a line saying no
            // record was found.
            const Result given = run({"--latitude", "0", "--scroll", "0", "--merge", painted, "earth.png"});
            EXPECT_EQ(given.exit_code, 0) << given.err;
            EXPECT_NE(given.err.find(painted + ": no record of the angles found in it or in " + painted +
                                     ".xmp: merged with --latitude 0 --longitude 180 --scroll 0\n"),
                      std::string::npos)
                << given.err;
            // Nothing else to compare for a picture without a record.
            continue;
        }
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // The report names the file the angles were found in.
        EXPECT_NE(result.err.find("angles --latitude 0 --longitude 180 --scroll 0, as recorded in " +
                                  std::string(t.found_in) + "\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("edited projection pixels:    6 of 2048\n"), std::string::npos) << result.err;
        // The same angles given by hand, and agreeing with the record, merge the same.
        const Result by_hand =
            run({"--latitude", "0.0", "--scroll", "0", "--merge", painted, "-o", "by_hand.png", "earth.png"});
        EXPECT_EQ(by_hand.exit_code, 0) << by_hand.err;
        // The merge from the record and the merge by hand give the same bytes.
        EXPECT_EQ(read_file(path("merged.png")), read_file(path("by_hand.png")));
        // Removed, so every case starts without these outputs.
        for (const std::string name : {"merged.png", "by_hand.png"}) fs::remove(path(name));
    }
}

// A record names the texture's pixels: merging into a texture whose pixels
// changed since the projection is refused, whatever its file's name.
TEST_F(RoundTripCliTest, MergeRefusesATextureThatChanged) {
    write_texture("earth.bmp");
    write_painted("earth.bmp", "painted.bmp");
    fs::copy_file(path("earth.bmp"), path("renamed.bmp"));
    // A copy under another name, with the same pixels, is accepted: the record does not depend on
    // the file's name.
    EXPECT_EQ(run({"--quiet", "--merge", "painted.bmp", "-o", "same.bmp", "renamed.bmp"}).exit_code, 0);

    Picture changed;
    changed.load_from_file(path("earth.bmp"));
    changed.bitmap()->set_pixel(3, 3, rgb(1, 2, 3));
    // One pixel changed, and the texture saved again under its own name.
    changed.save_to_file(path("earth.bmp"));
    const Result refused = run({"--merge", "painted.bmp", "earth.bmp"});
    EXPECT_EQ(refused.exit_code, 1);
    // The refusal names the painted file and the texture, with the texture's size.
    EXPECT_NE(refused.err.find("painted.bmp: was projected from earth.bmp (64 x 32, "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("), but earth.bmp has changed since (64 x 32, "), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(path("earth-merged.bmp")));
    // --force merges into the changed texture all the same.
    EXPECT_EQ(run({"--force", "--quiet", "--merge", "painted.bmp", "earth.bmp"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(path("earth-merged.bmp")));
}

// A merge keeps the result of an earlier one unless told to write over it.
TEST_F(RoundTripCliTest, MergedNamesKeepEarlierWork) {
    write_texture("earth.bmp");
    write_painted("earth.bmp", "painted.bmp");
    // Options given to the lambda come before the merge arguments.
    const auto merge = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--merge", "painted.bmp", "earth.bmp"});
        return run(args);
    };
    EXPECT_EQ(merge({}).out, "earth-merged.bmp\n");
    // A file that is not a picture takes the "-2" name; the next merge moves on to "-3", so it is
    // the name's existence that counts, not what the file holds.
    std::ofstream(path("earth-merged-2.bmp")) << "not a picture";
    const Result third = merge({});
    EXPECT_EQ(third.out, "earth-merged-3.bmp\n");
    EXPECT_NE(third.err.find("earth-merged.bmp exists: saved as earth-merged-3.bmp (--force writes over it)\n"),
              std::string::npos)
        << third.err;
    // With --force, the first merged name is written over.
    EXPECT_EQ(merge({"--force"}).out, "earth-merged.bmp\n");
    const Result told = merge({"--output", "earth-merged-2.bmp"});
    EXPECT_EQ(told.out, "earth-merged-2.bmp\n");
    // A name given by --output is written over with no notice.
    EXPECT_EQ(told.err.find("exists"), std::string::npos) << told.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"earth-merged-2.bmp", "earth-merged-3.bmp", "earth-merged.bmp",
                                                 "earth.bmp", "painted.bmp", "painted.bmp.xmp"}));
    // "-2" now holds the same merge as the forced one.
    EXPECT_EQ(read_file(path("earth-merged-2.bmp")), read_file(path("earth-merged.bmp")));
}

// --no-sidecar writes none, and removes the record an older run left beside
// the output, which would no longer describe it.
TEST_F(RoundTripCliTest, NoSidecar) {
    write_texture("earth.bmp");
    // A plain run leaves a sidecar beside its output.
    ASSERT_EQ(run({"earth.bmp"}).exit_code, 0);
    ASSERT_TRUE(fs::exists(path("earth45-180-FE.bmp.xmp")));
    // Nor is an older record left beside a picture that could not be saved.
    fs::copy_file(path("earth45-180-FE.bmp.xmp"), path("folder.bmp.xmp"));
    fs::create_directory(path("folder.bmp"));
    // The output is a folder, so the save fails with 1; the final list shows that folder.bmp.xmp
    // was removed anyway.
    EXPECT_EQ(run({"-o", "folder.bmp", "earth.bmp"}).exit_code, 1);
    // The folder is empty, so it can be removed, keeping the final list exact.
    fs::remove(path("folder.bmp"));

    // Rewrites earth45-180-FE.bmp and removes the sidecar the first run left.
    EXPECT_EQ(run({"--no-sidecar", "earth.bmp"}).exit_code, 0);
    // A scroll of 0 enters the name; the default 90 does not.
    EXPECT_EQ(run({"--no-sidecar", "--scroll", "0", "earth.bmp"}).exit_code, 0);
    // No sidecar remains anywhere.
    EXPECT_EQ(files(), (std::vector<std::string>{"earth.bmp", "earth45-180-0-FE.bmp", "earth45-180-FE.bmp"}));
}

// A grid twice the texture's width: projected, merged and unprojected with
// the same --width; another width is refused as a size mismatch.
TEST_F(RoundTripCliTest, WidthGoesThroughTheRoundTrip) {
    write_texture("earth.bmp");
    // --width 128 on a 64 by 32 texture.
    ASSERT_EQ(run({"--width", "128", "--output", "big.bmp", "earth.bmp"}).exit_code, 0);
    Picture big;
    big.load_from_file(path("big.bmp"));
    EXPECT_EQ(big.width(), 128);
    // The projection is half as tall as it is wide.
    EXPECT_EQ(big.height(), 64);

    const Result unpainted = run({"--width", "128", "--merge", "big.bmp", "earth.bmp"});
    EXPECT_EQ(unpainted.exit_code, 0) << unpainted.err;
    // 0 of 128 by 64 = 8192 pixels edited.
    EXPECT_NE(unpainted.err.find("edited projection pixels:    0 of 8192\n"), std::string::npos) << unpainted.err;
    Picture texture, merged;
    texture.load_from_file(path("earth.bmp"));
    merged.load_from_file(path("earth-merged.bmp"));
    // Unpainted, the merge gives back the texture's pixels.
    EXPECT_TRUE(test::same_pixels(*merged.bitmap(), *texture.bitmap()));

    // 20 red pixels in row 20, from x = 40 to 59.
    for (std::int32_t x = 40; x < 60; ++x) big.bitmap()->set_pixel(x, 20, rgb(255, 0, 0));
    big.save_to_file(path("painted.bmp"));
    const Result painted = run({"--width", "128", "--merge", "painted.bmp", "--output", "back.bmp", "earth.bmp"});
    EXPECT_EQ(painted.exit_code, 0) << painted.err;
    // The painted region is exactly those 20 pixels.
    EXPECT_NE(painted.err.find("painted region:              20 projection pixels"), std::string::npos) << painted.err;

    // Both are refused because the widths disagree, and neither saves anything.
    const ExitCase kCases[] = {
        {"merge without --width",
         {"--merge", "painted.bmp", "earth.bmp"},
         1,
         "",
         "painted.bmp: is 128 x 64 pixels, but the projection of the texture is 64 x 32\n"},
        {"unproject with another --width",
         {"--width", "64", "--unproject", "big.bmp"},
         1,
         "",
         "big.bmp: is 128 x 64 pixels, but the projection of the texture is 64 x 32\n"},
    };
    for (const ExitCase& t : kCases) {
        SCOPED_TRACE(t.what);
        expect_run(t);
    }
    const Result rebuilt = run({"--width", "128", "--unproject", "big.bmp"});
    EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    // By default an unprojection is saved as the projection's name with "-unprojected" before its
    // extension.
    EXPECT_EQ(rebuilt.out, "big-unprojected.bmp\n");
}

// An unprojection takes the angles and the widths of the run recorded in the
// projection's sidecar, as a merge does; without a record it says so.
TEST_F(RoundTripCliTest, UnprojectFollowsTheRecord) {
    write_texture("earth.bmp");
    // Prepended to other arguments by the lambda below.
    const std::vector<std::string> turned = {"--latitude", "30", "--scroll", "0", "--width", "128"};
    auto args = [&](std::vector<std::string> more) {
        more.insert(more.begin(), turned.begin(), turned.end());
        return more;
    };
    // One projection with a sidecar, one without.
    ASSERT_EQ(run(args({"--output", "recorded.bmp", "earth.bmp"})).exit_code, 0);
    ASSERT_EQ(run(args({"--no-sidecar", "--output", "bare.bmp", "earth.bmp"})).exit_code, 0);

    const Result recorded = run({"--unproject", "recorded.bmp"});
    EXPECT_EQ(recorded.exit_code, 0) << recorded.err;
    // With no angles given they come from the sidecar, and that one line is all of standard error.
    EXPECT_EQ(recorded.err, "angles --latitude 30 --longitude 180 --scroll 0, as recorded in recorded.bmp.xmp\n");
    // Without a record, the angles and width must be given by hand.
    const Result bare = run(args({"--unproject", "--output", "bare-unprojected.bmp", "bare.bmp"}));
    EXPECT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_NE(bare.err.find("bare.bmp: no record of the angles found in it or in bare.bmp.xmp: unprojected with "
                            "--latitude 30 --longitude 180 --scroll 0"),
              std::string::npos)
        << bare.err;
    Picture rebuilt;
    rebuilt.load_from_file(path("recorded-unprojected.bmp"));
    // The texture's 64 by 32, not the 128-pixel width of the projection.
    ASSERT_EQ(rebuilt.width(), 64);  // the texture's width, not the projection's
    ASSERT_EQ(rebuilt.height(), 32);
    // Rebuilt with the recorded angles, the texture comes back nearly whole
    // (each texture pixel takes the nearest of the canvas's pixels).
    Picture texture;
    texture.load_from_file(path("earth.bmp"));
    int same = 0;
    for (std::int32_t y = 0; y < 32; ++y)
        for (std::int32_t x = 0; x < 64; ++x) same += rebuilt.bitmap()->pixel(x, y) == texture.bitmap()->pixel(x, y);
    // More than three quarters, that is more than 1536 of the 2048 pixels, must come back
    // unchanged.
    EXPECT_GT(same, 64 * 32 * 3 / 4);

    // A latitude that contradicts the record is refused without --force, and nothing is saved.
    expect_run(
        {"an angle that differs from the record's",
         {"--latitude", "45", "--unproject", "--output", "x.bmp", "recorded.bmp"},
         1,
         "",
         "recorded.bmp.xmp: the angles given (--latitude 45) differ from those recorded (--latitude 30): nothing "
         "unprojected (--force unprojects with the angles given)\n"});
    EXPECT_FALSE(fs::exists(path("x.bmp")));
}

// With --mask, the region is what the mask covers: a black mask paints nothing,
// and a mask of another size is refused naming it.
TEST_F(RoundTripCliTest, MaskSaysWhatIsPainted) {
    write_texture("earth.bmp");
    // 30 painted pixels, none of which the black mask lets through.
    write_painted("earth.bmp", "painted.bmp", 30);
    Picture mask;
    // A new bitmap, the size of the projection.
    mask.set_bitmap(Bitmap(64, 32, display_format()));  // black
    mask.save_to_file(path("mask.bmp"));
    // A mask half the projection's size, to be refused.
    write_texture("small.bmp", 32, 16);
    const Result result = run({"--merge", "painted.bmp", "--mask", "mask.bmp", "earth.bmp"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // A black mask gives an empty region.
    EXPECT_NE(result.err.find("painted region:              0 projection pixels"), std::string::npos) << result.err;
    Picture texture, merged;
    texture.load_from_file(path("earth.bmp"));
    merged.load_from_file(path("earth-merged.bmp"));
    // So the merged texture is the texture, pixel for pixel.
    EXPECT_TRUE(test::same_pixels(*merged.bitmap(), *texture.bitmap()));

    expect_run({"mask of another size",
                {"--merge", "painted.bmp", "--mask", "small.bmp", "--output", "x.bmp", "earth.bmp"},
                1,
                "",
                "small.bmp: is 32 x 16 pixels, but the projection of the texture is 64 x 32\n"});
}

TEST_F(RoundTripCliTest, UnprojectRebuildsATextureOfTheSameSize) {
    write_texture("earth.bmp");
    ASSERT_EQ(run({"earth.bmp"}).exit_code, 0);
    // No angles are given: they come from the projection's sidecar.
    const Result result = run({"--unproject", "earth45-180-FE.bmp"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "earth45-180-FE-unprojected.bmp\n");
    EXPECT_EQ(result.err, "angles --latitude 45 --longitude 180 --scroll 90, as recorded in earth45-180-FE.bmp.xmp\n");
    Picture rebuilt;
    rebuilt.load_from_file(path("earth45-180-FE-unprojected.bmp"));
    // The rebuilt texture has the original texture's size.
    EXPECT_EQ(rebuilt.width(), 64);
    EXPECT_EQ(rebuilt.height(), 32);

    // A rebuilt texture is no projection: it keeps no record of one.
    write_picture("moon.png", test::gradient_bitmap(64, 32, sample_format(PixelFormat::Samples::Rgb, 8)));
    // A PNG projection, which may hold its record inside the file.
    ASSERT_EQ(run({"moon.png"}).exit_code, 0);
    ASSERT_EQ(run({"--unproject", "moon45-180-FE.png"}).exit_code, 0);
    const std::string rebuilt_png = read_file(path("moon45-180-FE-unprojected.png"));
    // The rebuilt PNG holds no projection record, and no sidecar is written beside it.
    EXPECT_EQ(rebuilt_png.find("urn:orbenza:projection:1"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("moon45-180-FE-unprojected.png.xmp")));

    const Result missing = run({"--unproject", "none.bmp"});
    EXPECT_EQ(missing.exit_code, 1);
    // The same cannot-open line as for a missing texture, with exit code 1.
    EXPECT_EQ(missing.err, missing_file_line("none.bmp"));
}

}  // namespace
}  // namespace orbenza
