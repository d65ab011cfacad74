// The file and folder dialogs over a runner of the test's: the chooser's arguments, the four
// outcomes and the open mark.

#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zvk::platform {
namespace {

// Stands in for the chooser: the callable from `runner()` keeps the arguments it was given and
// returns the prepared `answer`. It captures `this`, so the recorder must outlive each dialog call
// that uses it, and a second call overwrites what the first one recorded.
struct Recorder {
    explicit Recorder(std::optional<DialogRun> given) : answer(std::move(given)) {}
    std::optional<DialogRun> answer;
    std::vector<std::string> arguments;
    bool openWhileRunning = false;
    DialogRunner runner() {
        return [this](const std::vector<std::string>& given) {
            arguments = given;
            // Sampled in the middle of the run, because the mark is cleared again by the time the
            // dialog returns to the test.
            openWhileRunning = file_dialog_open().load();
            return answer;
        };
    }
};

TEST(FileDialogs, TheChooserGetsTheFiltersAndTheKindOfDialog) {
    Recorder recorder{DialogRun{0, 0, "/packs/a.rtz\n"}};
    const FileDialogChoice chosen =
        open_file_dialog({{"RTZ Files", "rtz"}, {"Archives", "zip,rtz"}, {"None", ""}}, recorder.runner());
    EXPECT_EQ(chosen.outcome, DialogOutcome::chosen);
    EXPECT_EQ(chosen.path, "/packs/a.rtz");
    // "zip,rtz" turns into the two patterns "*.zip *.rtz", while the filter without extensions
    // yields no argument at all. The vectors are compared whole, so order and count matter too.
    EXPECT_EQ(recorder.arguments, (std::vector<std::string>{"--file-selection", "--file-filter=RTZ Files | *.rtz",
                                                            "--file-filter=Archives | *.zip *.rtz"}));
    save_file_dialog({{"JSON", "json"}}, recorder.runner());
    EXPECT_EQ(recorder.arguments, (std::vector<std::string>{"--file-selection", "--file-filter=JSON | *.json", "--save",
                                                            "--confirm-overwrite"}));
    pick_folder_dialog(recorder.runner());
    EXPECT_EQ(recorder.arguments, (std::vector<std::string>{"--file-selection", "--directory"}));
}

TEST(FileDialogs, EachAnswerHasItsOutcome) {
    struct Case {
        const char* what;
        std::optional<DialogRun> answer;
        DialogOutcome outcome;
    };
    // Exit status 0 is not enough for `chosen`: the output must also be a single absolute path.
    // Status 5 fails even though a usable path was printed.
    const std::vector<Case> cases = {
        {"a path", DialogRun{0, 0, "/data/pack\n"}, DialogOutcome::chosen},
        {"closed without a choice", DialogRun{1, 0, ""}, DialogOutcome::cancelled},
        {"no chooser", std::nullopt, DialogOutcome::unavailable},
        {"an error status", DialogRun{5, 0, "/data/pack\n"}, DialogOutcome::failed},
        {"killed", DialogRun{-1, 9, ""}, DialogOutcome::failed},
        {"a relative path", DialogRun{0, 0, "pack\n"}, DialogOutcome::failed},
        {"two paths", DialogRun{0, 0, "/a\n/b\n"}, DialogOutcome::failed},
        {"nothing printed", DialogRun{0, 0, ""}, DialogOutcome::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder{c.answer};
        const FileDialogChoice choice = pick_folder_dialog(recorder.runner());
        EXPECT_EQ(choice.outcome, c.outcome);
        EXPECT_EQ(choice.path.empty(), c.outcome != DialogOutcome::chosen);
        EXPECT_TRUE(recorder.openWhileRunning);
        EXPECT_FALSE(file_dialog_open().load());
    }
}

TEST(FileDialogs, TheOpenMarkIsClearedWhenTheRunnerThrows) {
    // The return type is spelled out because a body that only throws would deduce `void`, which
    // does not convert to `DialogRunner`.
    const DialogRunner throwing = [](const std::vector<std::string>&) -> std::optional<DialogRun> {
        throw std::runtime_error("no process");
    };
    EXPECT_THROW(open_file_dialog({}, throwing), std::runtime_error);
    // A mark left set by the exception would keep the overlays' input waiting after the dialog is
    // gone.
    EXPECT_FALSE(file_dialog_open().load());
}

}  // namespace
}  // namespace zvk::platform
