// The verbs of the game-image library: "init", "select-rom", "import-rom" and "setup".
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include "launcher/setup/game_program.h"
#include "launcher/setup/profile_files.h"
#include "launcher/protocol/rom_library.h"
#include "launcher/setup/setup.h"
#include "launcher/setup/setup_verbs.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zvk::launcher::setup {

namespace fs = std::filesystem;

namespace {

// The largest cartridge image there is, and the header with the boot code that every one holds.
constexpr std::uint64_t max_image_bytes = 64ull << 20;
// 4,096 bytes, which also exceeds the 64 that RegionOfImage needs.
constexpr std::size_t min_image_bytes = 0x1000;
// Bounds the two short questions RunSetup asks the program; the image checks have their own,
// longer limit.
constexpr std::chrono::seconds query_limit{30};

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A missing or unreadable file is parsed as empty text, so callers get a library with "us"
// selected and no rows present.
RomLibrary LoadLibrary(const fs::path& profile) {
    return ParseRomLibrary(ReadTextFile(profile / exchange_file::rom_library).value_or(std::string{}));
}

// A verified or invalid row whose image has gone reads as empty again.
void DropMissingImages(RomLibrary& library) {
    // Changes only the library in memory; the file follows when the caller stores it.
    for (RomRow& row : library.rows)
        if (row.present && !row.path.empty() && !IsRegularFile(row.path)) row = {true, std::string(rom_state::empty), {}};
}

std::size_t SelectedIndex(const RomLibrary& library) { return RegionIndex(library.selected).value_or(0); }
std::string_view SelectedLabel(const RomLibrary& library) { return rom_regions[SelectedIndex(library)].label; }

// The library and the image the launcher plays from it: the selected region's, when verified.
bool StoreLibrary(const fs::path& profile, const RomLibrary& library) {
    // The two files must agree, so every change of rows or selection goes through here. The image
    // file is written second and only if the library was written; a failure in between leaves the
    // former image path in place. A selected region that is not verified gives an empty line.
    const RomRow& selected = library.rows[SelectedIndex(library)];
    return WriteTextFile(profile / exchange_file::rom_library, FormatRomLibrary(library)) &&
           WriteTextFile(profile / exchange_file::rom, (selected.verified() ? selected.path : std::string()) + "\n");
}

// An empty `program` writes an empty line, which tells the launcher that the program is missing.
bool StoreRuntime(const fs::path& profile, const fs::path& program) {
    return WriteTextFile(profile / exchange_file::runtime, program.string() + "\n");
}

// Ends the verb with its status text and exit code.
int Finish(const fs::path& profile, std::string_view status, int exit_code) {
    // A status that cannot be written turns even a successful verb into a failure, because the
    // launcher would go on showing the old text.
    if (!WriteStatus(profile, status)) return setup_exit::failed;
    return exit_code;
}

int Unwritable(const fs::path& profile) { return Finish(profile, setup_text::profile_unwritable, setup_exit::failed); }

std::string LibraryStatus(const RomLibrary& library) {
    const std::string_view label = SelectedLabel(library);
    return library.rows[SelectedIndex(library)].verified() ? setup_text::ReadyToPlay(label) : setup_text::AddRom(label);
}

// Anything but `verified` is stored as invalid, so callers must deal with `failed` first: a check
// that decided nothing must not condemn an image.
void SetRow(RomLibrary& library, std::size_t region, ImageCheck check, const fs::path& image) {
    RomRow& row = library.rows[region];
    row.present = true;
    row.path = image.string();
    row.state = check == ImageCheck::verified ? rom_state::verified : rom_state::invalid;
}

// The status of a verification that decided nothing; what the run printed goes to standard
// error, for the engineers (the launcher's own standard error).
std::string CheckFailure(const ImageVerification& verification) {
    const ProgramRun& run = verification.run;
    // The joined strings are temporaries that live until the end of this statement, so their
    // `c_str()` pointers hold for the call but must not be kept in variables.
    std::fprintf(stderr, "ZVK-Setup: the verification run %s\n%s%s", run.started ? "failed" : "did not start",
                 run.start_error.empty() ? "" : (run.start_error + "\n").c_str(), (run.output + run.errors).c_str());
    // A run that never started has no exit code worth showing, so it gets a text of its own.
    return run.started ? setup_text::CheckFailed(run.exit_code) : std::string(setup_text::game_not_started);
}

}  // namespace

namespace setup_text {
std::string ReadyToPlay(std::string_view label) { return "Ready to play the " + std::string(label) + " version."; }
std::string AddRom(std::string_view label) {
    return "Add the " + std::string(label) + " ROM or pick a loaded region to play.";
}
std::string Imported(std::string_view label) { return "Imported and verified the " + std::string(label) + " ROM."; }
std::string InvalidImage(std::string_view label) {
    return "This file is not a valid " + std::string(label) + " ROM of the game. Choose another file.";
}
std::string InvalidImageKept(std::string_view label) {
    return "This file is not a valid " + std::string(label) + " ROM of the game; the one you had stays in place.";
}
std::string NotVerified(std::string_view label) {
    return "The " + std::string(label) + " ROM could not be verified. Add it again.";
}
std::string CheckFailed(std::uint32_t exit_code) {
    return "The ROM could not be checked: the game program ended with exit code " + std::to_string(exit_code) + ".";
}
}  // namespace setup_text

// Rebuilds every row from the image files actually in the profile and uses the previous library
// only for the selection and for earlier verdicts. A missing game program is no failure here:
// known verdicts still carry over, and the status text reports the program as missing.
int RunInit(const SetupCommand& command) {
    const fs::path& profile = command.profile;
    const RomLibrary previous = LoadLibrary(profile);
    const fs::path program = GameProgramBesideLauncher();
    const bool program_found = IsProgramFile(program);
    RomLibrary library;
    // A region given on the command line wins over the stored selection.
    library.selected = command.region.empty() ? previous.selected : command.region;
    for (std::size_t i = 0; i < rom_regions.size(); ++i) {
        const fs::path image = RomImagePath(profile, rom_regions[i].key);
        RomRow& row = library.rows[i];
        row = {true, std::string(rom_state::empty), {}};
        // The row was just set to empty, so an image that has gone loses its earlier verdict.
        if (!IsRegularFile(image)) continue;
        // An image this library has judged before keeps its state; another one (a profile copied
        // from elsewhere) is verified now.
        const RomRow& known = previous.rows[i];
        // The stored path must equal the expected one exactly. In a profile copied to another
        // folder the rows still name the old place, so its images are checked again.
        if (known.path == image.string() && (known.state == rom_state::verified || known.state == rom_state::invalid)) {
            row = known;
        } else if (program_found) {
            const ImageVerification verification = VerifyGameImage(program, image);
            // An undecided check leaves the row empty although the image file exists. As an empty
            // state is not a known verdict, the next "init" tries again.
            if (verification.check != ImageCheck::failed) SetRow(library, i, verification.check, image);
        }
    }
    if (!StoreLibrary(profile, library) || !StoreRuntime(profile, program_found ? program : fs::path()))
        return Unwritable(profile);
    if (!program_found) return Finish(profile, setup_text::program_missing, setup_exit::ok);
    return Finish(profile, LibraryStatus(library), setup_exit::ok);
}

// Switches the selection without running the game program; it relies on the stored verdicts. The
// request is checked before the library is loaded, so an unknown region changes nothing but the
// status.
int RunSelectRom(const SetupCommand& command) {
    const fs::path& profile = command.profile;
    const std::optional<std::string> request = ReadTextFile(profile / exchange_file::region_request);
    const std::string region = request ? FirstLine(*request) : std::string();
    if (!RegionIndex(region)) return Finish(profile, setup_text::unknown_region, setup_exit::failed);
    RomLibrary library = LoadLibrary(profile);
    // Without this a verified row whose file was deleted would be announced as ready to play.
    DropMissingImages(library);
    library.selected = region;
    // Also rewrites the path of the image to play, which becomes empty when the new region has no
    // verified image.
    if (!StoreLibrary(profile, library)) return Unwritable(profile);
    return Finish(profile, LibraryStatus(library), setup_exit::ok);
}

// Reads the source, writes a copy beside the target, verifies that copy, moves it into place and
// only then records it. A return before the move leaves the library and the image to play as they
// were.
int RunImportRom(const SetupCommand& command) {
    const fs::path& profile = command.profile;
    const std::optional<std::string> request = ReadTextFile(profile / exchange_file::rom_source);
    const std::string source = request ? FirstLine(*request) : std::string();
    if (source.empty()) return Finish(profile, setup_text::no_source, setup_exit::failed);
    const fs::path program = GameProgramBesideLauncher();
    if (!IsProgramFile(program)) return Finish(profile, setup_text::program_missing, setup_exit::failed);
    // The whole image is held in memory, up to 64 MiB. Unreadable, larger and too short files all
    // get the same answer, before anything is written to the profile.
    std::vector<std::uint8_t> bytes;
    if (platform::read_regular_file(source, max_image_bytes, bytes) != platform::ReadFileResult::read ||
        bytes.size() < min_image_bytes)
        return Finish(profile, setup_text::not_a_rom, setup_exit::failed);

    // The image goes to the region its header names, else to the selected one.
    RomLibrary library = LoadLibrary(profile);
    DropMissingImages(library);
    // With "pal" selected, an image with 'E' at 0x3E still goes to "us", and "us" becomes the
    // selection below. An image in another byte order or with a country not listed goes to "pal".
    // Both sources give valid keys, because parsing accepts no other selection.
    const std::string region(RegionOfImage(bytes).value_or(library.selected));
    const std::size_t index = RegionIndex(region).value_or(0);
    const std::string_view label = rom_regions[index].label;
    const fs::path image = RomImagePath(profile, region);
    fs::path staging = image;
    // The name carries the process id, as in "zvk-us.z64.setup-4711.tmp", so two helpers importing
    // at once do not write to the same file. It stays in the target's folder, which makes the
    // later replacement a move within one folder.
    staging += ".setup-" + std::to_string(platform::current_process_id()) + ".tmp";
    std::error_code ec;
    // The errors of these two calls are not looked at; a folder that could not be made shows when
    // creating the copy fails.
    fs::create_directories(image.parent_path(), ec);
    fs::remove(staging, ec);
    std::string error;
    // A view of the bytes already read, so the image is not copied in memory; `bytes` must stay
    // unchanged until the file is written.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (platform::create_file_synced(staging, text, error) != platform::WriteNewResult::done)
        return Unwritable(profile);

    // The copy is verified before it replaces anything, so a file that is no image of the game
    // never takes the place of a verified one.
    const ImageVerification verification = VerifyGameImage(program, staging);
    // Missing images were dropped above, so `verified()` here also means that the old file was
    // still there. An invalid image is turned away only in this case; over an empty or invalid row
    // it is stored and marked invalid.
    const bool keep_verified = verification.check == ImageCheck::invalid && library.rows[index].verified();
    // Both cases remove the copy and keep the library files, but differ in status: one blames the
    // chosen file, the other the check itself.
    if (verification.check == ImageCheck::failed || keep_verified) {
        fs::remove(staging, ec);
        if (keep_verified) return Finish(profile, setup_text::InvalidImageKept(label), setup_exit::failed);
        return Finish(profile, CheckFailure(verification), setup_exit::failed);
    }
    if (!platform::replace_file(staging, image, error)) {
        fs::remove(staging, ec);
        return Unwritable(profile);
    }
    // Records the final path, not that of the copy that was verified, which no longer exists after
    // the move.
    SetRow(library, index, verification.check, image);
    library.selected = region;
    if (!StoreLibrary(profile, library)) return Unwritable(profile);
    // The library already shows the image as invalid at this point; the exit code still reports
    // the import as failed.
    if (verification.check == ImageCheck::invalid)
        return Finish(profile, setup_text::InvalidImage(label), setup_exit::failed);
    return Finish(profile, setup_text::Imported(label), setup_exit::ok);
}

// Checks the installation from the program outwards: it must be there, answer as expected and then
// judge each image of the profile. Unlike RunInit it does not reuse earlier verdicts, and it
// treats a missing program as a failure.
int RunSetup(const SetupCommand& command) {
    const fs::path& profile = command.profile;
    const fs::path program = GameProgramBesideLauncher();
    // Clears the recorded program before reporting, so that the launcher does not go on using one
    // that was just refused. The library files stay as they are.
    const auto refuse = [&](std::string_view status) {
        if (!StoreRuntime(profile, {})) return Unwritable(profile);
        return Finish(profile, status, setup_exit::failed);
    };
    if (!IsProgramFile(program)) return refuse(setup_text::program_missing);
    // The program must be one this launcher drives, and able to tell its identity.
    const ProgramRun version = RunProgram({program, {"--frontend-version"}, {}, query_limit});
    // The whole output is compared, so extra lines or a carriage return before the line feed count
    // as a wrong answer.
    if (!version.started || version.exit_code != 0 || version.output != std::string(frontend_version) + "\n")
        return refuse(setup_text::program_answer);
    const ProgramRun identity = RunProgram({program, {"--describe"}, {}, query_limit});
    // Accepts exactly one line ended by a line feed: the first line feed must also be the last
    // character. "a\nb\n" fails, as its first one is at 1 and its last character at 3. The text
    // itself is not used further.
    if (!identity.started || identity.exit_code != 0 || identity.output.empty() || !identity.output.ends_with('\n') ||
        identity.output.find('\n') != identity.output.size() - 1)
        return refuse(setup_text::program_answer);
    // Stored before the images are checked, so an image that fails does not make the program look
    // missing.
    if (!StoreRuntime(profile, program)) return Unwritable(profile);

    // Every image of the profile is verified again.
    RomLibrary library = LoadLibrary(profile);
    // Holds the one message reported at the end. The loop goes on after a failure so that the
    // remaining images are judged as well.
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < rom_regions.size(); ++i) {
        const fs::path image = RomImagePath(profile, rom_regions[i].key);
        if (!IsRegularFile(image)) {
            library.rows[i] = {true, std::string(rom_state::empty), {}};
            continue;
        }
        const ImageVerification verification = VerifyGameImage(program, image);
        if (verification.check == ImageCheck::failed) {
            // Leaves the row as it was loaded, so an earlier verdict survives a check that decided
            // nothing. This message replaces an earlier one, while an invalid image only fills an
            // empty slot: with "us" invalid and "pal" undecided, the status is about "pal".
            failure = CheckFailure(verification);
            continue;
        }
        SetRow(library, i, verification.check, image);
        if (verification.check == ImageCheck::invalid && !failure) failure = setup_text::NotVerified(rom_regions[i].label);
    }
    // Stored before the failure is reported, so that the new verdicts are kept even when the verb
    // fails.
    if (!StoreLibrary(profile, library)) return Unwritable(profile);
    if (failure) return Finish(profile, *failure, setup_exit::failed);
    // Also reached when the profile holds no images, since an empty row is no failure.
    return Finish(profile, setup_text::files_verified, setup_exit::ok);
}

}  // namespace zvk::launcher::setup
