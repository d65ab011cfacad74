// The "Game editor" window's rules apart from ImGui: what an edit marks and hands over, the notes
// and the antialiasing choices it shows, and the texture actions over a dialog runner of the test's.

#include "render/app/inspector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "render/app/shared_present_state.h"
#include "render/core/texture_cache.h"
#include "tools/test_support/test_support.h"

namespace Kiln {
namespace {

// One row of the table: an edit to apply to default configurations and the marks expected from it.
// The four flags are in the order of the braces below, so {..., false, true, false, false} expects
// size alone.
struct Edit {
    const char* what;
    std::function<void(UserConfiguration&, EmulatorConfiguration&, EnhancementConfiguration&)> apply;
    bool change, size, emulator, enhancement;
};

// Each row starts from fresh defaults, so its lambda must set a value that differs from the
// default. Otherwise a row that expects no mark would pass without having edited anything.
TEST(InspectorEdits, EachControlMarksItsKindOfChange) {
    const std::vector<Edit> edits = {
        {"Aspect Ratio Mode", [](auto& u, auto&, auto&) { u.aspectRatio = AspectRatio::Expand; }, false, true, false, false},
        {"Aspect Ratio", [](auto& u, auto&, auto&) { u.aspectTarget = 2.0; }, false, true, false, false},
        {"Resolution Mode", [](auto& u, auto&, auto&) { u.resolution = Resolution::Manual; }, false, true, false, false},
        {"Filtering", [](auto& u, auto&, auto&) { u.filtering = Filtering::Nearest; }, true, false, false, false},
        {"Antialiasing", [](auto& u, auto&, auto&) { u.antialiasing = Antialiasing::MSAA2X; }, true, false, false, false},
        {"High Performance State", [](auto& u, auto&, auto&) { u.idleWorkActive = false; }, true, false, false, false},
        {"Render to RAM", [](auto&, auto& e, auto&) { e.renderToRAM = false; }, false, false, true, false},
        {"Mode##Presentation", [](auto&, auto&, auto& h) { h.presentationMode = PresentationMode::Console; }, false, false,
         false, true},
        {"Scale LOD", [](auto&, auto&, auto& h) { h.scaleLOD = 1; }, false, false, false, true},
        // Read in place by the display-list thread: nothing is copied.
        {"Force Branch", [](auto&, auto&, auto& h) { h.forceBranch = true; }, false, false, false, false},
        {"Framebuffer Fast Path", [](auto&, auto&, auto& h) { h.framebufferFastPath = false; }, false, false, false, false},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        UserConfiguration user;
        EmulatorConfiguration emulator;
        EnhancementConfiguration enhancement;
        edit.apply(user, emulator, enhancement);
        // The {} arguments are default configurations standing for the state before the edit. The
        // three after them differ from those in the one field the row set, so a mark can come from
        // that field alone.
        const EditorMarks marks = markEdits({}, user, {}, emulator, {}, enhancement);
        EXPECT_EQ(marks.change, edit.change);
        EXPECT_EQ(marks.size, edit.size);
        EXPECT_EQ(marks.emulator, edit.emulator);
        EXPECT_EQ(marks.enhancement, edit.enhancement);
    }
}

// The shared state as the render thread last applied it: nothing pending.
void settle(SharedPresentState& shared) {
    // The guard ends with this function, so the caller can lock the same mutex later on the same
    // thread.
    const std::lock_guard lock(shared.configurationMutex);
    shared.configurationChanged = false;
    shared.discardFramebuffers = false;
    shared.configurationApplied = true;
}

// Runs the same steps for a size edit and for a plain change. Both must be published, but just the
// first may set discardFramebuffers, which is why that flag is compared with `aspect`.
TEST(InspectorEdits, ASizeChangeDiscardsTheFramebuffersAndAFilterChangeDoesNot) {
    for (const bool aspect : {true, false}) {
        SCOPED_TRACE(aspect ? "Aspect Ratio Mode" : "Filtering");
        UserConfiguration user;
        EmulatorConfiguration emulator;
        EnhancementConfiguration enhancement;
        SharedPresentState shared;
        State state(nullptr, 0, nullptr, {});
        settle(shared);
        // publishEdits gets a pointer to the live `user`, so the state before the edit has to be
        // copied here for markEdits to compare against.
        const UserConfiguration before = user;
        if (aspect) {
            user.aspectRatio = AspectRatio::Expand;
        } else {
            // This value must not be the default filtering, or markEdits would find no difference
            // and nothing would be published.
            user.filtering = Filtering::Linear;
        }
        publishEdits({&user, &emulator, &enhancement, &shared, &state}, markEdits(before, user, {}, {}, {}, {}));
        const std::lock_guard lock(shared.configurationMutex);
        EXPECT_TRUE(shared.configurationChanged);
        // settle set this to true, so false here shows that publishing cleared it. The render
        // thread then has a configuration it has not applied yet.
        EXPECT_FALSE(shared.configurationApplied);
        EXPECT_EQ(shared.discardFramebuffers, aspect);
        EXPECT_EQ(shared.userConfiguration, user);
        EXPECT_TRUE(state.configurationChanged) << "the file is saved once the change is applied";
    }
}

// The shared copy keeps its default of false although the live configuration now holds true,
// because markEdits gives this field no mark and publishEdits copies by marks.
TEST(InspectorEdits, ForceBranchAloneNeverCopiesTheEnhancementConfiguration) {
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    SharedPresentState shared;
    settle(shared);
    enhancement.forceBranch = true;
    // `user` is passed as both the old and the new state, so the enhancement configuration is the
    // one place with a difference. The State pointer is null, so this call has to work without
    // one.
    publishEdits({&user, &emulator, &enhancement, &shared, nullptr}, markEdits(user, user, {}, {}, {}, enhancement));
    const std::lock_guard lock(shared.configurationMutex);
    EXPECT_FALSE(shared.enhancementConfiguration.forceBranch);
    EXPECT_FALSE(shared.configurationChanged);
}

// The note for an unavailable API comes before the restart note: Metal also differs from the
// running Vulkan, yet it gets the first text. Choosing the API that already runs gives no note.
TEST(InspectorEdits, MetalIsNotAvailableAndValidatesToAutomatic) {
    EXPECT_EQ(graphicsApiNote(GraphicsAPI::Metal, GraphicsAPI::Vulkan), "This API is not available on this platform!");
    EXPECT_EQ(graphicsApiNote(GraphicsAPI::D3D12, GraphicsAPI::Vulkan),
              "You must restart the application for this change to be applied.");
    EXPECT_EQ(graphicsApiNote(GraphicsAPI::Vulkan, GraphicsAPI::Vulkan), "");
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    SharedPresentState shared;
    const UserConfiguration before = user;
    user.graphicsAPI = GraphicsAPI::Metal;
    publishEdits({&user, &emulator, &enhancement, &shared, nullptr}, markEdits(before, user, {}, {}, {}, {}));
    // The correction is written back through the pointer, so the edited configuration and the
    // shared copy agree on Automatic.
    EXPECT_EQ(user.graphicsAPI, GraphicsAPI::Automatic);
    const std::lock_guard lock(shared.configurationMutex);
    EXPECT_EQ(shared.userConfiguration.graphicsAPI, GraphicsAPI::Automatic);
}

// The choices are the sample counts present in both masks. With 1, 2 and 4 in one and 1 and 2 in
// the other, the common counts are 1 and 2, hence None and MSAA2X. The result does not depend on
// which mask is the smaller.
TEST(InspectorEdits, AntialiasingListsWhatBothFormatsSupport) {
    using namespace rhi::RenderSampleCount;
    EXPECT_EQ(antialiasingChoices(COUNT_1 | COUNT_2 | COUNT_4, COUNT_1 | COUNT_2),
              (std::vector{Antialiasing::None, Antialiasing::MSAA2X}));
    EXPECT_EQ(antialiasingChoices(COUNT_1, COUNT_1 | COUNT_2 | COUNT_4 | COUNT_8), (std::vector{Antialiasing::None}));
    EXPECT_EQ(antialiasingChoices(0xF, 0xF),
              (std::vector{Antialiasing::None, Antialiasing::MSAA2X, Antialiasing::MSAA4X, Antialiasing::MSAA8X}));
}

TEST(InspectorText, Utf8ToUtf16) {
    EXPECT_EQ(utf8ToUtf16(""), u"");
    // The two bytes C3 A9 are one character in UTF-8 and become the single UTF-16 unit 00E9.
    EXPECT_EQ(utf8ToUtf16("pack\xC3\xA9.rtz"), u"pack\u00E9.rtz");
    try {
        // The byte FF occurs nowhere in valid UTF-8. The try block is used because the exception's
        // text, code and kind are checked, and ADD_FAILURE catches the case where nothing is
        // thrown.
        utf8ToUtf16("bad\xFF");
        ADD_FAILURE() << "no exception";
    } catch (const Utf8ConversionException& error) {
        EXPECT_STREQ(error.what(), "Invalid UTF-8 sequence found in input string.");
        EXPECT_EQ(error.errorCode(), 1113u);
        EXPECT_EQ(error.kind(), 0u);
    }
}

// A runner that answers from a script: a path (exit 0), or cancelled (exit 1) once it runs out.
struct ScriptedDialogs {
    std::vector<std::string> answers;
    // Counts the cancelled call too, so a test that lets the script run out sees one more call
    // than it has answers.
    std::size_t calls = 0;
    zvk::platform::DialogRunner runner() {
        // The lambda keeps `this`, so the ScriptedDialogs must outlive each runner made from it
        // and must not be moved meanwhile.
        return [this](const std::vector<std::string>&) -> std::optional<zvk::platform::DialogRun> {
            const std::size_t at = calls++;
            if (at >= answers.size()) return zvk::platform::DialogRun{1, 0, ""};
            // The newline imitates a dialog program that prints the path as a line. The code under
            // test has to strip it for the paths to compare equal.
            return zvk::platform::DialogRun{0, 0, answers[at] + "\n"};
        };
    }
};

std::vector<std::filesystem::path> loadedDirectories(TextureCache& cache) {
    // The paths are copied while the mutex is held, so a test can compare them after it is
    // released.
    const std::lock_guard lock(cache.packMutex);
    std::vector<std::filesystem::path> paths;
    for (const ReplacementDirectory& directory : cache.slotMap.replacementMap.directories)
        paths.push_back(directory.dirOrZipPath);
    return paths;
}

TEST(InspectorTextures, CancellingTheFirstLoadPacksDialogLoadsNothing) {
    TextureCache cache;
    ScriptedDialogs dialogs;
    TextureActions actions{&cache, nullptr, dialogs.runner()};
    actions.loadMany(false);
    EXPECT_EQ(dialogs.calls, 1u);
    EXPECT_TRUE(loadedDirectories(cache).empty());
}

// The folders are chosen as b, then a, so a result sorted by name would fail. Three calls are two
// answers and the cancelled dialog that ends the loop.
TEST(InspectorTextures, LoadDirectoriesLoadsEveryChoiceInOrder) {
    const zvk::test_support::TempFolder folder;
    std::filesystem::create_directory(folder / "a");
    std::filesystem::create_directory(folder / "b");
    TextureCache cache;
    ScriptedDialogs dialogs{{(folder / "b").string(), (folder / "a").string()}};
    TextureActions actions{&cache, nullptr, dialogs.runner()};
    actions.loadMany(true);
    EXPECT_EQ(dialogs.calls, 3u);
    EXPECT_EQ(loadedDirectories(cache), (std::vector{folder / "b", folder / "a"}));
}

TEST(InspectorTextures, StartingDumpingTwiceDumpsEveryTextureAgain) {
    const zvk::test_support::TempFolder folder;
    // State gets a pointer into this vector, so it is declared first and destroyed after the
    // State.
    std::vector<std::uint8_t> ram(0x1000, 0);
    State state(ram.data(), ram.size(), nullptr, {});
    ScriptedDialogs dialogs{{folder.path().string(), folder.path().string()}};
    TextureActions actions{nullptr, &state, dialogs.runner()};
    actions.startDumping();
    // An ASSERT, since the dump below means nothing without a directory.
    ASSERT_EQ(state.textureDumpDirectory, folder.path());
    state.textureUploadTracker.dumpTexture(0x1234, state, TileDescriptor{}, 8, 8, 0);
    ASSERT_EQ(state.textureUploadTracker.dumpedHashes().size(), 1u);
    actions.startDumping();
    // Choosing the same folder again still clears the recorded hashes, so a texture dumped before
    // the restart is no longer held back as already dumped.
    EXPECT_TRUE(state.textureUploadTracker.dumpedHashes().empty());
    actions.stopDumping();
    EXPECT_TRUE(state.textureDumpDirectory.empty());
}

// The empty script cancels the first dialog, and both the directory and the enabled flag must stay
// as they were.
TEST(InspectorTextures, CancellingStartDumpingLeavesItOff) {
    State state(nullptr, 0, nullptr, {});
    ScriptedDialogs dialogs;
    TextureActions{nullptr, &state, dialogs.runner()}.startDumping();
    EXPECT_TRUE(state.textureDumpDirectory.empty());
    EXPECT_EQ(state.textureDumpEnabled, 0);
}

TEST(InspectorTextures, APathThatIsNotUtf8PrintsWhyAndLoadsNothing) {
    TextureCache cache;
    ScriptedDialogs dialogs{{"/packs/bad\xFF.rtz"}};
    TextureActions actions{&cache, nullptr, dialogs.runner()};
    testing::internal::CaptureStderr();
    actions.loadOne(false);
    // The whole captured text is compared, so the message must be printed exactly once and with
    // nothing else.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid UTF-8 sequence found in input string.\n");
    EXPECT_TRUE(loadedDirectories(cache).empty());
}

}  // namespace
}  // namespace Kiln
